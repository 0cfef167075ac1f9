// SPDX-License-Identifier: Apache-2.0
// The supervisor with scripted procedures, for the scenarios of the simulated device.
//
//   PROBE_WORKER=NAME [PROBE_FAST=1] supervisor_probe UPDATE-ARGUMENTS...
//
// runs what UPDATE_Main runs for an update request, with the worker (or, with -debug,
// the single-image procedure) chosen by PROBE_WORKER in place of the real ones:
//   done      done flag after 0.3 s             rate100  50, then 100 without done
//   fail3     failure -3                         climb    10..60 every 0.7 s, then 100,
//   image_ok  single image succeeds                       then keeps running and logging
//   image_fail single image fails with -5                 for 3 s (outlives the watch)
// The environment survives the re-execution from /tmp/memupdate. The machine
// operations are the real ones, each noted in /tmp/machine.log with the wall-clock time
// ("<seconds.nanoseconds> <operation> <argument>"); PROBE_FAST=1 shortens every sleep to
// 20 ms (the signals and the reset request still happen).
#include "base/machine.h"
#include "base/update_log.h"
#include "base/update_request.h"
#include "base/update_status.h"
#include "device_guard.h"
#include "flash/board_profile.h"
#include "frontend/request.h"
#include "frontend/supervisor.h"
#include "retrieval/download_stat.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void Note(const char *pszOp, const std::string &strArg)
{
    struct timespec stNow;
    clock_gettime(CLOCK_REALTIME, &stNow);
    char szLine[160];
    int lLen = snprintf(szLine, sizeof(szLine), "%lld.%09ld %s %s\n", static_cast<long long>(stNow.tv_sec),
                        stNow.tv_nsec, pszOp, strArg.c_str());
    int fd = open("/tmp/machine.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t lDone = write(fd, szLine, static_cast<size_t>(lLen));
        (void)lDone;
        close(fd);
    }
}

void SleepFor(long lMilliseconds)
{
    if (getenv("PROBE_FAST") != nullptr) {
        lMilliseconds = 20;
    }
    struct timespec stLeft = {lMilliseconds / 1000, (lMilliseconds % 1000) * 1000000L};
    while (nanosleep(&stLeft, &stLeft) != 0 && errno == EINTR) {
    }
}

void RealSleepMs(long lMilliseconds)
{
    struct timespec stLeft = {lMilliseconds / 1000, (lMilliseconds % 1000) * 1000000L};
    while (nanosleep(&stLeft, &stLeft) != 0 && errno == EINTR) {
    }
}

int Done(UPDATE_REQUEST_S *)
{
    RealSleepMs(300);
    UPDATE_SetStatus(0, 0, 1);
    return 0;
}

int Rate100(UPDATE_REQUEST_S *)
{
    UPDATE_SetUpdateRate(50);
    RealSleepMs(300);
    UPDATE_SetUpdateRate(100);
    return 0;
}

int Fail3(UPDATE_REQUEST_S *)
{
    UPDATE_ReportFail(-3);
    return -3;
}

int Climb(UPDATE_REQUEST_S *pstReq)
{
    for (uint32_t ulRate = 10; ulRate <= 60; ulRate += 10) {
        UPDATE_SetUpdateRate(ulRate);
        RealSleepMs(700);
    }
    UPDATE_SetUpdateRate(100);
    // Like the real worker after its 100: last steps while the supervisor ends.
    for (int i = 0; i < 15; ++i) {
        RealSleepMs(200);
        UPDATE_LogFile("worker still running %d, request type %u\n", i, static_cast<unsigned>(pstReq->UpdateType));
    }
    return 0;
}

int ImageOk(UPDATE_REQUEST_S *)
{
    return 0;
}

int ImageFail(UPDATE_REQUEST_S *)
{
    return -5;
}

}  // namespace

// The machine seam: the real operations, each noted.
void MACHINE_Sleep(unsigned int ulSeconds)
{
    Note("sleep", std::to_string(ulSeconds));
    SleepFor(static_cast<long>(ulSeconds) * 1000);
}

void MACHINE_SleepMs(unsigned int ulMilliseconds)
{
    Note("sleep_ms", std::to_string(ulMilliseconds));
    SleepFor(static_cast<long>(ulMilliseconds));
}

time_t MACHINE_Time(void)
{
    return time(nullptr);
}

void MACHINE_Sync(void)
{
    Note("sync", "");
    sync();
}

int MACHINE_SignalInit(int lSignal)
{
    Note("signal_init", std::to_string(lSignal));
    return kill(1, lSignal);
}

int MACHINE_WriteResetFile(const char *pszText)
{
    Note("reset_file", pszText);
    int fd = open("/proc/rmc/test", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    ssize_t lDone = write(fd, pszText, strlen(pszText));
    close(fd);
    return lDone == static_cast<ssize_t>(strlen(pszText)) ? 0 : -1;
}

int MACHINE_ExecImage(const char *pszPath, char *const *papszArgv)
{
    Note("exec", pszPath);
    execv(pszPath, papszArgv);
    return -1;
}

int MACHINE_LockMemory(void)
{
    Note("lock_memory", "");
    return 0;
}

int main(int argc, char **argv)
{
    if (!bench::OnDevice()) {
        fprintf(stderr, "%s: refusing to run outside the simulated device\n", argv[0]);
        return 2;
    }
    const char *pszWorker = getenv("PROBE_WORKER");
    const struct {
        const char *pszName;
        UPDATE_PROC_FN pfnWorker;
        UPDATE_PROC_FN pfnImage;
    } astWorkers[] = {
        {"done", Done, ImageFail},          {"rate100", Rate100, ImageFail}, {"fail3", Fail3, ImageFail},
        {"climb", Climb, ImageFail},        {"image_ok", Fail3, ImageOk},    {"image_fail", Fail3, ImageFail},
    };
    UPDATE_PROC_FN pfnWorker = nullptr;
    UPDATE_PROC_FN pfnImage = nullptr;
    for (const auto &stWorker : astWorkers) {
        if (pszWorker != nullptr && strcmp(pszWorker, stWorker.pszName) == 0) {
            pfnWorker = stWorker.pfnWorker;
            pfnImage = stWorker.pfnImage;
        }
    }
    if (pfnWorker == nullptr) {
        fprintf(stderr, "supervisor_probe: PROBE_WORKER names no scripted worker\n");
        return 2;
    }

    UPDATE_ClearStatus();
    UPDATE_ClearDownloadStat();
    if (UPDATE_InitBoardProfile(&g_pstBoardProfile) != 0) {
        return 3;
    }
    UPDATE_REQUEST_S *pstReq = static_cast<UPDATE_REQUEST_S *>(calloc(1, sizeof(UPDATE_REQUEST_S)));
    char szUnknown[UPDATE_UNKNOWN_ARGS_SIZE] = {};
    if (pstReq == nullptr || UPDATE_ParseArgs(argc, argv, pstReq, szUnknown) != 0 || pstReq->UpdateType == 0) {
        fprintf(stderr, "supervisor_probe: not an update request\n");
        return 3;
    }
    int lRet = UPDATE_Supervise(argc, argv, pstReq, pfnWorker, pfnImage);
    if (!UPDATE_WorkerStarted()) {
        free(pstReq);
    }
    UPDATE_ExitProcess(lRet);
}
