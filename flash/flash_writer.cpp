// SPDX-License-Identifier: Apache-2.0
#include "flash/flash_writer.h"

#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/retry.h"
#include "base/text_util.h"
#include "base/update_log.h"
#include "flash/board_profile.h"
#include "flash/flash_progress.h"
#include "flash/image_kind.h"
#include "flash/mtd_housekeeping.h"
#include "flash/update_nvram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {


// Commands are built with room beyond what the runner accepts (FUNC_CMD_SIZE), so that
// one that is too long reaches the runner whole and is refused there, never cut short
// into a different command.
constexpr size_t WRITER_CMD_SIZE = 2 * FUNC_CMD_SIZE;

// What the writer is about to write, from the kind's writer row.
struct WRITE_TARGET_S {
    bool bConfig;    // the configuration partition
    bool bProgram;   // program or web control, where that counts
    bool bBoot;      // boot loader or TV configuration, where that counts
    bool bUboot;     // the boot-loader device itself
    bool bTvConfig;  // the TV-configuration device itself
};

WRITE_TARGET_S WRITER_Classify(const IMAGE_KIND_S &stKind, bool bProgramCounts, bool bBootCounts)
{
    WRITE_TARGET_S stTarget = {};
    stTarget.bConfig = stKind.enWriteRow == WRITE_ROW_E::CONFIG;
    stTarget.bUboot = stKind.enWriteRow == WRITE_ROW_E::BOOT_LOADER;
    stTarget.bTvConfig = stKind.enWriteRow == WRITE_ROW_E::TV_CONFIG;
    stTarget.bProgram = bProgramCounts && stKind.enWriteRow == WRITE_ROW_E::PROGRAM;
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

// The progress file of a block copy turned into the step's progress value: it rises with
// the blocks that hold the image and never falls, across the attempts of one write.
struct STEP_RELAY_S {
    const WRITE_PROGRESS_S *pstStep;
    uint32_t ulBest;

    void Poll()
    {
        FLASH_PROGRESS_S stProgress;
        if (pstStep == nullptr || pstStep->pfnPublish == nullptr ||
            !FLASH_ReadProgress(FLASH_PROGRESS_FILE, &stProgress)) {
            return;
        }
        // The step's end value is the step's own to publish, once its write is over.
        uint32_t ulRate = FLASH_StepRate(pstStep->ulStart, pstStep->ulEnd, stProgress.ulDone, stProgress.ulTotal);
        if (ulRate > ulBest && ulRate < pstStep->ulEnd) {
            ulBest = ulRate;
            pstStep->pfnPublish(ulRate);
        }
    }
};

// Logs pszShown and runs pszRun (the same command, its tool perhaps resolved) until it
// succeeds or the attempts are used up. A block copy (pstRelay not null) runs as a flash
// tool whose progress file is polled.
int32_t WRITER_RunRetried(const char *pszShown, const char *pszRun, uint32_t ulFlashType,
                          STEP_RELAY_S *pstRelay = nullptr)
{
    const bool bNor = ulFlashType == FLASH_TYPE_NOR;
    UPDATE_Log("%s\n", pszShown);
    if (pstRelay != nullptr) {
        // What an earlier image left there is not this image's progress.
        (void)unlink(FLASH_PROGRESS_FILE);
    }
    int lRet = UPDATE_Retry(FLASH_WRITE_ATTEMPTS, FLASH_WRITE_PAUSE_S, RETRY_PAUSE_E::BETWEEN_TRIES, [&](int lAttempt) {
        int lStatus = pstRelay != nullptr
                          ? FUNC_ExecCmdPolled(pszRun, FLASH_PROGRESS_POLL_MS, [pstRelay]() { pstRelay->Poll(); })
                          : FUNC_ExecCmd(pszRun);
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

namespace {

// What the two tool sets differ in.
struct WRITE_MODE_S {
    const char *pszApplets;  // the program that runs the flashcp and flash_eraseall applets
    bool bPackage;           // FLASH_TOOLS_E::PACKAGE (flash/flash_writer.h)
};

constexpr WRITE_MODE_S PACKAGE_MODE = {UPDATE_PKG_UPDATER, true};
constexpr WRITE_MODE_S IMAGE_MODE = {DEVICE_BUSYBOX, false};

const WRITE_MODE_S &WRITER_Mode(FLASH_TOOLS_E enTools)
{
    return enTools == FLASH_TOOLS_E::PACKAGE ? PACKAGE_MODE : IMAGE_MODE;
}

// What the root file system tells the writer; a single-image update reads nothing and
// counts the program target everywhere.
struct ROOT_FACTS_S {
    bool bProgramCounts;   // program and web control use nandwrite -o
    bool bBootCounts;      // boot loader and TV configuration use their own tools
    bool bClearUbiConfig;  // the configuration is cleared file by file
    bool bUbiSystem;
};

ROOT_FACTS_S WRITER_RootFacts(const WRITE_MODE_S &stMode)
{
    if (!stMode.bPackage) {
        return {true, false, false, false};
    }
    // Read fresh for every image.
    const bool bYaffs2 = UPDATE_IsYaffs2Root() == 0;
    const bool bJffs2 = UPDATE_IsJffs2Root() == 0;
    const bool bSquashfs = UPDATE_IsSquashfsRoot() == 0;
    const bool bUbiMounted = UPDATE_IsUbiRuntimeMounted() == 0;
    const bool bUbiSystem = !bYaffs2 && !bJffs2 && !bSquashfs;
    return {bYaffs2, bUbiSystem, bUbiMounted || bUbiSystem, bUbiSystem};
}

// NOR: the image written with flashcp, or the configuration erased.
int32_t WRITER_WriteNor(FLASH_TOOLS_E enTools, const WRITE_TARGET_S &stTarget, const FLASH_WRITE_STEP_S &stWrite,
                        const char *pszSource, const WRITE_PROGRESS_S *pstStep)
{
    const WRITE_MODE_S &stMode = WRITER_Mode(enTools);
    const char *pszDev = stWrite.pszDev;
    STEP_RELAY_S stRelay = {pstStep, pstStep != nullptr ? pstStep->ulStart : 0};
    const bool bBlockCopy = stMode.bPackage && !stTarget.bConfig;
    char szCmd[WRITER_CMD_SIZE];
    char szRun[WRITER_CMD_SIZE];
    if (stTarget.bConfig && stMode.bPackage) {
        snprintf(szCmd, sizeof(szCmd), "%s flash_eraseall %s", stMode.pszApplets, pszDev);
        UPDATE_CopyText(szRun, szCmd);
    } else if (stTarget.bConfig) {
        // The system's own flash_eraseall, found on the search path.
        char szTool[FUNC_CMD_SIZE];
        WRITER_ResolveTool(DEVICE_FLASH_ERASEALL, szTool, sizeof(szTool));
        snprintf(szCmd, sizeof(szCmd), "%s %s", DEVICE_FLASH_ERASEALL, pszDev);
        snprintf(szRun, sizeof(szRun), "%s %s", szTool, pszDev);
    } else {
        // A package's image is copied block by block with its progress in the progress
        // file; a single image keeps the board tool's plain command line.
        const std::string strBlockCopy = bBlockCopy ? std::string(" -p ") + FLASH_PROGRESS_FILE : std::string();
        const FLASH_TOOL_TARGET_S stTool = UPDATE_WriterTarget(stWrite, enTools);
        snprintf(szCmd, sizeof(szCmd), "%s flashcp%s -g %lu -l %lu -o %llu %s %s", stMode.pszApplets,
                 strBlockCopy.c_str(), static_cast<unsigned long>(stWrite.ulFileOffset),
                 static_cast<unsigned long>(stWrite.ulFileLen), static_cast<unsigned long long>(stTool.ullOffset),
                 pszSource, stTool.pszDev);
        UPDATE_CopyText(szRun, szCmd);
    }
    return WRITER_RunRetried(szCmd, szRun, FLASH_TYPE_NOR, bBlockCopy ? &stRelay : nullptr);
}

// NAND: the partition erased, then the image written with the tool of its row.
int32_t WRITER_WriteNand(const WRITE_MODE_S &stMode, const ROOT_FACTS_S &stFacts, const WRITE_TARGET_S &stTarget,
                         const FLASH_WRITE_STEP_S &stWrite, const char *pszSource)
{
    const char *pszDev = stWrite.pszDev;
    const uint32_t ulFlashType = stWrite.ulFlashType;
    int lRet = WRITER_EraseNand(stMode.pszApplets, pszDev);
    if (lRet != 0 || stTarget.bConfig) {
        return lRet;
    }
    const unsigned long ulOffset = stWrite.ulFileOffset;
    const unsigned long ulLen = stWrite.ulFileLen;
    const char *pszShown = nullptr;  // the target named on stdout
    char szCmd[WRITER_CMD_SIZE];
    if (stTarget.bBoot && stTarget.bUboot) {
        snprintf(szCmd, sizeof(szCmd), "%s -g %lu -l %lu -m %s", DEVICE_NANDWRITE_MBOOT, ulOffset, ulLen, pszSource);
        pszShown = "MTD_BOOTLOAD";
    } else if (stTarget.bBoot) {
        snprintf(szCmd, sizeof(szCmd), "%s %s --skip %lu -s %lu %s", DEVICE_UBIUPDATEVOL, DEVICE_UBI_VOLUME, ulOffset,
                 ulLen, pszSource);
        pszShown = "MTD_BOOTLOAD";
    } else {
        snprintf(szCmd, sizeof(szCmd), "%s %s %s -g %lu -l %lu -m %s", DEVICE_NANDWRITE,
                 stTarget.bProgram ? "-o" : "-p", pszDev, ulOffset, ulLen, pszSource);
        pszShown = stTarget.bProgram ? "MTD_PROGRAM" : nullptr;
    }
    if (stMode.bPackage) {
        if (pszShown != nullptr) {
            printf("%s", pszShown);
        }
        fflush(stdout);
    }
    if (UPDATE_RunWriteRetried(szCmd, ulFlashType) != 0) {
        return -1;
    }
    if (stFacts.bUbiSystem && stTarget.bTvConfig) {
        WRITER_SyncMmap();
    }
    return 0;
}

// The one body of both tool sets.
int32_t WRITER_Write(const FLASH_WRITE_STEP_S &stWrite, const char *pszSource, FLASH_TOOLS_E enTools,
                     const WRITE_PROGRESS_S *pstStep)
{
    if (stWrite.pstKind == nullptr || stWrite.pszDev == nullptr || pszSource == nullptr) {
        return -1;  // a kind the board has no device for
    }
    const WRITE_MODE_S &stMode = WRITER_Mode(enTools);
    const ROOT_FACTS_S stFacts = WRITER_RootFacts(stMode);
    const WRITE_TARGET_S stTarget = WRITER_Classify(*stWrite.pstKind, stFacts.bProgramCounts, stFacts.bBootCounts);

    UPDATE_Log("Begin write flash, mtd:%s\n", stWrite.pszDev);
    if (stWrite.ulFlashType == FLASH_TYPE_NOR) {
        if (WRITER_WriteNor(enTools, stTarget, stWrite, pszSource, pstStep) != 0) {
            return -1;
        }
    } else if (stTarget.bConfig && stFacts.bClearUbiConfig) {
        // On UBI the configuration is cleared file by file; its flash stays as it is.
        const std::string strClear = std::string("rm -rf ") + DEVICE_RUNTIME_DIR + "/*";
        UPDATE_Log("%s\n", strClear.c_str());
        (void)FUNC_System(strClear.c_str());
        UPDATE_Log("%s.", strClear.c_str());
        return 0;
    } else {
        int32_t lRet = WRITER_WriteNand(stMode, stFacts, stTarget, stWrite, pszSource);
        if (lRet != 0) {
            return lRet;
        }
    }
    UPDATE_Log("Write flash over.");
    return 0;
}

}  // namespace

FLASH_TOOL_TARGET_S UPDATE_WriterTarget(const FLASH_WRITE_STEP_S &stStep, FLASH_TOOLS_E enTools)
{
    if (stStep.ulFlashType != FLASH_TYPE_NOR) {
        return {stStep.pszDev, 0};  // the NAND tools write from the start of the partition device
    }
    // A package's NOR images go through the whole chip at absolute offsets; the
    // partition device only tells what is written.
    return {enTools == FLASH_TOOLS_E::PACKAGE ? DEVICE_MTD0 : stStep.pszDev, stStep.ulFlashOffset};
}

bool UPDATE_WriterTakesSource(const char *pszSource)
{
    // Besides its source a line holds at most a tool, a device, six option words and
    // three numbers of at most 10 digits, none longer than FUNC_ARG_SIZE - 1.
    constexpr size_t WRITER_LINE_WITHOUT_SOURCE = 2 * FUNC_ARG_SIZE + 6 * 4 + 3 * 11 + 8;
    static_assert(WRITER_LINE_WITHOUT_SOURCE + FUNC_ARG_SIZE < FUNC_CMD_SIZE, "a writer line with its source fits");
    return pszSource != nullptr && FUNC_IsOneWord(pszSource);
}

int32_t UPDATE_WriteFlash(const FLASH_WRITE_STEP_S *pstStep, const char *pszSource, FLASH_TOOLS_E enTools,
                          const WRITE_PROGRESS_S *pstProgress)
{
    return pstStep != nullptr ? WRITER_Write(*pstStep, pszSource, enTools, pstProgress) : -1;
}
