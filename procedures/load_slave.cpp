// SPDX-License-Identifier: Apache-2.0
#include "procedures/load_slave.h"

#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "base/update_request.h"
#include "flash/board_profile.h"
#include "flash/flash_writer.h"
#include "flash/image_kind.h"
#include "retrieval/download_stat.h"

#include <string>

namespace {

// The slave kinds in the order they are written. Each is asked for by its own bit or by
// its master kind's; a board whose partition entry for it is empty skips it.
constexpr uint32_t SLAVE_ORDER[] = {UPDATE_TYPE_SLAVE_KERNEL, UPDATE_TYPE_SLAVE_PROGRAM, UPDATE_TYPE_SLAVE_UBOOT};

constexpr bool SlaveKindsHaveRows()
{
    for (uint32_t ulBit : SLAVE_ORDER) {
        if (!UPDATE_ImageKindHas(ulBit, [](const IMAGE_KIND_S &stKind) {
                return stKind.ulSlot != IMAGE_NO_SLOT && stKind.ulAlsoBy != 0 && stKind.pszStart != nullptr &&
                       stKind.pszFail != nullptr;
            })) {
            return false;
        }
    }
    return true;
}
static_assert(SlaveKindsHaveRows(), "every slave step writes a kind with a slot, its master bit and its messages");

bool SlaveStepRuns(const IMAGE_KIND_S &stStep, uint32_t ulType)
{
    return (ulType & (stStep.ulBit | stStep.ulAlsoBy)) != 0 &&
           UPDATE_PartitionSize(g_pstBoardProfile, stStep.ulPart) != 0;
}

}  // namespace

size_t UPDATE_SlaveImageWrites(uint32_t ulType, UPDATE_IMAGE_WRITE_S *pastOut, size_t ulMax)
{
    size_t ulCount = 0;
    for (uint32_t ulBit : SLAVE_ORDER) {
        const IMAGE_KIND_S &stStep = *UPDATE_FindImageKind(ulBit);
        if (SlaveStepRuns(stStep, ulType)) {
            if (ulCount < ulMax) {
                pastOut[ulCount] = {stStep.ulBit, stStep.ulSlot, stStep.ulPart};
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
    for (uint32_t ulBit : SLAVE_ORDER) {
        const IMAGE_KIND_S &stStep = *UPDATE_FindImageKind(ulBit);
        if (SlaveStepRuns(stStep, ulType)) {
            UPDATE_Log("%s", stStep.pszStart);
            const IMAGE_DEV_S &stDev = pstProfile->astImageDev[stStep.ulSlot];
            // An entry beyond the table, or of length 0, is absent: nothing is written
            // (the writer would take a length of 0 as the whole package).
            const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(pstFileStruct, ulFileNum, stDev.ulFileIndex);
            int32_t lRet = 0;
            if (pstEntry == nullptr) {
                UPDATE_Log("no %s image in the package: nothing written\n", stStep.pszName);
            } else {
                UPDATE_LogFile("read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
                               UPDATE_EntryName(*pstEntry).c_str(),
                               static_cast<int>(pstEntry->FileLength), static_cast<int>(pstEntry->FileOffset),
                               static_cast<int>(pstEntry->FlashOffset));
                lRet = stDev.pszDevPath == nullptr
                           ? UPDATE_ERR_GENERAL
                           : UPDATE_WriteFlash(stDev.pszDevPath, pszPkgPath, pstProfile->ulFlashType,
                                               pstEntry->FileOffset, pstEntry->FileLength, pstEntry->FlashOffset);
            }
            if (lRet != 0) {
                UPDATE_LogFile("%s", stStep.pszFail);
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
