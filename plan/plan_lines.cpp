// SPDX-License-Identifier: Apache-2.0
// Check mode's view of the plan.
#include "plan/install_plan.h"

#include "base/text_util.h"

namespace {

std::string StepLine(const PLAN_STEP_S &stStep)
{
    const PARTITION_INFO_S &stPart = *stStep.pstPart;
    const std::string strPart(UPDATE_FieldText(stPart.szName, sizeof(stPart.szName)));
    const std::string strEntry = UPDATE_EntryName(*stStep.pstEntry);
    return UPDATE_FormatText("plan: %s '%s' -> %s (%s) at 0x%llx, %lu bytes, %lu blocks\n", stStep.pstKind->pszName,
                             strEntry.c_str(), strPart.c_str(), stStep.pszToolDev,
                             static_cast<unsigned long long>(stStep.ullDevOffset),
                             static_cast<unsigned long>(stStep.stWrite.ulFileLen),
                             static_cast<unsigned long>(stStep.ulBlocks));
}

}  // namespace

std::vector<std::string> UPDATE_PlanLines(const UPDATE_PLAN_S *pstPlan)
{
    std::vector<std::string> vecLines;
    if (pstPlan->bHandOver) {
        // The package's updater decides and shows the writes.
        vecLines.push_back("plan: updater '" + UPDATE_EntryName(*pstPlan->pstUpdater) + "' runs\n");
        return vecLines;
    }
    for (size_t i = 0; i < pstPlan->ulSteps; ++i) {
        const PLAN_STEP_S &stStep = pstPlan->astSteps[i];
        if (stStep.enStage != PLAN_STAGE_E::CONFIG && stStep.bRuns && stStep.pstEntry != nullptr &&
            stStep.stWrite.pszDev != nullptr) {
            vecLines.push_back(StepLine(stStep));
        }
    }
    if (pstPlan->bLoadsCustom && pstPlan->pstCustom != nullptr) {
        vecLines.push_back("plan: customization '" + UPDATE_EntryName(*pstPlan->pstCustom) + "' is applied\n");
    }
    return vecLines;
}
