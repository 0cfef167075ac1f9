// SPDX-License-Identifier: Apache-2.0
// The real process runners and board-file reads of the product (see base/machine.h and
// base/func_exec.h).
#include "base/func_exec.h"
#include "base/machine.h"

#include "base/device_tools.h"
#include "base/raii.h"
#include "base/update_log.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

namespace {
// Saved signal state of FUNC_System.
struct SIGNAL_STATE_S {
    struct sigaction stQuit;
    struct sigaction stInt;
    sigset_t stMask;
};

void RestoreSignals(const SIGNAL_STATE_S *pstSaved)
{
    sigaction(SIGQUIT, &pstSaved->stQuit, nullptr);
    sigaction(SIGINT, &pstSaved->stInt, nullptr);
    sigprocmask(SIG_SETMASK, &pstSaved->stMask, nullptr);
}

// A file watched while a command runs: the command is stopped once the file holds more
// than ullBound bytes.
struct WATCH_S {
    const char *pszPath;
    uint64_t ullBound;
    bool bStopped;  // set when the command was stopped for it
};

constexpr long WATCH_INTERVAL_NS = 50L * 1000 * 1000;

bool PastBound(const WATCH_S *pstWatch)
{
    struct stat stFile;
    return stat(pstWatch->pszPath, &stFile) == 0 && static_cast<uint64_t>(stFile.st_size) > pstWatch->ullBound;
}

// Starts "/bin/sh -c pszCmd" and waits for it. With pstWatch the shell leads a process
// group of its own, and the whole group is killed once the watched file passes its
// bound. Returns the wait status, or -1 when no child was created or the wait failed
// (errno tells why).
int RunShell(const char *pszCmd, const SIGNAL_STATE_S *pstSaved, WATCH_S *pstWatch)
{
    char *const apszArgv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(pszCmd),
                              nullptr};
    const bool bGroup = pstWatch != nullptr;
    pid_t pid = vfork();
    if (pid == 0) {
        // Only async-signal-safe calls here: the child borrows the parent's memory.
        if (bGroup) {
            setpgid(0, 0);
        }
        RestoreSignals(pstSaved);
        execv(DEVICE_SHELL, apszArgv);
        _exit(127);
    }
    if (pid < 0) {
        return -1;
    }
    int lStatus = 0;
    pid_t lWaited;
    for (;;) {
        lWaited = waitpid(pid, &lStatus, bGroup ? WNOHANG : 0);
        if (lWaited < 0 && errno == EINTR) {
            continue;
        }
        if (lWaited != 0) {
            break;
        }
        if (PastBound(pstWatch)) {
            pstWatch->bStopped = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            do {
                lWaited = waitpid(pid, &lStatus, 0);
            } while (lWaited < 0 && errno == EINTR);
            break;
        }
        struct timespec stPause = {0, WATCH_INTERVAL_NS};
        nanosleep(&stPause, nullptr);
    }
    return lWaited == pid ? lStatus : -1;
}

// The text of an error number from strerror_r, which every C library of the board
// family has (uClibc, glibc, musl) and which, in the C locale the updater runs in, only
// reads constant tables: usable in a vfork child. It comes in two forms: the GNU one
// returns the text, the XSI one fills the buffer.
[[maybe_unused]] const char *ErrorText(const char *pszText, const char *)
{
    return pszText;
}
[[maybe_unused]] const char *ErrorText(int lRet, const char *pszBuf)
{
    return lRet == 0 ? pszBuf : "Unknown error";
}

// Starts the program pszPath with papszVector after vfork. Returns the child id, or -1
// when vfork failed. A failed exec's error number is written to fdExecError when it is
// not -1. Nothing in this frame changes after vfork returns.
pid_t VforkProgram(const char *pszPath, char *const *papszVector, const UPDATE_LOG_NOTE_S *pstNote, int fdExecError)
{
    pid_t pid = vfork();
    if (pid == 0) {
        // Only async-signal-safe calls here: the child borrows the parent's memory and
        // must leave its stdio buffers and locks alone.
        execv(pszPath, papszVector);
        int lExecErrno = errno;
        if (fdExecError >= 0) {
            (void)!write(fdExecError, &lExecErrno, sizeof(lExecErrno));
        }
        errno = lExecErrno;
        char szError[128];
        const char *pszError = ErrorText(strerror_r(errno, szError, sizeof(szError)), szError);
        UPDATE_LogNote(pstNote, "Failed to exe cmd ", pszError != nullptr ? pszError : "Unknown error", "\n");
        _exit(1);
    }
    return pid;
}

// Starts the program of papszArgv. Returns the child id, or -1 when vfork failed.
pid_t StartProgram(char *const *papszArgv, int fdExecError = -1)
{
    static char *const s_apszNoArgs[] = {nullptr};
    char *const *papszVector = papszArgv != nullptr ? papszArgv : s_apszNoArgs;
    const char *pszPath = papszVector[0] != nullptr ? papszVector[0] : "";
    UPDATE_LOG_NOTE_S stNote;
    UPDATE_LogPrepareNote(&stNote);
    return VforkProgram(pszPath, papszVector, &stNote, fdExecError);
}

// What one wait status of the started program pid tells: true when it has ended, with
// its exit status (or -1 when a signal killed it) in *plRet; false when it was only
// stopped or continued. Each of these is logged but its exit.
bool ProgramEnded(pid_t pid, int lStatus, int *plRet)
{
    if (WIFSIGNALED(lStatus)) {
        UPDATE_Log("%d killed by signal %d\n", static_cast<int>(pid), WTERMSIG(lStatus));
        *plRet = -1;
        return true;
    }
    if (WIFSTOPPED(lStatus)) {
        UPDATE_Log("%d stopped by signal %d\n", static_cast<int>(pid), WSTOPSIG(lStatus));
        return false;
    }
    if (WIFCONTINUED(lStatus)) {
        UPDATE_Log("%d continued by signal\n", static_cast<int>(pid));
        return false;
    }
    if (WIFEXITED(lStatus)) {
        *plRet = WEXITSTATUS(lStatus);
        return true;
    }
    return false;
}

// Waits for the started program pid through its stops and continuations. Returns its
// exit status, or -1 when waiting failed or it was killed by a signal.
int WaitProgram(pid_t pid)
{
    for (;;) {
        int lStatus = 0;
        pid_t lWaited = waitpid(pid, &lStatus, WUNTRACED | WCONTINUED);
        if (lWaited < 0 && errno == EINTR) {
            continue;
        }
        if (lWaited != pid) {
            UPDATE_Log("Failed to waitpid %s\n", strerror(errno));
            return -1;
        }
        int lRet = -1;
        if (ProgramEnded(pid, lStatus, &lRet)) {
            return lRet;
        }
    }
}
}

namespace {

// FUNC_System, with the file pstWatch names watched when it is not null.
int SystemWatched(const char *pszCmd, WATCH_S *pstWatch)
{
    if (pszCmd == nullptr) {
        return -1;
    }

    SIGNAL_STATE_S stSaved;
    struct sigaction stIgnore = {};
    stIgnore.sa_handler = SIG_IGN;
    sigemptyset(&stIgnore.sa_mask);
    sigaction(SIGQUIT, &stIgnore, &stSaved.stQuit);
    sigaction(SIGINT, &stIgnore, &stSaved.stInt);
    sigset_t stBlock;
    sigemptyset(&stBlock);
    sigaddset(&stBlock, SIGCHLD);
    sigprocmask(SIG_BLOCK, &stBlock, &stSaved.stMask);

    int lStatus = RunShell(pszCmd, &stSaved, pstWatch);
    int lErrno = errno;
    RestoreSignals(&stSaved);
    errno = lErrno;

    if (lStatus == -1) {
        UPDATE_Log("system: Failed to execute %s error-%s\n", pszCmd, strerror(lErrno));
        return -1;
    }
    if (WIFEXITED(lStatus)) {
        return WEXITSTATUS(lStatus);
    }
    if (WIFSIGNALED(lStatus)) {
        UPDATE_Log("system: Abnormal signal termination, exit status: %d cmd: %s\n", WTERMSIG(lStatus), pszCmd);
        return WTERMSIG(lStatus);
    }
    // A plain waitpid reports only exits and deaths by signal.
    return -1;
}

}  // namespace

int FUNC_System(const char *pszCmd)
{
    return SystemWatched(pszCmd, nullptr);
}

int FUNC_SystemBounded(const char *pszCmd, const char *pszWatched, uint64_t ullBound)
{
    if (pszWatched == nullptr) {
        return SystemWatched(pszCmd, nullptr);
    }
    WATCH_S stWatch = {pszWatched, ullBound, false};
    int lRet = SystemWatched(pszCmd, &stWatch);
    return stWatch.bStopped ? FUNC_STOPPED_AT_BOUND : lRet;
}

int FUNC_ExecArgv(char *const *papszArgv)
{
    pid_t pid = StartProgram(papszArgv);
    if (pid < 0) {
        UPDATE_Log("Failed to vfork %s\n", strerror(errno));
        return -1;
    }
    return WaitProgram(pid);
}

namespace {
// The flash tools running now (0: a free slot), and whether they were stopped for good.
// Lock-free atomics: FUNC_StopTools reads them from a signal handler.
constexpr size_t TOOL_SLOTS = 4;
std::atomic<pid_t> g_aToolPids[TOOL_SLOTS];
std::atomic<bool> g_bToolsStopped{false};

// Ends the tool lPid: SIGTERM (SIGCONT for a stopped one), then waits until it is gone.
// A wait that finds no child (the runner reaped it first) ends the wait as well.
void StopTool(pid_t lPid)
{
    kill(lPid, SIGTERM);
    kill(lPid, SIGCONT);
    int lStatus = 0;
    while (waitpid(lPid, &lStatus, 0) < 0 && errno == EINTR) {
    }
}

// Notes the started tool pid in a free slot and returns the slot (TOOL_SLOTS when none is
// free); when the tools were stopped while it started, it goes at once.
size_t NoteTool(pid_t pid)
{
    size_t ulSlot = TOOL_SLOTS;
    for (size_t i = 0; i < TOOL_SLOTS && ulSlot == TOOL_SLOTS; i++) {
        pid_t lFree = 0;
        if (g_aToolPids[i].compare_exchange_strong(lFree, pid)) {
            ulSlot = i;
        }
    }
    if (g_bToolsStopped.load()) {
        StopTool(pid);
    }
    return ulSlot;
}

void ForgetTool(size_t ulSlot)
{
    if (ulSlot < TOOL_SLOTS) {
        g_aToolPids[ulSlot].store(0);
    }
}

// Whether the tools were stopped for good; then the program of papszArgv is not started.
bool ToolsStopped(char *const *papszArgv)
{
    if (!g_bToolsStopped.load()) {
        return false;
    }
    UPDATE_Log("Flash tools stopped: %s not started\n",
               papszArgv != nullptr && papszArgv[0] != nullptr ? papszArgv[0] : "");
    return true;
}
}  // namespace

FUNC_RUN_S FUNC_RunArgv(char *const *papszArgv)
{
    if (ToolsStopped(papszArgv)) {
        return {-1, 0};
    }
    // The child's exec error comes on this pipe; a successful exec closes the child's
    // end (close-on-exec), and the parent reads end of file.
    int afdError[2];
    if (pipe(afdError) != 0) {
        UPDATE_Log("Failed to create a pipe %s\n", strerror(errno));
        return {-1, 0};
    }
    UniqueFd fdRead(afdError[0]);
    UniqueFd fdWrite(afdError[1]);
    if (fcntl(fdRead.get(), F_SETFD, FD_CLOEXEC) != 0 || fcntl(fdWrite.get(), F_SETFD, FD_CLOEXEC) != 0) {
        UPDATE_Log("Failed to create a pipe %s\n", strerror(errno));
        return {-1, 0};
    }
    pid_t pid = StartProgram(papszArgv, fdWrite.get());
    if (pid < 0) {
        UPDATE_Log("Failed to vfork %s\n", strerror(errno));
        return {-1, 0};
    }
    // The program it starts (the package's updater) writes the flash: it is stopped with
    // the flash tools.
    const size_t ulSlot = NoteTool(pid);
    // vfork returns once the child has executed the program or ended.
    fdWrite.reset();
    int lExecErrno = 0;
    ssize_t lGot;
    do {
        lGot = read(fdRead.get(), &lExecErrno, sizeof(lExecErrno));
    } while (lGot < 0 && errno == EINTR);
    int lStatus = WaitProgram(pid);
    ForgetTool(ulSlot);
    if (lGot == static_cast<ssize_t>(sizeof(lExecErrno)) && lExecErrno != 0) {
        return {-1, lExecErrno};
    }
    return {lStatus, 0};
}

int FUNC_ExecArgvPolled(char *const *papszArgv, unsigned int ulPollMs, const std::function<void()> &fnPoll)
{
    if (ToolsStopped(papszArgv)) {
        return -1;
    }
    pid_t pid = StartProgram(papszArgv);
    if (pid < 0) {
        UPDATE_Log("Failed to vfork %s\n", strerror(errno));
        return -1;
    }
    const size_t ulSlot = NoteTool(pid);
    int lRet = -1;
    for (;;) {
        int lStatus = 0;
        pid_t lWaited = waitpid(pid, &lStatus, WNOHANG | WUNTRACED | WCONTINUED);
        if (lWaited == 0) {
            if (fnPoll) {
                fnPoll();
            }
            MACHINE_SleepMs(ulPollMs);
            continue;
        }
        if (lWaited < 0 && errno == EINTR) {
            continue;
        }
        if (lWaited != pid) {
            // ECHILD: FUNC_StopTools has ended and reaped it.
            UPDATE_Log("%d stopped\n", static_cast<int>(pid));
            break;
        }
        if (ProgramEnded(pid, lStatus, &lRet)) {
            break;
        }
    }
    ForgetTool(ulSlot);
    if (fnPoll) {
        fnPoll();
    }
    return lRet;
}

void FUNC_StopTools(void)
{
    g_bToolsStopped.store(true);
    for (std::atomic<pid_t> &stSlot : g_aToolPids) {
        pid_t lPid = stSlot.load();
        if (lPid > 0) {
            StopTool(lPid);
        }
    }
}

FILE *MACHINE_OpenCommand(const char *pszCmd)
{
    return popen(pszCmd, "r");
}

int MACHINE_CloseCommand(FILE *pstPipe)
{
    const int lStatus = pclose(pstPipe);
    if (lStatus == -1) {
        return -1;
    }
    if (WIFEXITED(lStatus)) {
        return WEXITSTATUS(lStatus);
    }
    return WIFSIGNALED(lStatus) ? WTERMSIG(lStatus) : -1;
}

FILE *MACHINE_OpenBoardFile(const char *pszPath)
{
    return fopen(pszPath, "r");
}

int MACHINE_SelfPath(char *pszBuf, size_t ulSize)
{
    if (pszBuf == nullptr || ulSize == 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t lLen = readlink(DEVICE_SELF_EXE, pszBuf, ulSize);
    if (lLen < 0) {
        return -1;
    }
    if (static_cast<size_t>(lLen) >= ulSize) {
        errno = ENAMETOOLONG;
        return -1;
    }
    pszBuf[lLen] = '\0';
    return 0;
}
