// SPDX-License-Identifier: Apache-2.0
#include "procedures/install_package.h"

#include "base/block_io.h"
#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/machine.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "custom/update_custom.h"
#include "custom/update_language.h"
#include "flash/board_profile.h"
#include "flash/flash_writer.h"
#include "flash/image_kind.h"
#include "flash/mtd_housekeeping.h"
#include "package/compat.h"
#include "package/verify.h"
#include "procedures/load_slave.h"
#include "procedures/package_check.h"
#include "procedures/update_clean.h"
#include "retrieval/download_stat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t ALL_BITS = UPDATE_TYPE_ALL;
constexpr uint32_t STOPS_GC_BITS = UPDATE_ImageKindBits([](const IMAGE_KIND_S &st) { return st.bStopsGc; });
constexpr size_t SELF_PATH_SIZE = 64;
constexpr const char DEVICE_TMP_UPDATE[] = "/tmp/update";  // an updater copy the device may hold

// Makes the configuration partition's mount read-only ("yaffs2" or "jffs2").
std::string RemountCommand(const char *pszFsType)
{
    return std::string("mount -o remount,ro -t ") + pszFsType + " " + DEVICE_CONFIG_BLOCK + " " + DEVICE_RUNTIME_DIR;
}

// The image steps of the direct installation, in the order they run: a requested
// kind, or the boot loader that the installed version forces (UPDATE_NeedForceUboot)
// when the run does not ask for it, with its own progress value.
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
constexpr uint32_t FORCED_UBOOT_RATES[2] = {60, 0};

constexpr bool StepsHaveRows()
{
    constexpr auto HasMessages = [](const IMAGE_KIND_S &stKind) {
        return stKind.pszStart != nullptr && stKind.pszFail != nullptr;
    };
    for (const IMAGE_STEP_S &stStep : IMAGE_STEPS) {
        if (!UPDATE_ImageKindHas(stStep.ulBit, [HasMessages](const IMAGE_KIND_S &stKind) {
                return stKind.ulSlot != IMAGE_NO_SLOT && HasMessages(stKind);
            })) {
            return false;
        }
    }
    return UPDATE_ImageKindHas(UPDATE_TYPE_CONFIG, HasMessages);
}
static_assert(StepsHaveRows(), "every step writes a kind with a slot and its messages");

// The value an installation starts from (published before a hand-over).
constexpr uint32_t INSTALL_START_RATE = 20;

// The progress values published after step ulIndex, run or not.
constexpr const uint32_t (&StepRates(size_t ulIndex))[2]
{
    return IMAGE_STEPS[ulIndex].eWhen == WHEN_E::FORCED_UBOOT ? FORCED_UBOOT_RATES
                                                               : UPDATE_FindImageKind(IMAGE_STEPS[ulIndex].ulBit)->aulRates;
}

// The value a step's write rises towards: the first one published after it or a later
// step (0 when none is).
constexpr uint32_t StepEndRate(size_t ulIndex)
{
    for (size_t i = ulIndex; i < sizeof(IMAGE_STEPS) / sizeof(IMAGE_STEPS[0]); i++) {
        for (uint32_t ulRate : StepRates(i)) {
            if (ulRate != 0) {
                return ulRate;
            }
        }
    }
    return 0;
}

// Whether the step writes in a run of ulType; the forced boot loader depends on the
// versions the validity check found.
bool StepRuns(const IMAGE_STEP_S &stStep, uint32_t ulType, const VERSION_STATE_S *pstVersion)
{
    return stStep.eWhen == WHEN_E::FORCED_UBOOT
               ? (ulType & stStep.ulBit) == 0 && UPDATE_NeedForceUboot(pstVersion) == 1
               : (ulType & stStep.ulBit) != 0;
}

// Verification of every run, before anything of the package is used.
int VerifyPackage(const UPDATE_TASK_S *pstTask)
{
    UPDATE_VERIFY_S stVerify;
    stVerify.pszPkgPath = pstTask->pszPkgPath;
    stVerify.ulCrc = pstTask->ulCrc;
    stVerify.bCheckCrc = pstTask->pstReq->ForceFlag != 1;
    stVerify.pucDigest = pstTask->pucDigest;
    int lRet = UPDATE_VerifyPackage(&stVerify);
    if (lRet != 0) {
        UPDATE_CleanTmp();
    }
    return lRet;
}

// Runs the package's updater on the package (the run's bits without 0x40).
int HandOver(UPDATE_TASK_S *pstTask, const SUB_IMAGE_S *pstUpdater, UPDATE_LINK_S *pstLink)
{
    int lRet = RelocateUpdate(pstUpdater, pstTask->pszPkgPath);
    if (lRet != 0) {
        return lRet;
    }

    pstTask->ulType &= ~static_cast<uint32_t>(UPDATE_TYPE_UPDATE);
    char szUpdatePara[UPDATE_PARA_SIZE] = {};
    UPDATE_EncodeType(pstTask->ulType, 0, szUpdatePara);
    UPDATE_EncodeFlags(pstTask->pstReq->ForceFlag, 0, szUpdatePara);
    UPDATE_Log("after encode, szUpdatePara: %s\n", szUpdatePara);

    // The package is the run's own copy in RAM (retrieval put it there), which the
    // package's updater is given: nobody else writes it.
    char szDir[UPDATE_FILE_PATH_SIZE] = {};
    if (UPDATE_GetPackageDir(pstTask->pszPkgPath, szDir, sizeof(szDir)) != 0) {
        return UPDATE_ERR_GENERAL;
    }

    // A name cut to its field would make the link, and the rename back, point at another
    // file: such a directory is refused before anything is linked or run.
    int lLinkLen = snprintf(pstLink->szLinkName, sizeof(pstLink->szLinkName), "%s/ln%s", szDir, pstTask->pszName);
    int lPkgLen = snprintf(pstLink->szPkgName, sizeof(pstLink->szPkgName), "%s/%s", szDir, UPDATE_PACKAGE_NAME);
    if (lLinkLen < 0 || static_cast<size_t>(lLinkLen) >= sizeof(pstLink->szLinkName) || lPkgLen < 0 ||
        static_cast<size_t>(lPkgLen) >= sizeof(pstLink->szPkgName)) {
        UPDATE_Log("package directory %s too long.\n", szDir);
        pstLink->szLinkName[0] = '\0';
        pstLink->szPkgName[0] = '\0';
        return UPDATE_ERR_GENERAL;
    }
    if (!UPDATE_PathExists(pstLink->szLinkName)) {
        if (UPDATE_LinkPackage(pstLink) != 0) {
            return UPDATE_ERR_GENERAL;
        }
        pstLink->bLinked = 1;
    }

    UPDATE_SetUpdateRate(20);
    return UPDATE_LaunchUpdate(szDir, szUpdatePara);
}

// Makes "/tmp/busybox" an executable copy of this updater: the partition writer runs
// the flashcp and flash_eraseall applets from it.
int EnsureAppletHost(void)
{
    if (access(UPDATE_PKG_UPDATER, R_OK | X_OK) == 0) {
        return 0;
    }
    std::string strCmd;
    if (access(DEVICE_TMP_UPDATE, R_OK | X_OK) == 0) {
        strCmd = std::string("ln -s ") + DEVICE_TMP_UPDATE + " " + UPDATE_PKG_UPDATER;
    } else {
        char szSelf[SELF_PATH_SIZE] = {};
        if (MACHINE_SelfPath(szSelf, sizeof(szSelf)) != 0) {
            UPDATE_Log("read update link failed, error: %s\n",
                       errno == ENAMETOOLONG ? "path too long" : strerror(errno));
            return UPDATE_ERR_GENERAL;
        }
        strCmd = "cp  -f " + FUNC_ShellQuote(szSelf) + " " + UPDATE_PKG_UPDATER;
    }
    int lRet = FUNC_System(strCmd.c_str());
    if (lRet != 0) {
        UPDATE_Log("exec cmd %s failed\n", strCmd.c_str());
    }
    return lRet;
}

// The customization archive: extracted and loaded unless the run writes the boot loader.
int LoadCustomArchive(const UPDATE_TASK_S *pstTask)
{
    const SUB_IMAGE_S *pstCustom = UPDATE_TaskEntry(pstTask, UPDATE_CustomEntryIndex(g_pstBoardProfile));
    unsigned int ulLength = pstCustom != nullptr ? pstCustom->FileLength : 0;
    UPDATE_LogFile("customization length: %d.\n", static_cast<int>(ulLength));
    if (ulLength == 0 || !UPDATE_RunLoadsCustom(pstTask->ulType)) {
        return 0;
    }
    UPDATE_LogFile("update custom file.\n");
    int lRet = UPDATE_UnpackFile(pstTask->pszPkgPath, pstCustom->FileOffset, ulLength, UPDATE_CUSTOM_ARCHIVE);
    if (lRet != 0) {
        UPDATE_LogFile("update unpack custom file failed.\n");
        return lRet;
    }
    UPDATE_LogFile("update UPDATE_LoadCustom.\n");
    if (UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE) != 0) {
        UPDATE_LogFile("load custom failed.\n");
    }
    return 0;
}

// Writes the entry of the kind's slot into its partition. The kernel's "read FileName"
// line is also echoed. An image the package lacks, or a slot the board lacks, writes
// nothing and counts as done; the configuration partition, which the writer erases (or
// clears) rather than writes, is handed to it in any case.
int WriteKind(const UPDATE_TASK_S *pstTask, const IMAGE_KIND_S &stKind, const WRITE_PROGRESS_S *pstStep = nullptr)
{
    const uint32_t ulSlot = stKind.ulSlot;
    const bool bEchoRead = ulSlot == SLOT_KERNEL;
    const IMAGE_DEV_S &stDev = g_pstBoardProfile->astImageDev[ulSlot];
    const SUB_IMAGE_S *pstEntry = UPDATE_TaskEntry(pstTask, stDev.ulFileIndex);
    static const SUB_IMAGE_S stNoImage = {};
    if (pstEntry == nullptr && ulSlot == SLOT_CONFIG) {
        pstEntry = &stNoImage;
    }
    if (stDev.pszDevPath == nullptr) {
        UPDATE_LogFile("no device for slot %u on this board, nothing written\n", static_cast<unsigned int>(ulSlot));
        return 0;
    }
    if (pstEntry == nullptr) {
        UPDATE_Log("no %s image in the package: nothing written\n", stKind.pszName);
        return 0;
    }
    std::string strName = UPDATE_EntryName(*pstEntry);
    if (bEchoRead) {
        UPDATE_Log("read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n", strName.c_str(),
                   static_cast<int>(pstEntry->FileLength), static_cast<int>(pstEntry->FileOffset),
                   static_cast<int>(pstEntry->FlashOffset));
    } else {
        UPDATE_LogFile("read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n", strName.c_str(),
                       static_cast<int>(pstEntry->FileLength), static_cast<int>(pstEntry->FileOffset),
                       static_cast<int>(pstEntry->FlashOffset));
    }
    return UPDATE_WriteFlashStep(stDev.pszDevPath, pstTask->pszPkgPath, g_pstBoardProfile->ulFlashType,
                                 pstEntry->FileOffset, pstEntry->FileLength, pstEntry->FlashOffset, pstStep);
}

// The configuration partition: its mount made read-only, then the image written (or
// the partition cleared, as the writer decides).
int WriteConfig(const UPDATE_TASK_S *pstTask, const IMAGE_KIND_S &stConfig)
{
    UPDATE_Log("remount config mtd as read-only\n");
    if (UPDATE_IsYaffs2Root() == 0) {
        FUNC_System(RemountCommand("yaffs2").c_str());
    } else if (UPDATE_IsJffs2Root() == 0 || (UPDATE_IsSquashfsRoot() == 0 && UPDATE_IsUbiRuntimeMounted() != 0)) {
        FUNC_System(RemountCommand("jffs2").c_str());
    } else {
        UPDATE_Log("remount nothing\n");
    }
    UPDATE_Log("%s", stConfig.pszStart);
    return WriteKind(pstTask, stConfig);
}

int InstallDirect(const UPDATE_TASK_S *pstTask)
{
    // Every tool line of the run is known to fit before the first one runs.
    if (!UPDATE_WriterTakesSource(pstTask->pszPkgPath)) {
        UPDATE_Log("package path %s cannot be handed to the flash tools (a blank, or %u characters or more): "
                   "nothing applied.\n",
                   UPDATE_ShownText(pstTask->pszPkgPath).c_str(), static_cast<unsigned int>(FUNC_ARG_SIZE));
        return UPDATE_ERR_GENERAL;
    }
    UPDATE_LoadLanguageCfg();

    int lRet = EnsureAppletHost();
    if (lRet != 0) {
        return lRet;
    }
    lRet = LoadCustomArchive(pstTask);
    if (lRet != 0) {
        return lRet;
    }
    if ((pstTask->ulType & STOPS_GC_BITS) != 0) {
        UPDATE_KillJffs2Gc();
    }

    for (size_t ulIndex = 0; ulIndex < sizeof(IMAGE_STEPS) / sizeof(IMAGE_STEPS[0]); ulIndex++) {
        const IMAGE_STEP_S &stStep = IMAGE_STEPS[ulIndex];
        const IMAGE_KIND_S &stKind = *UPDATE_FindImageKind(stStep.ulBit);
        bool bForced = stStep.eWhen == WHEN_E::FORCED_UBOOT;
        if (StepRuns(stStep, pstTask->ulType, pstTask->pstVersion)) {
            UPDATE_Log("%s", stKind.pszStart);
            // The write's progress rises from the value published last (at least the
            // install's start value, which the first process of a hand-over published) to
            // the step's end.
            const uint32_t ulFrom = UPDATE_LastUpdateRate() > INSTALL_START_RATE ? UPDATE_LastUpdateRate()
                                                                                 : INSTALL_START_RATE;
            const WRITE_PROGRESS_S stProgress = {ulFrom, StepEndRate(ulIndex), UPDATE_SetUpdateRate};
            lRet = WriteKind(pstTask, stKind, &stProgress);
            if (lRet != 0) {
                UPDATE_LogFile("%s", stKind.pszFail);
                return lRet;
            }
        }
        for (uint32_t ulRate : bForced ? FORCED_UBOOT_RATES : stKind.aulRates) {
            if (ulRate != 0) {
                UPDATE_SetUpdateRate(ulRate);
            }
        }
    }

    if ((pstTask->ulType & UPDATE_TYPE_CONFIG) != 0) {
        // A failed configuration write ends the run with the writer's status; the
        // slave-board step does not run after it.
        const IMAGE_KIND_S &stConfig = *UPDATE_FindImageKind(UPDATE_TYPE_CONFIG);
        lRet = WriteConfig(pstTask, stConfig);
        if (lRet != 0) {
            UPDATE_LogFile("%s", stConfig.pszFail);
            return lRet;
        }
    }

    return UPDATE_LoadSlave(pstTask->ulType, pstTask->pszPkgPath, pstTask->pstFileStruct, pstTask->ulFileNum);
}

// Gives the package its name back through the link. When the package still has its
// name (the updater that ran did not remove it), the two names are the same file and a
// rename would do nothing: the link name is removed instead, so no second name stays.
void RestorePackageName(const UPDATE_LINK_S *pstLink)
{
    struct stat stLinkFile = {};
    struct stat stPkgFile = {};
    int lRet;
    if (lstat(pstLink->szLinkName, &stLinkFile) == 0 && stat(pstLink->szPkgName, &stPkgFile) == 0 &&
        stLinkFile.st_dev == stPkgFile.st_dev && stLinkFile.st_ino == stPkgFile.st_ino) {
        lRet = unlink(pstLink->szLinkName);
    } else {
        lRet = rename(pstLink->szLinkName, pstLink->szPkgName);
    }
    if (lRet != 0) {
        int lErr = errno;
        UPDATE_LogFile("failed to rename %s to %s, error: %s\n", pstLink->szLinkName, pstLink->szPkgName,
                       strerror(lErr));
    }
}

}  // namespace

size_t UPDATE_RunImageWrites(uint32_t ulType, const VERSION_STATE_S *pstVersion, UPDATE_IMAGE_WRITE_S *pastOut,
                             size_t ulMax)
{
    size_t ulCount = 0;
    for (const IMAGE_STEP_S &stStep : IMAGE_STEPS) {
        if (StepRuns(stStep, ulType, pstVersion)) {
            const IMAGE_KIND_S &stKind = *UPDATE_FindImageKind(stStep.ulBit);
            if (ulCount < ulMax) {
                pastOut[ulCount] = {stKind.ulBit, stKind.ulSlot, stKind.ulPart};
            }
            ++ulCount;
        }
    }
    return ulCount;
}

bool UPDATE_RunLoadsCustom(uint32_t ulType)
{
    return (ulType & UPDATE_TYPE_UBOOT) == 0;
}

const SUB_IMAGE_S *UPDATE_TaskEntry(const UPDATE_TASK_S *pstTask, uint32_t ulIndex)
{
    return UPDATE_GetSubImage(pstTask->pstFileStruct, pstTask->ulFileNum, ulIndex);
}

int UPDATE_InstallPackage(UPDATE_TASK_S *pstTask, UPDATE_LINK_S *pstLink)
{
    pstLink->bLinked = 0;

    int lRet = VerifyPackage(pstTask);
    if (lRet != 0) {
        return lRet;
    }
    lRet = UPDATE_CheckPackageTable(pstTask->pszPkgPath, pstTask->pstFileStruct, pstTask->ulFileNum, pstTask->ulType,
                                    pstTask->pstVersion);
    if (lRet != 0) {
        UPDATE_CleanTmp();
        return lRet;
    }

    UPDATE_LogFile("rm oem \n");
    const std::string strRemoveOem = std::string("rm -rf ") + UPDATE_OEM_DIR;
    lRet = FUNC_System(strRemoveOem.c_str());
    if (lRet != 0) {
        UPDATE_LogFile("rm oem : %s failed.\n", strRemoveOem.c_str());
        return lRet;
    }

    const SUB_IMAGE_S *pstUpdater = UPDATE_TaskEntry(pstTask, UPDATE_UpdaterEntryIndex(g_pstBoardProfile));
    if ((pstTask->ulType & UPDATE_TYPE_UPDATE) != 0 && pstUpdater != nullptr) {
        return HandOver(pstTask, pstUpdater, pstLink);
    }
    return InstallDirect(pstTask);
}

int UPDATE_LoadOne(UPDATE_TASK_S *pstTask)
{
    if (pstTask->ulType == ALL_BITS) {
        pstTask->ulType = g_pstBoardProfile->ulUpdateMask & ALL_BITS;
    }
    if ((pstTask->pstReq->UpdateType & UPDATE_TYPE_UPDATE) != 0) {
        pstTask->ulType |= UPDATE_TYPE_UPDATE;
    }

    UPDATE_LINK_S stLink = {};
    int lRet = UPDATE_InstallPackage(pstTask, &stLink);
    if (stLink.bLinked == 1) {
        RestorePackageName(&stLink);
    }
    return lRet;
}

int UPDATE_LoadAll(UPDATE_TASK_S *pstTask)
{
    uint32_t ulPending = pstTask->pstReq->UpdateType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATE);

    if (UPDATE_IsBoardAll(ulPending, *g_pstBoardProfile)) {
        ulPending &= ~ALL_BITS;
        pstTask->ulType = ALL_BITS;
        pstTask->pszName = UPDATE_RUN_ALL;
        int lRet = UPDATE_LoadOne(pstTask);
        if (lRet != 0) {
            UPDATE_Log("update %s failed! ulRet=%d\n", UPDATE_RUN_ALL, lRet);
            return lRet;
        }
    }

    for (const IMAGE_KIND_S &stKind : g_astImageKinds) {
        if ((ulPending & stKind.ulBit) == 0) {
            continue;
        }
        pstTask->ulType = stKind.ulBit;
        pstTask->pszName = stKind.pszName;
        int lRet = UPDATE_LoadOne(pstTask);
        if (lRet != 0) {
            UPDATE_Log("update %s failed! ulRet=%d\n", pstTask->pszName, lRet);
            return lRet;
        }
    }
    return 0;
}
