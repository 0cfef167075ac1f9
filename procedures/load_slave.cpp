#include "procedures/load_slave.h"

#include "base/text_util.h"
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
        size_t i = UPDATE_ImageKindIndex(ulBit);
        if (i >= IMAGE_KIND_COUNT || g_astImageKinds[i].ulSlot == IMAGE_NO_SLOT || g_astImageKinds[i].ulAlsoBy == 0 ||
            g_astImageKinds[i].pszStart == nullptr || g_astImageKinds[i].pszFail == nullptr) {
            return false;
        }
    }
    return true;
}
static_assert(SlaveKindsHaveRows(), "every slave step writes a kind with a slot, its master bit and its messages");

}  // namespace

int32_t UPDATE_LoadSlave(uint32_t ulType, const char *pszPkgPath, const SUB_IMAGE_S *pstFileStruct,
                         uint32_t ulFileNum)
{
    const BOARD_PROFILE_S *pstProfile = g_pstBoardProfile;
    for (uint32_t ulBit : SLAVE_ORDER) {
        const IMAGE_KIND_S &stStep = *UPDATE_FindImageKind(ulBit);
        if ((ulType & (stStep.ulBit | stStep.ulAlsoBy)) != 0 && UPDATE_PartitionSize(pstProfile, stStep.ulPart) != 0) {
            UPDATE_Log("%s", stStep.pszStart);
            const IMAGE_DEV_S &stDev = pstProfile->astImageDev[stStep.ulSlot];
            // An entry beyond the table reads as empty.
            SUB_IMAGE_S stEntry = {};
            if (stDev.ulFileIndex < ulFileNum) {
                stEntry = pstFileStruct[stDev.ulFileIndex];
            }
            UPDATE_LogFile("read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
                           std::string(UPDATE_FieldText(stEntry.FileName, sizeof(stEntry.FileName))).c_str(),
                           static_cast<int>(stEntry.FileLength), static_cast<int>(stEntry.FileOffset),
                           static_cast<int>(stEntry.FlashOffset));
            int32_t lRet = stDev.pszDevPath == nullptr
                               ? -1
                               : UPDATE_WriteFlash(stDev.pszDevPath, pszPkgPath, pstProfile->ulFlashType,
                                                   stEntry.FileOffset, stEntry.FileLength, stEntry.FlashOffset);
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
