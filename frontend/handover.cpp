// SPDX-License-Identifier: Apache-2.0
#include "frontend/handover.h"

#include "base/device_tools.h"
#include "base/raii.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "flash/board_profile.h"
#include "flash/mtd_housekeeping.h"
#include "frontend/request.h"
#include "frontend/supervisor.h"
#include "package/compat.h"
#include "package/container.h"
#include "package/crc.h"
#include "package/digsig.h"
#include "package/verify.h"
#include "plan/install_plan.h"
#include "procedures/ram_libraries.h"
#include "procedures/update_comm.h"
#include "retrieval/download_stat.h"
#include "retrieval/package_copy.h"
#include "retrieval/remote_file.h"

#include <cstring>
#include <string_view>
#include <unistd.h>

#undef UPDATE_LOG_SOURCE
// Passes a request on to the updater inside a package: it checks and encodes the arguments,
// fetches and verifies the package, relocates its updater and launches it. The argument checks
// come first, so a bad command line costs no download. Failures from the fetch up to the
// relocation go through ReportAndReturn, while the earlier ones return their code directly. The
// reboot decision at the end is reached only once the launch has been tried.
#define UPDATE_LOG_SOURCE "update_comm"

namespace {

int ReportAndReturn(int lCode)
{
    UPDATE_ReportFail(lCode);
    return lCode;
}

// Closes the run's log on every way out of the hand-over.
struct LOG_CLOSER_S {
    LOG_CLOSER_S() = default;
    LOG_CLOSER_S(const LOG_CLOSER_S &) = delete;
    LOG_CLOSER_S &operator=(const LOG_CLOSER_S &) = delete;
    ~LOG_CLOSER_S() { UPDATE_LogClose(); }
};

// Check mode leaves no copy of a -local package behind, however it ends.
struct COPY_DROPPER_S {
    const UPDATE_REQUEST_S *pstReq;
    const char *pszRemoteFile;
    const char *pszLocalFile;
    COPY_DROPPER_S(const COPY_DROPPER_S &) = delete;
    COPY_DROPPER_S &operator=(const COPY_DROPPER_S &) = delete;
    ~COPY_DROPPER_S()
    {
        if (pstReq->CheckFlag == 1) {
            UPDATE_DropPackageCopy(pstReq->TransType, pszRemoteFile, pszLocalFile);
        }
    }
};

}  // namespace

int UPDATE_CheckForwardedArgs(const char *pszUnknownArgs)
{
    // strnlen keeps the scan inside the argument buffer even when no NUL is found there.
    std::string_view svRest(pszUnknownArgs, strnlen(pszUnknownArgs, UPDATE_UNKNOWN_ARGS_SIZE));
    std::string_view svWord;
    while (UPDATE_NextWord(&svRest, &svWord)) {
        // "-reboot" is refused here, while "0" and "1" pass, because the parser ignores those two.
        if (UPDATE_IsRequestWord(svWord)) {
            // The word is a view into the longer text without a NUL of its own, hence the explicit
            // length.
            UPDATE_Log("argument %.*s is an option of update: it cannot be passed on to the package's updater\n",
                       static_cast<int>(svWord.size()), svWord.data());
            return -1;
        }
    }
    return 0;
}

int UPDATE_HandOverArgs(UPDATE_REQUEST_S *pstReq, const char *pszUnknownArgs)
{
    UPDATE_OpenRunLog();
    LOG_CLOSER_S stCloseLog;
    // A re-launched run is itself the package's updater of a hand-over: it hands over no
    // further, and what it does not recognise it refuses before anything is done. (A
    // request without the hand-over bit and without types is an information request,
    // which goes on to its usual refusal.)
    if (UPDATE_IsRelaunched(pstReq) && pstReq->UpdateType != 0) {
        UPDATE_Log("arguments %snot recognised: a re-launched run (-loop) hands nothing over\n", pszUnknownArgs);
        return UPDATE_ERR_GENERAL;
    }
    int lRet = UPDATE_CheckRequest(pstReq);
    if (lRet != 0) {
        return lRet;
    }
    lRet = UPDATE_CheckForwardedArgs(pszUnknownArgs);
    if (lRet != 0) {
        return lRet;
    }
    // The package's updater gets the request's types as one word, or nothing is handed
    // over: without a word it would update nothing and report success.
    const unsigned int ulTypes = pstReq->UpdateType & ~static_cast<unsigned int>(UPDATE_TYPE_UPDATE);
    if (UPDATE_HandOverTypeWord(ulTypes) == nullptr) {
        UPDATE_Log("update types 0x%x cannot be handed to the package's updater: give all or a single type\n",
                   ulTypes);
        return UPDATE_ERR_GENERAL;
    }
    // The words are handed over whole or not at all (a cut word could be an option).
    char szUpdatePara[UPDATE_PARA_SIZE] = {};
    if (UPDATE_EncodePara(pstReq, pszUnknownArgs, szUpdatePara) != 0) {
        UPDATE_Log("Forwarded arguments too long to hand over (%u characters, at most %u with the request's words)\n",
                   static_cast<unsigned int>(strlen(pszUnknownArgs)), static_cast<unsigned int>(UPDATE_PARA_SIZE - 1));
        return UPDATE_ERR_GENERAL;
    }

    char szRemoteFile[UPDATE_FILE_PATH_SIZE] = {};
    char szLocalFile[UPDATE_FILE_PATH_SIZE] = {};
    UPDATE_GetFilePath(pstReq, szRemoteFile, szLocalFile);
    const COPY_DROPPER_S stDropCopy{pstReq, szRemoteFile, szLocalFile};

    char szVersion[IMAGE_VERSION_TEXT_SIZE] = {};
    char szCompatList[IMAGE_COMPAT_TEXT_SIZE] = {};
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
    UPDATE_HEAD_READ_S stHead = UPDATE_HeadReadOf(pstReq);
    stHead.pszRemoteFile = szRemoteFile;
    stHead.pszLocalFile = szLocalFile;
    stHead.pszVersion = szVersion;
    stHead.pszCompatList = szCompatList;
    stHead.pucDigest = aucDigest;
    lRet = UPDATE_GetImageHead(&stHead);
    if (lRet != 0) {
        UPDATE_Log("Get File failed.\n");
        return ReportAndReturn(lRet);
    }

    // Nothing of the package runs before it passed its checks.
    UPDATE_VERIFY_S stVerify;
    stVerify.pszPkgPath = szLocalFile;
    stVerify.ulCrc = UPDATE_VersionCrc(szVersion);
    stVerify.pucDigest = aucDigest;
    lRet = UPDATE_VerifyPackage(&stVerify);
    if (lRet != 0) {
        return ReportAndReturn(lRet);
    }

    unsigned int ulFileNum = 0;
    HeapBuffer<SUB_IMAGE_S> pstFileStruct(UPDATE_GetFileStruct(szLocalFile, &ulFileNum));
    if (!pstFileStruct) {
        UPDATE_Log("update failed! please try again!\n");
        return ReportAndReturn(UPDATE_ERR_GENERAL);
    }
    // No validity check runs in this process: no installed version forces the boot loader.
    const PLAN_REQUEST_S stPlanReq = {static_cast<uint32_t>(pstReq->UpdateType | UPDATE_TYPE_UPDATE), g_pstBoardProfile,
                                      pstFileStruct.get(), ulFileNum, false, szLocalFile};
    UPDATE_PLAN_S stPlan;
    UPDATE_MakePlan(&stPlanReq, &stPlan);
    lRet = UPDATE_CheckPlanFile(&stPlan, szLocalFile);
    if (lRet != 0) {
        return ReportAndReturn(lRet);
    }

    const SUB_IMAGE_S *pstUpdater =
        UPDATE_GetSubImage(pstFileStruct.get(), ulFileNum, UPDATE_UpdaterEntryIndex(g_pstBoardProfile));
    if (pstUpdater == nullptr) {
        UPDATE_Log("RelocateUpdate failed.\n");
        return ReportAndReturn(UPDATE_ERR_GENERAL);
    }
    lRet = RelocateUpdate(pstUpdater, szLocalFile);
    if (lRet != 0) {
        UPDATE_Log("RelocateUpdate failed.\n");
        return ReportAndReturn(lRet);
    }

    char szDir[UPDATE_FILE_PATH_SIZE] = {};
    lRet = UPDATE_GetPackageDir(szLocalFile, szDir, sizeof(szDir));
    if (lRet != 0) {
        return lRet;
    }

    // This process waits while the package's updater rewrites the flash it was loaded
    // from, and reboots afterwards: its pages stay in memory and its libraries in RAM,
    // as in the process that writes.
    if (pstReq->CheckFlag == 0) {
        UPDATE_KeepLibrariesInRam();
    }
    lRet = UPDATE_LaunchUpdate(szDir, szUpdatePara);
    if (lRet == UPDATE_ERR_PACKAGE_TABLE) {
        UPDATE_ReportFail(lRet);
    }
    // The package's updater, a re-launched run, never reboots: this process does, once,
    // as its own request says (a failed update reboots, check mode never does).
    if (pstReq->CheckFlag == 0 && (lRet != 0 || pstReq->RebootFlag == 1)) {
        if (lRet == 0) {
            UPDATE_Log("Update success. System reboot now...");
        } else {
            UPDATE_Log("Update failed. System reboot soon...\n");
        }
        UPDATE_Reboot();
    }
    return lRet;
}
