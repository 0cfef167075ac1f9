// SPDX-License-Identifier: Apache-2.0
#include "procedures/update_worker.h"

#include "base/device_tools.h"
#include "base/confirm.h"
#include "base/func_exec.h"
#include "base/machine.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/transfer_type.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "base/update_status.h"
#include "flash/board_profile.h"
#include "flash/image_kind.h"
#include "package/compat.h"
#include "package/container.h"
#include "package/digsig.h"
#include "package/verify.h"
#include "package/ver_cmp.h"
#include "plan/install_plan.h"
#include "procedures/install_package.h"
#include "procedures/ram_libraries.h"
#include "procedures/update_clean.h"
#include "retrieval/download_stat.h"
#include "retrieval/package_copy.h"
#include "retrieval/remote_file.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>

namespace {

// Set once by UPDATE_KillDaemon; read by the thread that runs the update.
std::atomic<bool> g_bDaemonKilled{false};

constexpr size_t LOADER_NAME_CHARS = 29;  // a line of at most 30 characters with its end
constexpr size_t VERSION_TEXT_SIZE = IMAGE_VERSION_TEXT_SIZE;
constexpr size_t COMPAT_LIST_SIZE = IMAGE_COMPAT_TEXT_SIZE;

// The dynamic loader's name is the last field of an "ls -l" line (the file name; the
// fields before it differ between ls implementations).
constexpr const char *LOADER_LIST_CMDS[] = {
    "ls -l /lib/ | grep 'ld-' | grep -v '>' | awk '{print $NF}'",
    "ls -l /lib/arm-linux-gnueabihf | grep 'ld-' | grep -v '>' | awk '{print $NF}'",
};

// Runs the commands as one shell line, the output of each appended to the update log.
void RunLogged(std::initializer_list<std::string> commands)
{
    std::string strLine;
    for (const std::string &strCmd : commands) {
        if (!strLine.empty()) {
            strLine += ';';
        }
        strLine += strCmd + " >> " + UPDATE_LOG_PATH + " 2>&1";
    }
    FUNC_System(strLine.c_str());
}

// Ends the worker with a failure report.
int Fail(int lCode)
{
    UPDATE_ReportFail(lCode);
    return lCode;
}

// Rewrites the record of a full update: the installed inner version, the package's, the date.
void WriteUpdateRecord(const char *pszPackageInner)
{
    char szPub[VER_FIELD_SIZE] = {};
    char szNew[VER_FIELD_SIZE] = {};
    char szInn[VER_FIELD_SIZE] = {};
    char szDate[VER_FIELD_SIZE] = {};
    char szTime[VER_FIELD_SIZE] = {};
    UPDATE_ReadVersionFile(szPub, szNew, szInn, szDate, szTime);
    UniqueFile pstRecord(fopen(UPDATE_RECORD_FILE, "w"));
    if (!pstRecord) {
        printf("Open recent update log file %s failed\n", UPDATE_RECORD_FILE);
        return;
    }
    // "Verion" is the interface text that readers of the record match: do not correct it.
    // Both versions come from package text: each stays on its own line.
    fprintf(pstRecord.get(), "Previous Verion: %s\n", UPDATE_ShownText(szInn).c_str());
    fprintf(pstRecord.get(), "Upgraded Verion: %s\n", UPDATE_ShownText(pszPackageInner).c_str());
    fflush(pstRecord.get());
    FUNC_System((std::string("date>>") + UPDATE_RECORD_FILE).c_str());
}

}  // namespace

bool UPDATE_DaemonKilled(void)
{
    return g_bDaemonKilled.load();
}

void UPDATE_KillDaemon(void)
{
    g_bDaemonKilled.store(true);
    FUNC_System((std::string("killall ") + DEVICE_APP_DAEMON + " " + DEVICE_APP_CORE).c_str());
    MACHINE_Sleep(1);
}

int UPDATE_PrepareCmdTmp(void)
{
    // The second listing is asked only when the first prints nothing.
    std::string strName;
    if (!FUNC_ReadFirstLine(LOADER_LIST_CMDS[0], LOADER_NAME_CHARS, &strName) &&
        !FUNC_ReadFirstLine(LOADER_LIST_CMDS[1], LOADER_NAME_CHARS, &strName)) {
        return UPDATE_ERR_GENERAL;
    }
    if (strName.empty()) {  // an empty line
        return UPDATE_ERR_GENERAL;
    }
    const std::string strLoader = FUNC_ShellQuote(strName);
    const std::string strTmp = DEVICE_CMDTMP_DIR;
    const std::string strRuntime = DEVICE_RUNTIME_DIR;

    FUNC_System(("mkdir -p " + strTmp).c_str());
    RunLogged({"cp " + std::string(DEVICE_BUSYBOX) + " " + strTmp + "/", "cp -r /usr/sbin/ " + strTmp + "/"});
    RunLogged({"rm -rf " + strRuntime + "/*.ko"});
    RunLogged({"rm -rf " + strRuntime + "/*.sh"});
    RunLogged({"cp /lib/libcrypt-* " + strTmp, "cp /lib/libuClibc-* " + strTmp, "cp /lib/" + strLoader + " " + strTmp});
    RunLogged({"mount --bind " + strTmp + "/libuClibc-* /lib/libuClibc-*",
               "mount --bind " + strTmp + "/libcrypt-* /lib/libcrypt-*",
               "mount --bind " + strTmp + "/" + strLoader + " /lib/" + strLoader});
    RunLogged({"mount --bind " + strTmp + "/busybox " + DEVICE_BUSYBOX, "mount " + strTmp + "/sbin /usr/sbin"});
    MACHINE_Sleep(1);
    return 0;
}

namespace {

// What the worker learns of the package, step by step; the buffers are released on
// every path.
struct WORKER_PACKAGE_S {
    char szVersion[VERSION_TEXT_SIZE] = {};
    char szRemoteFile[UPDATE_FILE_PATH_SIZE] = {};
    char szLocalFile[UPDATE_FILE_PATH_SIZE] = {};
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
    HeapBuffer<char> pszCompatList;
    HeapBuffer<SUB_IMAGE_S> pstFileStruct;
    unsigned int ulFileNum = 0;
    unsigned int ulCrc = 0;
    VERSION_STATE_S stVersion = {};
};

// A fetch over the network stops the application processes first.
void StopDaemonsBeforeFetch(uint16_t usTrans)
{
    if (UPDATE_TransByClient(usTrans) && !UPDATE_DaemonKilled()) {
        UPDATE_KillDaemon();
    }
}

// Fetches the package and reads its head and its sub-image table.
int FetchPackage(const UPDATE_REQUEST_S *pstReq, WORKER_PACKAGE_S *pstPkg)
{
    pstPkg->pszCompatList = UPDATE_AllocBuffer<char>(COMPAT_LIST_SIZE, true);
    if (!pstPkg->pszCompatList) {
        UPDATE_Log("Failed to alloc compatlist memory.\n");
        return UPDATE_ERR_NO_MEMORY;
    }
    UPDATE_GetFilePath(pstReq, pstPkg->szRemoteFile, pstPkg->szLocalFile);
    UPDATE_HEAD_READ_S stHead = UPDATE_HeadReadOf(pstReq);
    stHead.pszRemoteFile = pstPkg->szRemoteFile;
    stHead.pszLocalFile = pstPkg->szLocalFile;
    stHead.pszVersion = pstPkg->szVersion;
    stHead.pszCompatList = pstPkg->pszCompatList.get();
    stHead.pucDigest = pstPkg->aucDigest;
    int lRet = UPDATE_GetImageHead(&stHead);
    if (lRet != 0) {
        UPDATE_Log("Failed to get Image head.\n");
        return lRet;
    }
    pstPkg->pstFileStruct.reset(UPDATE_GetFileStruct(pstPkg->szLocalFile, &pstPkg->ulFileNum));
    if (!pstPkg->pstFileStruct) {
        UPDATE_Log("update failed! please try again!\n");
        return UPDATE_ERR_GENERAL;
    }
    return 0;
}

// A request that writes the boot loader itself asks the user first.
int ConfirmBootLoader(const UPDATE_REQUEST_S *pstReq)
{
    if ((pstReq->UpdateType & UPDATE_TYPE_UBOOT) != 0 && (pstReq->UpdateType & UPDATE_TYPE_UPDATE) == 0) {
        UPDATE_Log("warning: it will be a risk to update u-boot!");
        if (UPDATE_Confirm() != 0) {
            UPDATE_Log("\r\nuser quit updating u-boot.bin!\n");
            return UPDATE_ERR_GENERAL;
        }
    }
    return 0;
}

// The package against the device; the compatibility list is not needed afterwards.
int CheckValid(const UPDATE_REQUEST_S *pstReq, WORKER_PACKAGE_S *pstPkg)
{
    int lRet = UPDATE_CheckUpdateValid(pstReq->ForceFlag, pstReq->CheckFlag, pstReq->UpdateType, pstPkg->szVersion,
                                       pstPkg->pszCompatList.get(), &pstPkg->ulCrc, &pstPkg->stVersion);
    pstPkg->pszCompatList.reset();
    if (lRet != 0) {
        UPDATE_Log("check update valid failed.\n");
    }
    return lRet;
}

// Check mode: the package verified, nothing written.
int CheckOnly(const UPDATE_REQUEST_S *pstReq, WORKER_PACKAGE_S *pstPkg)
{
    // The CRC is compared even when forced.
    UPDATE_VERIFY_S stVerify;
    stVerify.pszPkgPath = pstPkg->szLocalFile;
    stVerify.ulCrc = pstPkg->ulCrc;
    stVerify.pucDigest = pstPkg->aucDigest;
    int lRet = UPDATE_VerifyPackage(&stVerify);
    if (lRet != 0) {
        UPDATE_CleanTmp();
        return lRet;
    }
    // What a later update of this request would refuse, check mode refuses too.
    const PLAN_REQUEST_S stPlanReq = {pstReq->UpdateType, g_pstBoardProfile, pstPkg->pstFileStruct.get(),
                                      pstPkg->ulFileNum, UPDATE_PlanForcesUboot(pstReq->UpdateType, &pstPkg->stVersion),
                                      pstPkg->szLocalFile};
    UPDATE_PLAN_S stPlan;
    UPDATE_MakePlan(&stPlanReq, &stPlan);
    lRet = UPDATE_CheckPlanFile(&stPlan, pstPkg->szLocalFile);
    if (lRet != 0) {
        UPDATE_CleanTmp();
        return lRet;
    }
    pstPkg->pstFileStruct.reset();
    UPDATE_DropPackageCopy(pstReq->TransType, pstPkg->szRemoteFile, pstPkg->szLocalFile);
    UPDATE_SetStatus(0, 0, 1);
    return 0;
}

// Installs the requested kinds, publishes the end and keeps the record of a full update.
int Install(UPDATE_REQUEST_S *pstReq, WORKER_PACKAGE_S *pstPkg)
{
    if (!UPDATE_DaemonKilled()) {
        UPDATE_KillDaemon();
    }
    UPDATE_KeepLibrariesInRam();

    UPDATE_TASK_S stTask = {};
    stTask.pstReq = pstReq;
    stTask.pszPkgPath = pstPkg->szLocalFile;
    stTask.pstFileStruct = pstPkg->pstFileStruct.get();
    stTask.ulFileNum = pstPkg->ulFileNum;
    stTask.ulCrc = pstPkg->ulCrc;
    stTask.pucDigest = pstPkg->aucDigest;
    stTask.pstVersion = &pstPkg->stVersion;
    int lRet = UPDATE_LoadAll(&stTask);
    if (lRet != 0) {
        UPDATE_Log("update failed! please try again!, ulRet=%d\n", lRet);
        return lRet;
    }

    UPDATE_SetUpdateRate(99);
    UPDATE_SetUpdateRate(100);
    if (UPDATE_IsBoardAll(pstReq->UpdateType, *g_pstBoardProfile)) {
        WriteUpdateRecord(pstPkg->stVersion.szImageInnVersion);
    }
    UPDATE_Log("done!\n");
    pstPkg->pstFileStruct.reset();
    UPDATE_CleanPackage();
    return 0;
}

}  // namespace

int UPDATE_LoadUpdate(UPDATE_REQUEST_S *pstReq)
{
    UPDATE_LogFile("UPDATE_LoadUpdate\n");
    StopDaemonsBeforeFetch(pstReq->TransType);

    if (UPDATE_PrepareCmdTmp() != 0) {
        // "Falied" is the interface text that log readers match: do not correct it.
        UPDATE_LogFile("Falied to read LD lib source\n");
        return Fail(UPDATE_ERR_READ);
    }

    WORKER_PACKAGE_S stPkg;
    int lRet = FetchPackage(pstReq, &stPkg);
    if (lRet == 0) {
        lRet = ConfirmBootLoader(pstReq);
    }
    if (lRet == 0) {
        lRet = CheckValid(pstReq, &stPkg);
    }
    if (lRet == 0) {
        lRet = pstReq->CheckFlag == 1 ? CheckOnly(pstReq, &stPkg) : Install(pstReq, &stPkg);
    }
    return lRet != 0 ? Fail(lRet) : 0;
}
