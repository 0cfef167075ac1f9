#include "flash/flash_writer.h"

#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/retry.h"
#include "base/text_util.h"
#include "base/update_log.h"
#include "flash/board_profile.h"
#include "flash/mtd_housekeeping.h"
#include "flash/update_nvram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

constexpr char WRITER_CLEAR_RUNTIME[] = "rm -rf /var/runtime/*";

// Commands are built with room beyond what the runner accepts (FUNC_CMD_SIZE), so that
// one that is too long reaches the runner whole and is refused there, never cut short
// into a different command.
constexpr size_t WRITER_CMD_SIZE = 2 * FUNC_CMD_SIZE;

// What the writer is about to write, from the device text and the current profile.
struct WRITE_TARGET_S {
    bool bConfig;    // the configuration partition
    bool bProgram;   // program or web control, where that counts
    bool bBoot;      // boot loader or TV configuration, where that counts
    bool bUboot;     // the boot-loader device itself
    bool bTvConfig;  // the TV-configuration device itself
};

bool WRITER_IsSlotDev(const char *pszDev, uint32_t ulSlot)
{
    const BOARD_PROFILE_S *pstProfile = g_pstBoardProfile;
    if (pstProfile == nullptr || pszDev == nullptr) {
        return false;
    }
    const char *pszSlotDev = pstProfile->astImageDev[ulSlot].pszDevPath;
    return pszSlotDev != nullptr && strcmp(pszDev, pszSlotDev) == 0;
}

WRITE_TARGET_S WRITER_Classify(const char *pszDev, bool bProgramCounts, bool bBootCounts)
{
    WRITE_TARGET_S stTarget = {};
    stTarget.bConfig = WRITER_IsSlotDev(pszDev, SLOT_CONFIG);
    stTarget.bUboot = WRITER_IsSlotDev(pszDev, SLOT_UBOOT);
    stTarget.bTvConfig = WRITER_IsSlotDev(pszDev, SLOT_TVCONFIG);
    stTarget.bProgram =
        bProgramCounts && (WRITER_IsSlotDev(pszDev, SLOT_PROGRAM) || WRITER_IsSlotDev(pszDev, SLOT_ACTIVEX));
    stTarget.bBoot = bBootCounts && (stTarget.bUboot || stTarget.bTvConfig);
    return stTarget;
}

// Logs and prints the command, then runs it once without a shell.
int WRITER_RunOnce(const char *pszCmd)
{
    UPDATE_Log("%s\n", pszCmd);
    return FUNC_ExecCmd(pszCmd);
}

// The NAND erase of the partition, run once. 0, or the tool's failing status.
int WRITER_EraseNand(const char *pszBusybox, const char *pszDev)
{
    char szCmd[WRITER_CMD_SIZE];
    snprintf(szCmd, sizeof(szCmd), "%s flash_eraseall %s", pszBusybox, pszDev);
    int lRet = WRITER_RunOnce(szCmd);
    if (lRet != 0) {
        UPDATE_LogFile("Erase flash failed, err=%d\n", lRet);
        UPDATE_Log("Erase flash failed.");
    }
    return lRet;
}

void WRITER_SyncMmap(void)
{
    NVRAM_ITEM_S stItem;
    memset(&stItem, 0, sizeof(stItem));
    UPDATE_CopyText(stItem.szItemName, "sync_mmap");
    UPDATE_CopyText(stItem.szItemValue, "1");
    // A refusal has reported itself; the volume is written all the same.
    (void)UPDATE_SetNvram(&stItem);
}

}  // namespace

namespace {

// Logs pszShown and runs pszRun (the same command, its tool perhaps resolved) until it
// succeeds or the attempts are used up.
int32_t WRITER_RunRetried(const char *pszShown, const char *pszRun, uint32_t ulFlashType)
{
    const bool bNor = ulFlashType == FLASH_TYPE_NOR;
    UPDATE_Log("%s\n", pszShown);
    int lRet = UPDATE_Retry(FLASH_WRITE_ATTEMPTS, FLASH_WRITE_PAUSE_S, RETRY_PAUSE_E::BETWEEN_TRIES, [&](int lAttempt) {
        int lStatus = FUNC_ExecCmd(pszRun);
        if (lStatus != 0 && bNor) {
            UPDATE_Log("NOR flash write failed[%d] error [%d]\n", lAttempt, lStatus);
        } else if (lStatus != 0) {
            UPDATE_Log("NAND flash write failed[%d].\n", lAttempt);
        }
        return lStatus;
    });
    if (lRet == 0) {
        return 0;
    }
    if (bNor) {
        UPDATE_Log("NOR flash write final failed.");
    } else {
        UPDATE_Log("NAND flash write final failed.");
    }
    return -1;
}

// The directory on the search path (PATH) that holds an executable pszTool, written
// before it into pszOut ("DIR/TOOL"); the bare name when none does. The runner takes
// the first word of a command as a path, so a bare tool name is looked up here, as
// the shell would.
void WRITER_ResolveTool(const char *pszTool, char *pszOut, size_t ulSize)
{
    UPDATE_CopyText(pszOut, ulSize, pszTool);
    const char *pszPath = getenv("PATH");
    std::string_view svPath = pszPath != nullptr ? pszPath : "";
    while (!svPath.empty()) {
        size_t ulColon = svPath.find(':');
        std::string_view svDir = svPath.substr(0, ulColon);
        svPath = ulColon == std::string_view::npos ? std::string_view() : svPath.substr(ulColon + 1);
        if (svDir.empty()) {
            continue;
        }
        char szCandidate[FUNC_CMD_SIZE];
        int lLen = snprintf(szCandidate, sizeof(szCandidate), "%.*s/%s", static_cast<int>(svDir.size()),
                            svDir.data(), pszTool);
        if (lLen > 0 && static_cast<size_t>(lLen) < sizeof(szCandidate) && access(szCandidate, X_OK) == 0) {
            UPDATE_CopyText(pszOut, ulSize, szCandidate);
            return;
        }
    }
}

}  // namespace

int32_t UPDATE_RunWriteRetried(const char *pszCmd, uint32_t ulFlashType)
{
    return WRITER_RunRetried(pszCmd, pszCmd, ulFlashType);
}

int32_t UPDATE_WriteFlash(const char *pszDev, const char *pszSource, uint32_t ulPartSize,
                          uint32_t ulFlashType, uint32_t ulFileOffset, uint32_t ulFileLen,
                          uint32_t ulFlashOffset)
{
    (void)ulPartSize;  // the tools report an image that does not fit
    if (pszDev == nullptr || pszSource == nullptr) {
        return -1;  // a kind the board has no device for
    }
    // The root file system facts are read fresh for every image.
    const bool bYaffs2 = UPDATE_IsYaffs2Root() == 0;
    const bool bJffs2 = UPDATE_IsJffs2Root() == 0;
    const bool bSquashfs = UPDATE_IsSquashfsRoot() == 0;
    const bool bUbiMounted = UPDATE_IsUbiRuntimeMounted() == 0;
    const bool bUbiSystem = !bYaffs2 && !bJffs2 && !bSquashfs;
    const WRITE_TARGET_S stTarget = WRITER_Classify(pszDev, bYaffs2, bUbiSystem);

    UPDATE_Log("Begin write flash, mtd:%s\n", pszDev);
    char szCmd[WRITER_CMD_SIZE];

    if (ulFlashType == FLASH_TYPE_NOR) {
        // The whole chip is written through /dev/mtd0 at absolute offsets; the
        // partition device only tells what is written.
        if (stTarget.bConfig) {
            snprintf(szCmd, sizeof(szCmd), "%s flash_eraseall %s", UPDATE_PKG_UPDATER, pszDev);
        } else {
            snprintf(szCmd, sizeof(szCmd), "%s flashcp -g %lu -l %lu -o %lu %s %s", UPDATE_PKG_UPDATER,
                     static_cast<unsigned long>(ulFileOffset), static_cast<unsigned long>(ulFileLen),
                     static_cast<unsigned long>(ulFlashOffset), pszSource, DEVICE_MTD0);
        }
        if (UPDATE_RunWriteRetried(szCmd, ulFlashType) != 0) {
            return -1;
        }
        UPDATE_Log("Write flash over.");
        return 0;
    }

    if (stTarget.bConfig && (bUbiMounted || bUbiSystem)) {
        // On UBI the configuration is cleared file by file; its flash stays as it is.
        UPDATE_Log("%s\n", WRITER_CLEAR_RUNTIME);
        (void)FUNC_System(WRITER_CLEAR_RUNTIME);
        UPDATE_Log("rm -rf /var/runtime/*.");
        return 0;
    }

    int lRet = WRITER_EraseNand(UPDATE_PKG_UPDATER, pszDev);
    if (lRet != 0) {
        return lRet;
    }
    if (!stTarget.bConfig) {
        if (stTarget.bBoot && stTarget.bUboot) {
            snprintf(szCmd, sizeof(szCmd), "%s -g %lu -l %lu -m %s", DEVICE_NANDWRITE_MBOOT,
                     static_cast<unsigned long>(ulFileOffset), static_cast<unsigned long>(ulFileLen), pszSource);
            printf("MTD_BOOTLOAD");
        } else if (stTarget.bBoot) {
            snprintf(szCmd, sizeof(szCmd), "%s %s --skip %lu -s %lu %s", DEVICE_UBIUPDATEVOL, DEVICE_UBI_VOLUME,
                     static_cast<unsigned long>(ulFileOffset), static_cast<unsigned long>(ulFileLen), pszSource);
            printf("MTD_BOOTLOAD");
        } else if (stTarget.bProgram) {
            snprintf(szCmd, sizeof(szCmd), "%s -o %s -g %lu -l %lu -m %s", DEVICE_NANDWRITE, pszDev,
                     static_cast<unsigned long>(ulFileOffset), static_cast<unsigned long>(ulFileLen), pszSource);
            printf("MTD_PROGRAM");
        } else {
            snprintf(szCmd, sizeof(szCmd), "%s -p %s -g %lu -l %lu -m %s", DEVICE_NANDWRITE, pszDev,
                     static_cast<unsigned long>(ulFileOffset), static_cast<unsigned long>(ulFileLen), pszSource);
        }
        fflush(stdout);
        if (UPDATE_RunWriteRetried(szCmd, ulFlashType) != 0) {
            return -1;
        }
        if (bUbiSystem && stTarget.bTvConfig) {
            WRITER_SyncMmap();
        }
    }
    UPDATE_Log("Write flash over.");
    return 0;
}

int32_t UPDATE_WriteFlashImage(const char *pszDev, const char *pszSource, uint32_t ulPartSize,
                               uint32_t ulFlashType, uint32_t ulFileOffset, uint32_t ulFileLen,
                               uint32_t ulFlashOffset)
{
    (void)ulPartSize;
    if (pszDev == nullptr || pszSource == nullptr) {
        return -1;
    }
    const WRITE_TARGET_S stTarget = WRITER_Classify(pszDev, true, false);

    UPDATE_Log("Begin write flash, mtd:%s\n", pszDev);
    char szCmd[WRITER_CMD_SIZE];

    if (ulFlashType == FLASH_TYPE_NOR) {
        char szRun[WRITER_CMD_SIZE];
        if (stTarget.bConfig) {
            // The system's own flash_eraseall, found on the search path.
            char szTool[FUNC_CMD_SIZE];
            WRITER_ResolveTool(DEVICE_FLASH_ERASEALL, szTool, sizeof(szTool));
            snprintf(szCmd, sizeof(szCmd), "%s %s", DEVICE_FLASH_ERASEALL, pszDev);
            snprintf(szRun, sizeof(szRun), "%s %s", szTool, pszDev);
        } else {
            snprintf(szCmd, sizeof(szCmd), "%s flashcp -g %lu -l %lu -o %lu %s %s", DEVICE_BUSYBOX,
                     static_cast<unsigned long>(ulFileOffset), static_cast<unsigned long>(ulFileLen),
                     static_cast<unsigned long>(ulFlashOffset), pszSource, pszDev);
            UPDATE_CopyText(szRun, szCmd);
        }
        if (WRITER_RunRetried(szCmd, szRun, ulFlashType) != 0) {
            return -1;
        }
        UPDATE_Log("Write flash over.");
        return 0;
    }

    int lRet = WRITER_EraseNand(DEVICE_BUSYBOX, pszDev);
    if (lRet != 0) {
        return lRet;
    }
    if (!stTarget.bConfig) {
        snprintf(szCmd, sizeof(szCmd), "%s %s %s -g %lu -l %lu -m %s", DEVICE_NANDWRITE,
                 stTarget.bProgram ? "-o" : "-p", pszDev, static_cast<unsigned long>(ulFileOffset),
                 static_cast<unsigned long>(ulFileLen), pszSource);
        if (UPDATE_RunWriteRetried(szCmd, ulFlashType) != 0) {
            return -1;
        }
    }
    UPDATE_Log("Write flash over.");
    return 0;
}
