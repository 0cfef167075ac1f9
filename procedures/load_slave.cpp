#include "procedures/load_slave.h"

#include "base/text_util.h"
#include "base/update_log.h"
#include "base/update_request.h"
#include "flash/board_profile.h"
#include "flash/flash_writer.h"
#include "retrieval/download_stat.h"

#include <string>

namespace {

struct SLAVE_STEP_S {
    uint32_t ulKind;       // the slave image's own bit
    uint32_t ulBits;       // requested by any of these
    uint32_t ulPart;       // partition entry that must not be empty
    uint32_t ulSlot;
    const char *pszAnnounce;
    const char *pszFail;   // log file only
    uint32_t ulRate;       // published after the step, run or skipped; 0 none
};

constexpr SLAVE_STEP_S SLAVE_STEPS[] = {
    {UPDATE_TYPE_SLAVE_KERNEL, UPDATE_TYPE_KERNEL | UPDATE_TYPE_SLAVE_KERNEL, PART_SLAVE_KERNEL, SLOT_SLAVE_KERNEL,
     "update slave uImage......", "update slave uImage failed.\n", 90},
    {UPDATE_TYPE_SLAVE_PROGRAM, UPDATE_TYPE_PROGRAM | UPDATE_TYPE_SLAVE_PROGRAM, PART_SLAVE_PROGRAM,
     SLOT_SLAVE_PROGRAM, "update slave program......", "update slave program failed.\n", 95},
    {UPDATE_TYPE_SLAVE_UBOOT, UPDATE_TYPE_UBOOT | UPDATE_TYPE_SLAVE_UBOOT, PART_SLAVE_UBOOT, SLOT_SLAVE_UBOOT,
     "loading slave u-boot.bin....", "update uboot failed.\n", 0},
};

uint32_t SlavePartSize(const SLAVE_STEP_S &stStep)
{
    const PARTITION_INFO_S *pstPart = g_pstBoardProfile->pstPartition;
    return pstPart != nullptr ? pstPart[stStep.ulPart].ulSize : 0;
}

bool SlaveStepRuns(const SLAVE_STEP_S &stStep, uint32_t ulType)
{
    return (ulType & stStep.ulBits) != 0 && SlavePartSize(stStep) != 0;
}

}  // namespace

size_t UPDATE_SlaveImageWrites(uint32_t ulType, UPDATE_IMAGE_WRITE_S *pastOut, size_t ulMax)
{
    size_t ulCount = 0;
    for (const SLAVE_STEP_S &stStep : SLAVE_STEPS) {
        if (SlaveStepRuns(stStep, ulType)) {
            if (ulCount < ulMax) {
                pastOut[ulCount] = {stStep.ulKind, stStep.ulSlot, stStep.ulPart};
            }
            ++ulCount;
        }
    }
    return ulCount;
}

int32_t UPDATE_LoadSlave(uint32_t ulType, const char *pszPkgPath, const SUB_IMAGE_S *pstFileStruct,
                         uint32_t ulFileNum)
{
    const BOARD_PROFILE_S *pstProfile = g_pstBoardProfile;
    for (const SLAVE_STEP_S &stStep : SLAVE_STEPS) {
        if (SlaveStepRuns(stStep, ulType)) {
            UPDATE_Log("%s\n", stStep.pszAnnounce);
            const IMAGE_DEV_S &stDev = pstProfile->astImageDev[stStep.ulSlot];
            // An entry beyond the table, or of length 0, is absent: nothing is written
            // (the writer would take a length of 0 as the whole package).
            const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(pstFileStruct, ulFileNum, stDev.ulFileIndex);
            int32_t lRet = 0;
            if (pstEntry == nullptr) {
                UPDATE_Log("no %s image in the package: nothing written\n", UPDATE_ImageKindName(stStep.ulKind));
            } else {
                UPDATE_LogFile("read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
                               std::string(UPDATE_FieldText(pstEntry->FileName, sizeof(pstEntry->FileName))).c_str(),
                               static_cast<int>(pstEntry->FileLength), static_cast<int>(pstEntry->FileOffset),
                               static_cast<int>(pstEntry->FlashOffset));
                lRet = stDev.pszDevPath == nullptr
                           ? -1
                           : UPDATE_WriteFlash(stDev.pszDevPath, pszPkgPath, SlavePartSize(stStep),
                                               pstProfile->ulFlashType, pstEntry->FileOffset, pstEntry->FileLength,
                                               pstEntry->FlashOffset);
            }
            if (lRet != 0) {
                UPDATE_LogFile("%s", stStep.pszFail);
                return lRet;
            }
        }
        if (stStep.ulRate != 0) {
            UPDATE_SetUpdateRate(stStep.ulRate);
        }
    }
    return 0;
}
