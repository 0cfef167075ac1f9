// SPDX-License-Identifier: Apache-2.0
#include "frontend/supervisor.h"

#include "base/block_io.h"
#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/machine.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "base/update_status.h"
#include "flash/board_profile.h"
#include "flash/flash_progress.h"
#include "flash/image_kind.h"
#include "frontend/request.h"
#include "procedures/single_image.h"
#include "procedures/update_comm.h"
#include "procedures/update_worker.h"
#include "retrieval/download_stat.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <utility>
#include <unistd.h>

namespace {

constexpr size_t PIDOF_CMD_SIZE = 256;
constexpr size_t PIDOF_LINE_CHARS = 499;  // what is counted of the first line
constexpr unsigned int WATCH_IDLE_LIMIT = 600;
constexpr unsigned int REBOOT_DELAYS[] = {6, 2, 1};
constexpr size_t RATE_TEXT_SIZE = 16;

// What the worker thread starts with; the thread takes it over and frees it.
struct WORKER_START_S {
    UPDATE_PROC_FN pfnWorker;
    UPDATE_REQUEST_S *pstReq;
};

// The reboot line after a failed single-image update: the device's own reboot tool,
// the system's reboot, then the board's reset file.
std::string ImageRebootCommand()
{
    return std::string("sleep 3;") + DEVICE_REBOOT_TOOL + ";sleep 1;" + DEVICE_REBOOT + ";sleep 2;echo r > " +
           DEVICE_RESET_FILE;
}

// Set by the worker thread when its function has returned.
std::atomic<bool> g_bWorkerEnded{false};

void *WorkerMain(void *pArg)
{
    WORKER_START_S stStart = *static_cast<WORKER_START_S *>(pArg);
    free(pArg);
    stStart.pfnWorker(stStart.pstReq);
    g_bWorkerEnded.store(true);
    return nullptr;
}

// After a successful watch the worker still has its last steps to do (the update record,
// the clean-up of /tmp). A process that ended at once would cut them short: with -wait,
// as every hand-over child runs, the parent would go on while the child's leftover shell
// commands still append to the record or remove the package it has just put back. So
// the supervisor gives the worker up to WORKER_END_WAIT_MS to finish; a worker that is
// stuck is left running as before.
constexpr unsigned int WORKER_END_WAIT_MS = 10000;
constexpr unsigned int WORKER_END_POLL_MS = 10;

void WaitForWorkerEnd()
{
    for (unsigned int ulWaited = 0; !g_bWorkerEnded.load() && ulWaited < WORKER_END_WAIT_MS;
         ulWaited += WORKER_END_POLL_MS) {
        MACHINE_SleepMs(WORKER_END_POLL_MS);
    }
}

// "Release and close" of the sequence: the request is released by its owner,
// UPDATE_Main, when the supervisor returns; the log stream is closed here. Neither
// happens once a worker thread exists (UPDATE_LogClose leaves the stream open then).
void CloseLog()
{
    UPDATE_LogClose();
}

}  // namespace

int FUNC_CountPid(const char *pszName)
{
    if (pszName == nullptr) {
        return -1;
    }
    std::string strCmd = "pidof " + FUNC_ShellQuote(pszName) + " > " + UPDATE_PS_RESULT_FILE;
    if (strCmd.size() >= PIDOF_CMD_SIZE) {
        return -1;
    }
    FUNC_System(strCmd.c_str());

    std::string strLine;
    switch (FUNC_FirstLine((std::string("cat ") + UPDATE_PS_RESULT_FILE).c_str(), PIDOF_LINE_CHARS, &strLine)) {
    case FUNC_LINE_E::NOT_STARTED:
        UPDATE_LogFile("FUNC_CountPid(),open pipeline err");
        return -1;
    case FUNC_LINE_E::NO_LINE:
        UPDATE_LogFile("fgets psResult file failed");
        return -1;
    case FUNC_LINE_E::READ:
        break;
    }
    // One id, and one more after every blank.
    int lCount = 1;
    for (char c : strLine) {
        if (c == ' ') {
            ++lCount;
        }
    }
    // "Runing" is the interface text that log readers match: do not correct it.
    UPDATE_LogFile("Runing %s count is: %d\n", pszName, lCount);
    FUNC_System((std::string("rm -rf ") + UPDATE_PS_RESULT_FILE).c_str());
    return lCount;
}

namespace {

// The rate file as it stands (empty when it cannot be read).
std::string ReadRateFile()
{
    char szText[RATE_TEXT_SIZE] = {};
    UniqueFd fd(open(UPDATE_RATE_FILE, O_RDONLY | O_CLOEXEC));
    long lGot = fd.valid() ? UPDATE_ReadFull(fd.get(), szText, sizeof(szText) - 1) : -1;
    return lGot > 0 ? std::string(szText, static_cast<size_t>(lGot)) : std::string();
}

// While the package's updater of a hand-over runs, this process publishes nothing (its
// worker waits for the launch), and the updater's progress is the rate file it writes:
// a change of that file is progress. The file is read at every poll of that time, and
// the first read only takes its content in.
struct HANDOVER_PROGRESS_S {
    bool bSeen = false;
    std::string strLast;

    bool Changed()
    {
        if (!UPDATE_HandOverRunning()) {
            return false;
        }
        std::string strNow = ReadRateFile();
        bool bChanged = bSeen && strNow != strLast;
        bSeen = true;
        strLast = std::move(strNow);
        return bChanged;
    }
};

// The block progress of the flash write under way, from the progress file that flashcp
// writes (in this process's writes and in those of a package's updater alike): a rise of
// DONE within one write (the same TOTAL) is progress, and so is the start of another
// write (another TOTAL). The first read only takes the content in.
struct BLOCK_PROGRESS_S {
    bool bSeen = false;
    FLASH_PROGRESS_S stBest = {};

    bool Rose()
    {
        FLASH_PROGRESS_S stNow;
        if (!FLASH_ReadProgress(FLASH_PROGRESS_FILE, &stNow)) {
            return false;
        }
        bool bRose = bSeen && (stNow.ulTotal != stBest.ulTotal || stNow.ulDone > stBest.ulDone);
        if (!bSeen || stNow.ulTotal != stBest.ulTotal || stNow.ulDone > stBest.ulDone) {
            stBest = stNow;
        }
        bSeen = true;
        return bRose;
    }
};

// SIGTERM, SIGINT and SIGHUP while a worker runs: the flash tools are stopped and waited
// for, then the signal does what it would have done.
void StopToolsOnSignal(int lSignal)
{
    FUNC_StopTools();
    signal(lSignal, SIG_DFL);
    raise(lSignal);
}

void CatchEndSignals()
{
    struct sigaction stAction = {};
    stAction.sa_handler = StopToolsOnSignal;
    sigemptyset(&stAction.sa_mask);
    for (int lSignal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(lSignal, &stAction, nullptr);
    }
}

}  // namespace

int UPDATE_Watch(void)
{
    UPDATE_Log("Begin to start watch!\n");
    int32_t lBest = 0;
    unsigned int ulIdle = 0;
    HANDOVER_PROGRESS_S stHandOver;
    BLOCK_PROGRESS_S stBlocks;
    for (;;) {
        UPDATE_STATUS_S stStatus = UPDATE_GetStatus();
        if (stStatus.lErrCode != 0) {
            UPDATE_Log("err:%d!\n", stStatus.lErrCode);
            return stStatus.lErrCode;
        }
        if (stStatus.lDone == 1 || stStatus.lRate > 99) {
            return 0;
        }
        bool bHandOverMoved = stHandOver.Changed();
        bool bBlocksMoved = stBlocks.Rose();
        if (stStatus.lRate > lBest) {
            lBest = stStatus.lRate;
            ulIdle = 0;
        } else if (bHandOverMoved || bBlocksMoved) {
            ulIdle = 0;
        } else {
            ++ulIdle;
        }
        MACHINE_Sleep(1);
        if (ulIdle > WATCH_IDLE_LIMIT) {
            return UPDATE_ERR_STALLED;
        }
    }
}

int UPDATE_StartWorker(UPDATE_PROC_FN pfnWorker, UPDATE_REQUEST_S *pstReq)
{
    pthread_attr_t stAttr;
    if (pthread_attr_init(&stAttr) != 0) {
        return -1;
    }
    int lRet = -1;
    WORKER_START_S *pstStart = static_cast<WORKER_START_S *>(malloc(sizeof(WORKER_START_S)));
    if (pstStart != nullptr && pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_DETACHED) == 0) {
        *pstStart = WORKER_START_S{pfnWorker, pstReq};
        // Noted before the thread exists, so from its first instruction on the log stream
        // and the request are left alone.
        UPDATE_NoteWorkerStarted(true);
        pthread_t ulThread;
        if (pthread_create(&ulThread, &stAttr, WorkerMain, pstStart) == 0) {
            lRet = 0;
            pstStart = nullptr;
        } else {
            UPDATE_NoteWorkerStarted(false);
        }
    }
    free(pstStart);
    pthread_attr_destroy(&stAttr);
    return lRet;
}

void UPDATE_ReportResult(const UPDATE_REQUEST_S *pstReq)
{
    uint32_t ulType = pstReq->UpdateType;
    if ((ulType & UPDATE_TYPE_UPDATE) != 0) {
        return;
    }
    if (UPDATE_IsBoardAll(ulType, *g_pstBoardProfile)) {
        UPDATE_Log("update all success!\n");
        return;
    }
    // In ascending bit order; a kind without a report name has no line.
    for (const IMAGE_KIND_S &stKind : g_astImageKinds) {
        if ((ulType & stKind.ulBit) != 0 && stKind.pszReportName != nullptr) {
            UPDATE_Log("update %s success!\n", stKind.pszReportName);
        }
    }
}

void UPDATE_Reboot(void)
{
    // No flash write goes on once the device is told to reboot.
    FUNC_StopTools();
    for (unsigned int ulDelay : REBOOT_DELAYS) {
        MACHINE_Sleep(ulDelay);
        MACHINE_Sync();
        MACHINE_SignalInit(SIGTERM);
    }
    MACHINE_WriteResetFile("r");
}

namespace {

// The last component of the invoked path (argv[0] itself when it has no slash).
const char *ProgramName(const char *pszInvoked)
{
    if (pszInvoked == nullptr) {
        return nullptr;
    }
    const char *pszSlash = strrchr(pszInvoked, '/');
    return pszSlash != nullptr && pszSlash[1] != '\0' ? pszSlash + 1 : pszInvoked;
}

}  // namespace

int UPDATE_Supervise(int argc, char **argv, UPDATE_REQUEST_S *pstReq, UPDATE_PROC_FN pfnLoadUpdate,
                     UPDATE_PROC_FN pfnLoadImage)
{
    // The single-instance check comes before the copy to RAM: a second instance that
    // copied itself first would replace the RAM image of the running one, whose own
    // later copies of itself (the flash tools' /tmp/busybox) would then fail. The
    // re-executed image keeps the argument vector, so pidof still finds the running
    // update under its invoked name. pidof matches process names, never paths: started
    // as /usr/sbin/update the name is "update". A re-launched run is the running
    // update's own package updater: a second instance that happened to exist while it
    // counted would make it refuse the update it was started for.
    if (!UPDATE_IsRelaunched(pstReq) && FUNC_CountPid(ProgramName(argv[0])) > 1) {
        fputs("Update is running, please wait.", stdout);
        fflush(stdout);
        return -1;
    }

    if (UPDATE_RunFromMemory(argv) != 0) {
        UPDATE_Reboot();
        return -1;
    }

    UPDATE_OpenRunLog();
    UPDATE_LogParams(argc, argv, pstReq);

    int lRet = UPDATE_CheckRequest(pstReq);
    if (lRet != 0) {
        CloseLog();
        return lRet;
    }

    if (pstReq->DebugFlag == 1) {
        lRet = pfnLoadImage(pstReq);
        if (lRet != 0) {
            UPDATE_Log("load or update failed!\n");
            CloseLog();
            UPDATE_CleanTmp();
            FUNC_System(ImageRebootCommand().c_str());
            return lRet;
        }
    } else {
        if (UPDATE_InitStatusLock() != 0) {
            UPDATE_Log("Init mutex failed!\n");
            CloseLog();
            UPDATE_Reboot();
            return -1;
        }
        CatchEndSignals();
        if (UPDATE_StartWorker(pfnLoadUpdate, pstReq) != 0) {
            UPDATE_Log("load or update failed!\n");
            CloseLog();
            UPDATE_Reboot();
            return -1;
        }
        lRet = UPDATE_Watch();
        if (lRet != 0) {
            // A stalled or failed run writes no more flash: its tools end before anything else.
            FUNC_StopTools();
            if (pstReq->CheckFlag == 0) {
                UPDATE_Log("Update failed. System reboot soon...\n");
                if (!UPDATE_IsRelaunched(pstReq)) {
                    pstReq->RebootFlag = 1;
                }
            } else {
                UPDATE_Log("load or update failed!err:%d\n", lRet);
                pstReq->RebootFlag = 0;
                UPDATE_CleanTmp();
            }
        }
    }

    bool bReboot = pstReq->RebootFlag == 1 && pstReq->CheckFlag == 0 && !UPDATE_IsRelaunched(pstReq);
    if (lRet == 0) {
        if (pstReq->DebugFlag != 1) {
            WaitForWorkerEnd();
        }
        UPDATE_ReportResult(pstReq);
        if (bReboot) {
            UPDATE_Log("Update success. System reboot now...");
        }
    }
    if (bReboot) {
        UPDATE_Reboot();
    }
    // No flash tool outlives the process.
    FUNC_StopTools();
    CloseLog();
    return lRet;
}

void UPDATE_OpenRunLog(void)
{
    CloseLog();
    if (UPDATE_LogOpen(UPDATE_LOG_PATH) != 0) {
        printf("Open log file %s failed\n", UPDATE_LOG_PATH);
        fflush(stdout);
    }
}

int UPDATE_RunSupervisor(int argc, char **argv, UPDATE_REQUEST_S *pstReq)
{
    return UPDATE_Supervise(argc, argv, pstReq, UPDATE_LoadUpdate, UPDATE_LoadImage);
}

void UPDATE_ExitProcess(int lResult)
{
    fflush(stdout);
    FILE *pstLog = UPDATE_LogStream();
    if (pstLog != nullptr) {
        fflush(pstLog);
    }
    if (UPDATE_WorkerStarted()) {
        _exit(lResult & 0xff);
    }
    exit(lResult);
}
