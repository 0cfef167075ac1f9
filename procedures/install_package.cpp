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
#include "plan/install_plan.h"
#include "plan/plan_check.h"
#include "procedures/load_slave.h"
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
constexpr size_t SELF_PATH_SIZE = 64;
constexpr const char DEVICE_TMP_UPDATE[] = "/tmp/update";  // an updater copy the device may hold

// Makes the configuration partition's mount read-only ("yaffs2" or "jffs2").
std::string RemountCommand(const char *pszFsType)
{
    return std::string("mount -o remount,ro -t ") + pszFsType + " " + DEVICE_CONFIG_BLOCK + " " + DEVICE_RUNTIME_DIR;
}

// The value an installation starts from (published before a hand-over).
constexpr uint32_t INSTALL_START_RATE = 20;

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
int LoadCustomArchive(const UPDATE_PLAN_S &stPlan)
{
    const SUB_IMAGE_S *pstCustom = stPlan.pstCustom;
    unsigned int ulLength = pstCustom != nullptr ? pstCustom->FileLength : 0;
    UPDATE_LogFile("customization length: %d.\n", static_cast<int>(ulLength));
    if (ulLength == 0 || !stPlan.bLoadsCustom) {
        return 0;
    }
    UPDATE_LogFile("update custom file.\n");
    int lRet = UPDATE_UnpackFile(stPlan.pszSource, pstCustom->FileOffset, ulLength, UPDATE_CUSTOM_ARCHIVE);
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

// Writes the step's entry into its partition. The kernel's "read FileName" line is also
// echoed. An image the package lacks, or a slot the board lacks, writes nothing and
// counts as done; the configuration partition, which the writer erases (or clears)
// rather than writes, is handed to it in any case.
int WriteStep(const UPDATE_PLAN_S &stPlan, const PLAN_STEP_S &stStep, const WRITE_PROGRESS_S *pstProgress = nullptr)
{
    const IMAGE_KIND_S &stKind = *stStep.pstKind;
    const uint32_t ulSlot = stKind.ulSlot;
    const bool bEchoRead = ulSlot == SLOT_KERNEL;
    const SUB_IMAGE_S *pstEntry = stStep.pstEntry;
    static const SUB_IMAGE_S stNoImage = {};
    if (pstEntry == nullptr && stStep.enStage == PLAN_STAGE_E::CONFIG) {
        pstEntry = &stNoImage;
    }
    if (stStep.stWrite.pszDev == nullptr) {
        UPDATE_LogFile("no device for slot %u on this board, nothing written\n", static_cast<unsigned int>(ulSlot));
        return 0;
    }
    if (pstEntry == nullptr) {
        UPDATE_Log("no %s image in the package: nothing written\n", stKind.pszName);
        return 0;
    }
    const std::string strRead = UPDATE_EntryReadLine(*pstEntry);
    if (bEchoRead) {
        UPDATE_Log("%s", strRead.c_str());
    } else {
        UPDATE_LogFile("%s", strRead.c_str());
    }
    return UPDATE_WriteFlash(&stStep.stWrite, stPlan.pszSource, FLASH_TOOLS_E::PACKAGE, pstProgress);
}

// The configuration partition: its mount made read-only, then the image written (or
// the partition cleared, as the writer decides).
int WriteConfig(const UPDATE_PLAN_S &stPlan, const PLAN_STEP_S &stConfig)
{
    UPDATE_Log("remount config mtd as read-only\n");
    if (UPDATE_IsYaffs2Root() == 0) {
        FUNC_System(RemountCommand("yaffs2").c_str());
    } else if (UPDATE_IsJffs2Root() == 0 || (UPDATE_IsSquashfsRoot() == 0 && UPDATE_IsUbiRuntimeMounted() != 0)) {
        FUNC_System(RemountCommand("jffs2").c_str());
    } else {
        UPDATE_Log("remount nothing\n");
    }
    UPDATE_Log("%s", stConfig.pstKind->pszStart);
    return WriteStep(stPlan, stConfig);
}

int InstallDirect(const UPDATE_PLAN_S &stPlan)
{
    // Every tool line of the run is known to fit before the first one runs.
    if (!UPDATE_WriterTakesSource(stPlan.pszSource)) {
        UPDATE_Log("package path %s cannot be handed to the flash tools (a blank, or %u characters or more): "
                   "nothing applied.\n",
                   UPDATE_ShownText(stPlan.pszSource).c_str(), static_cast<unsigned int>(FUNC_ARG_SIZE));
        return UPDATE_ERR_GENERAL;
    }
    UPDATE_LoadLanguageCfg();

    int lRet = EnsureAppletHost();
    if (lRet != 0) {
        return lRet;
    }
    lRet = LoadCustomArchive(stPlan);
    if (lRet != 0) {
        return lRet;
    }
    if (stPlan.bStopsGc) {
        UPDATE_KillJffs2Gc();
    }

    for (size_t i = 0; i < stPlan.ulSteps; i++) {
        const PLAN_STEP_S &stStep = stPlan.astSteps[i];
        if (stStep.enStage != PLAN_STAGE_E::IMAGE) {
            continue;
        }
        if (stStep.bRuns) {
            UPDATE_Log("%s", stStep.pstKind->pszStart);
            // The write's progress rises from the value published last (at least the
            // install's start value, which the first process of a hand-over published) to
            // the step's end.
            const uint32_t ulFrom = UPDATE_LastUpdateRate() > INSTALL_START_RATE ? UPDATE_LastUpdateRate()
                                                                                 : INSTALL_START_RATE;
            const WRITE_PROGRESS_S stProgress = {ulFrom, stStep.ulEndRate, UPDATE_SetUpdateRate};
            lRet = WriteStep(stPlan, stStep, &stProgress);
            if (lRet != 0) {
                UPDATE_LogFile("%s", stStep.pstKind->pszFail);
                return lRet;
            }
        }
        for (uint32_t ulRate : stStep.aulRates) {
            if (ulRate != 0) {
                UPDATE_SetUpdateRate(ulRate);
            }
        }
    }

    for (size_t i = 0; i < stPlan.ulSteps; i++) {
        const PLAN_STEP_S &stStep = stPlan.astSteps[i];
        if (stStep.enStage == PLAN_STAGE_E::CONFIG && stStep.bRuns) {
            // A failed configuration write ends the run with the writer's status; the
            // slave-board step does not run after it.
            lRet = WriteConfig(stPlan, stStep);
            if (lRet != 0) {
                UPDATE_LogFile("%s", stStep.pstKind->pszFail);
                return lRet;
            }
        }
    }

    return UPDATE_LoadSlave(&stPlan);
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

int UPDATE_InstallPackage(UPDATE_TASK_S *pstTask, UPDATE_LINK_S *pstLink)
{
    pstLink->bLinked = 0;

    int lRet = VerifyPackage(pstTask);
    if (lRet != 0) {
        return lRet;
    }
    // What the run writes is decided here, once, and checked before anything is used.
    const PLAN_REQUEST_S stPlanReq = {pstTask->ulType,
                                      g_pstBoardProfile,
                                      pstTask->pstFileStruct,
                                      pstTask->ulFileNum,
                                      UPDATE_PlanForcesUboot(pstTask->ulType, pstTask->pstVersion),
                                      pstTask->pszPkgPath};
    UPDATE_PLAN_S stPlan;
    UPDATE_MakePlan(&stPlanReq, &stPlan);
    lRet = UPDATE_CheckPlanFile(&stPlan, pstTask->pszPkgPath);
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

    if (stPlan.bHandOver) {
        return HandOver(pstTask, stPlan.pstUpdater, pstLink);
    }
    return InstallDirect(stPlan);
}

int UPDATE_LoadOne(UPDATE_TASK_S *pstTask)
{
    if (pstTask->ulType == ALL_BITS) {
        pstTask->ulType = UPDATE_BoardAllBits(*g_pstBoardProfile);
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
