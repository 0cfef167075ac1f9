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
    uint32_t ulBits;       // requested by any of these
    uint32_t ulPart;       // partition entry that must not be empty
    uint32_t ulSlot;
    const char *pszAnnounce;
    const char *pszFail;   // log file only
    uint32_t ulRate;       // published after the step, run or skipped; 0 none
};

constexpr SLAVE_STEP_S SLAVE_STEPS[] = {
    {UPDATE_TYPE_KERNEL | UPDATE_TYPE_SLAVE_KERNEL, PART_SLAVE_KERNEL, SLOT_SLAVE_KERNEL, "update slave uImage......",
     "update slave uImage failed.\n", 90},
    {UPDATE_TYPE_PROGRAM | UPDATE_TYPE_SLAVE_PROGRAM, PART_SLAVE_PROGRAM, SLOT_SLAVE_PROGRAM,
     "update slave program......", "update slave program failed.\n", 95},
    {UPDATE_TYPE_UBOOT | UPDATE_TYPE_SLAVE_UBOOT, PART_SLAVE_UBOOT, SLOT_SLAVE_UBOOT, "loading slave u-boot.bin....",
     "update uboot failed.\n", 0},
};

}  // namespace

int32_t UPDATE_LoadSlave(uint32_t ulType, const char *pszPkgPath, const SUB_IMAGE_S *pstFileStruct,
                         uint32_t ulFileNum)
{
    const BOARD_PROFILE_S *pstProfile = g_pstBoardProfile;
    for (const SLAVE_STEP_S &stStep : SLAVE_STEPS) {
        uint32_t ulPartSize = pstProfile->pstPartition != nullptr ? pstProfile->pstPartition[stStep.ulPart].ulSize : 0;
        if ((ulType & stStep.ulBits) != 0 && ulPartSize != 0) {
            UPDATE_Log("%s\n", stStep.pszAnnounce);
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
                               : UPDATE_WriteFlash(stDev.pszDevPath, pszPkgPath, ulPartSize, pstProfile->ulFlashType,
                                                   stEntry.FileOffset, stEntry.FileLength, stEntry.FlashOffset);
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
