// SPDX-License-Identifier: Apache-2.0
#include "plan/install_plan.h"

#include "base/update_request.h"
#include "flash/partition_bounds.h"

namespace {

// The image steps of the direct installation, in the order they run: a requested
// kind, or the boot loader that the installed version forces when the run does not ask
// for it, with its own progress value.
enum class WHEN_E { REQUESTED, FORCED_UBOOT };
struct IMAGE_STEP_S {
    WHEN_E eWhen;
    uint32_t ulBit;
};

constexpr IMAGE_STEP_S IMAGE_STEPS[] = {
    {WHEN_E::REQUESTED, UPDATE_TYPE_KERNEL},   {WHEN_E::FORCED_UBOOT, UPDATE_TYPE_UBOOT},
    {WHEN_E::REQUESTED, UPDATE_TYPE_PROGRAM},  {WHEN_E::REQUESTED, UPDATE_TYPE_TVCONFIG},
    {WHEN_E::REQUESTED, UPDATE_TYPE_UBOOT},
};
constexpr size_t IMAGE_STEP_COUNT = sizeof(IMAGE_STEPS) / sizeof(IMAGE_STEPS[0]);
constexpr uint32_t FORCED_UBOOT_RATES[2] = {60, 0};

constexpr bool HasMessages(const IMAGE_KIND_S &stKind)
{
    return stKind.pszStart != nullptr && stKind.pszFail != nullptr;
}

constexpr bool StepsHaveRows()
{
    for (const IMAGE_STEP_S &stStep : IMAGE_STEPS) {
        if (!UPDATE_ImageKindHas(stStep.ulBit, [](const IMAGE_KIND_S &stKind) {
                return stKind.ulSlot != IMAGE_NO_SLOT && HasMessages(stKind);
            })) {
            return false;
        }
    }
    return UPDATE_ImageKindHas(UPDATE_TYPE_CONFIG, [](const IMAGE_KIND_S &stKind) {
        return stKind.ulSlot != IMAGE_NO_SLOT && HasMessages(stKind);
    });
}
static_assert(StepsHaveRows(), "every step writes a kind with a slot and its messages");

// The slave kinds in the order they are written. Each is asked for by its own bit or by
// its master kind's; a board whose partition entry for it is empty skips it.
constexpr uint32_t SLAVE_ORDER[] = {UPDATE_TYPE_SLAVE_KERNEL, UPDATE_TYPE_SLAVE_PROGRAM, UPDATE_TYPE_SLAVE_UBOOT};
constexpr size_t SLAVE_STEP_COUNT = sizeof(SLAVE_ORDER) / sizeof(SLAVE_ORDER[0]);

constexpr bool SlaveKindsHaveRows()
{
    for (uint32_t ulBit : SLAVE_ORDER) {
        if (!UPDATE_ImageKindHas(ulBit, [](const IMAGE_KIND_S &stKind) {
                return stKind.ulSlot != IMAGE_NO_SLOT && stKind.ulAlsoBy != 0 && HasMessages(stKind);
            })) {
            return false;
        }
    }
    return true;
}
static_assert(SlaveKindsHaveRows(), "every slave step writes a kind with a slot, its master bit and its messages");
static_assert(IMAGE_STEP_COUNT + 1 + SLAVE_STEP_COUNT <= PLAN_STEP_MAX, "every step has room in the plan");

constexpr uint32_t STOPS_GC_BITS = UPDATE_ImageKindBits([](const IMAGE_KIND_S &st) { return st.bStopsGc; });

// The progress values published after image step ulIndex, run or not.
constexpr const uint32_t (&StepRates(size_t ulIndex))[2]
{
    return IMAGE_STEPS[ulIndex].eWhen == WHEN_E::FORCED_UBOOT ? FORCED_UBOOT_RATES
                                                               : UPDATE_FindImageKind(IMAGE_STEPS[ulIndex].ulBit)->aulRates;
}

// The value an image step's write rises towards: the first one published after it or a
// later image step (0 when none is).
constexpr uint32_t StepEndRate(size_t ulIndex)
{
    for (size_t i = ulIndex; i < IMAGE_STEP_COUNT; i++) {
        for (uint32_t ulRate : StepRates(i)) {
            if (ulRate != 0) {
                return ulRate;
            }
        }
    }
    return 0;
}

// Whether the image step writes in a run of ulType; the forced boot loader depends on
// the installed version.
bool StepRuns(const IMAGE_STEP_S &stStep, uint32_t ulType, bool bForceUboot)
{
    return stStep.eWhen == WHEN_E::FORCED_UBOOT ? (ulType & stStep.ulBit) == 0 && bForceUboot
                                                : (ulType & stStep.ulBit) != 0;
}

bool SlaveStepRuns(const IMAGE_KIND_S &stKind, uint32_t ulType, const BOARD_PROFILE_S *pstProfile)
{
    return (ulType & (stKind.ulBit | stKind.ulAlsoBy)) != 0 && UPDATE_PartitionSize(pstProfile, stKind.ulPart) != 0;
}

// The step of stKind's slot on the request's board.
PLAN_STEP_S MakeStep(const PLAN_REQUEST_S &stReq, PLAN_STAGE_E enStage, const IMAGE_KIND_S &stKind)
{
    static const PARTITION_INFO_S stNoPartition = {};
    const BOARD_PROFILE_S &stProfile = *stReq.pstProfile;
    const IMAGE_DEV_S &stDev = stProfile.astImageDev[stKind.ulSlot];
    PLAN_STEP_S stStep = {};
    stStep.enStage = enStage;
    stStep.pstKind = &stKind;
    stStep.ulEntry = stDev.ulFileIndex;
    stStep.pstEntry = UPDATE_GetSubImage(stReq.pstTable, stReq.ulFileNum, stDev.ulFileIndex);
    stStep.pstPart = stProfile.pstPartition != nullptr ? &stProfile.pstPartition[stKind.ulPart] : &stNoPartition;
    stStep.stWrite = {&stKind, stDev.pszDevPath, stProfile.ulFlashType, 0, 0, 0};
    if (stStep.pstEntry != nullptr) {
        stStep.stWrite.ulFileOffset = stStep.pstEntry->FileOffset;
        stStep.stWrite.ulFileLen = stStep.pstEntry->FileLength;
        stStep.stWrite.ulFlashOffset = stStep.pstEntry->FlashOffset;
        stStep.ulBlocks = FLASH_EraseBlocks(*stStep.pstPart, stStep.pstEntry->FileLength);
    }
    const FLASH_TOOL_TARGET_S stTool = UPDATE_WriterTarget(stStep.stWrite, FLASH_TOOLS_E::PACKAGE);
    stStep.pszToolDev = stTool.pszDev;
    stStep.ullDevOffset = stTool.ullOffset;
    return stStep;
}

void SetRates(PLAN_STEP_S *pstStep, const uint32_t (&aulRates)[2])
{
    pstStep->aulRates[0] = aulRates[0];
    pstStep->aulRates[1] = aulRates[1];
}

}  // namespace

bool UPDATE_PlanForcesUboot(uint32_t ulType, const VERSION_STATE_S *pstVersion)
{
    return (ulType & UPDATE_TYPE_UBOOT) == 0 && UPDATE_NeedForceUboot(pstVersion) == 1;
}

void UPDATE_MakePlan(const PLAN_REQUEST_S *pstReq, UPDATE_PLAN_S *pstPlan)
{
    *pstPlan = {};
    const BOARD_PROFILE_S *pstProfile = pstReq->pstProfile;
    const uint32_t ulWrites = pstReq->ulType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATE);
    pstPlan->pstProfile = pstProfile;
    pstPlan->pszSource = pstReq->pszSource;
    pstPlan->ulType = pstReq->ulType;

    for (size_t i = 0; i < IMAGE_STEP_COUNT; ++i) {
        const IMAGE_STEP_S &stImage = IMAGE_STEPS[i];
        PLAN_STEP_S stStep = MakeStep(*pstReq, PLAN_STAGE_E::IMAGE, *UPDATE_FindImageKind(stImage.ulBit));
        stStep.bForced = stImage.eWhen == WHEN_E::FORCED_UBOOT;
        stStep.bRuns = StepRuns(stImage, ulWrites, pstReq->bForceUboot);
        SetRates(&stStep, StepRates(i));
        stStep.ulEndRate = StepEndRate(i);
        pstPlan->astSteps[pstPlan->ulSteps++] = stStep;
    }

    const IMAGE_KIND_S &stConfig = *UPDATE_FindImageKind(UPDATE_TYPE_CONFIG);
    PLAN_STEP_S stConfigStep = MakeStep(*pstReq, PLAN_STAGE_E::CONFIG, stConfig);
    stConfigStep.bRuns = (ulWrites & stConfig.ulBit) != 0;
    SetRates(&stConfigStep, stConfig.aulRates);
    pstPlan->astSteps[pstPlan->ulSteps++] = stConfigStep;

    for (uint32_t ulBit : SLAVE_ORDER) {
        const IMAGE_KIND_S &stKind = *UPDATE_FindImageKind(ulBit);
        PLAN_STEP_S stStep = MakeStep(*pstReq, PLAN_STAGE_E::SLAVE, stKind);
        stStep.bRuns = SlaveStepRuns(stKind, ulWrites, pstProfile);
        SetRates(&stStep, stKind.aulRates);
        pstPlan->astSteps[pstPlan->ulSteps++] = stStep;
    }

    pstPlan->ulUpdaterEntry = UPDATE_UpdaterEntryIndex(pstProfile);
    pstPlan->pstUpdater = UPDATE_GetSubImage(pstReq->pstTable, pstReq->ulFileNum, pstPlan->ulUpdaterEntry);
    pstPlan->ulCustomEntry = UPDATE_CustomEntryIndex(pstProfile);
    pstPlan->pstCustom = UPDATE_GetSubImage(pstReq->pstTable, pstReq->ulFileNum, pstPlan->ulCustomEntry);
    pstPlan->bHandOver = (pstReq->ulType & UPDATE_TYPE_UPDATE) != 0 && pstPlan->pstUpdater != nullptr;
    // The customization archive is left alone when the boot loader is written.
    pstPlan->bLoadsCustom = (ulWrites & UPDATE_TYPE_UBOOT) == 0;
    pstPlan->bStopsGc = (ulWrites & STOPS_GC_BITS) != 0;
}
