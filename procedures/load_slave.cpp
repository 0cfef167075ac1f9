// SPDX-License-Identifier: Apache-2.0
#include "procedures/load_slave.h"

#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "flash/flash_writer.h"
#include "flash/image_kind.h"
#include "retrieval/download_stat.h"

#include <string>

int32_t UPDATE_LoadSlave(const UPDATE_PLAN_S *pstPlan)
{
    for (size_t i = 0; i < pstPlan->ulSteps; i++) {
        const PLAN_STEP_S &stStep = pstPlan->astSteps[i];
        if (stStep.enStage != PLAN_STAGE_E::SLAVE) {
            continue;
        }
        const IMAGE_KIND_S &stKind = *stStep.pstKind;
        if (stStep.bRuns) {
            UPDATE_Log("%s", stKind.pszStart);
            // An entry beyond the table, or of length 0, is absent: nothing is written
            // (the writer would take a length of 0 as the whole package).
            const SUB_IMAGE_S *pstEntry = stStep.pstEntry;
            int32_t lRet = 0;
            if (pstEntry == nullptr) {
                UPDATE_Log("no %s image in the package: nothing written\n", stKind.pszName);
            } else {
                UPDATE_LogFile("%s", UPDATE_EntryReadLine(*pstEntry).c_str());
                lRet = stStep.stWrite.pszDev == nullptr
                           ? UPDATE_ERR_GENERAL
                           : UPDATE_WriteFlash(&stStep.stWrite, pstPlan->pszSource, FLASH_TOOLS_E::PACKAGE, nullptr);
            }
            if (lRet != 0) {
                UPDATE_LogFile("%s", stKind.pszFail);
                return lRet;
            }
        }
        for (uint32_t ulRate : stStep.aulRates) {
            if (ulRate != 0) {
                UPDATE_SetUpdateRate(ulRate);
            }
        }
    }
    return 0;
}
