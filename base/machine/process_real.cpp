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
#include <sys/wait.h>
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

// Starts "/bin/sh -c pszCmd" and waits for it. Returns the wait status, or -1 when no
// child was created or the wait failed (errno tells why).
int RunShell(const char *pszCmd, const SIGNAL_STATE_S *pstSaved)
{
    char *const apszArgv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(pszCmd),
                              nullptr};
    pid_t pid = vfork();
    if (pid == 0) {
        // Only async-signal-safe calls here: the child borrows the parent's memory.
        RestoreSignals(pstSaved);
        execv(DEVICE_SHELL, apszArgv);
        _exit(127);
    }
    if (pid < 0) {
        return -1;
    }
    int lStatus = 0;
    pid_t lWaited;
    do {
        lWaited = waitpid(pid, &lStatus, 0);
    } while (lWaited < 0 && errno == EINTR);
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
// when vfork failed. Nothing in this frame changes after vfork returns.
pid_t VforkProgram(const char *pszPath, char *const *papszVector, const UPDATE_LOG_NOTE_S *pstNote)
{
    pid_t pid = vfork();
    if (pid == 0) {
        // Only async-signal-safe calls here: the child borrows the parent's memory and
        // must leave its stdio buffers and locks alone.
        execv(pszPath, papszVector);
        char szError[128];
        const char *pszError = ErrorText(strerror_r(errno, szError, sizeof(szError)), szError);
        UPDATE_LogNote(pstNote, "Failed to exe cmd ", pszError != nullptr ? pszError : "Unknown error", "\n");
        _exit(1);
    }
    return pid;
}

// Starts the program of papszArgv. Returns the child id, or -1 when vfork failed.
pid_t StartProgram(char *const *papszArgv)
{
    static char *const s_apszNoArgs[] = {nullptr};
    char *const *papszVector = papszArgv != nullptr ? papszArgv : s_apszNoArgs;
    const char *pszPath = papszVector[0] != nullptr ? papszVector[0] : "";
    UPDATE_LOG_NOTE_S stNote;
    UPDATE_LogPrepareNote(&stNote);
    return VforkProgram(pszPath, papszVector, &stNote);
}
}

int FUNC_System(const char *pszCmd)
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

    int lStatus = RunShell(pszCmd, &stSaved);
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

int FUNC_ExecArgv(char *const *papszArgv)
{
    pid_t pid = StartProgram(papszArgv);
    if (pid < 0) {
        UPDATE_Log("Failed to vfork %s\n", strerror(errno));
        return -1;
    }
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
        if (WIFSIGNALED(lStatus)) {
            UPDATE_Log("%d killed by signal %d\n", static_cast<int>(pid), WTERMSIG(lStatus));
            return -1;
        }
        if (WIFSTOPPED(lStatus)) {
            UPDATE_Log("%d stopped by signal %d\n", static_cast<int>(pid), WSTOPSIG(lStatus));
            continue;
        }
        if (WIFCONTINUED(lStatus)) {
            UPDATE_Log("%d continued by signal\n", static_cast<int>(pid));
            continue;
        }
        if (WIFEXITED(lStatus)) {
            return WEXITSTATUS(lStatus);
        }
    }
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
}  // namespace

int FUNC_ExecArgvPolled(char *const *papszArgv, unsigned int ulPollMs, const std::function<void()> &fnPoll)
{
    if (g_bToolsStopped.load()) {
        UPDATE_Log("Flash tools stopped: %s not started\n",
                   papszArgv != nullptr && papszArgv[0] != nullptr ? papszArgv[0] : "");
        return -1;
    }
    pid_t pid = StartProgram(papszArgv);
    if (pid < 0) {
        UPDATE_Log("Failed to vfork %s\n", strerror(errno));
        return -1;
    }
    size_t ulSlot = TOOL_SLOTS;
    for (size_t i = 0; i < TOOL_SLOTS && ulSlot == TOOL_SLOTS; i++) {
        pid_t lFree = 0;
        if (g_aToolPids[i].compare_exchange_strong(lFree, pid)) {
            ulSlot = i;
        }
    }
    // Stopped while it started: it goes at once.
    if (g_bToolsStopped.load()) {
        StopTool(pid);
    }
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
        if (WIFSIGNALED(lStatus)) {
            UPDATE_Log("%d killed by signal %d\n", static_cast<int>(pid), WTERMSIG(lStatus));
            break;
        }
        if (WIFSTOPPED(lStatus)) {
            UPDATE_Log("%d stopped by signal %d\n", static_cast<int>(pid), WSTOPSIG(lStatus));
            continue;
        }
        if (WIFCONTINUED(lStatus)) {
            UPDATE_Log("%d continued by signal\n", static_cast<int>(pid));
            continue;
        }
        if (WIFEXITED(lStatus)) {
            lRet = WEXITSTATUS(lStatus);
            break;
        }
    }
    if (ulSlot < TOOL_SLOTS) {
        g_aToolPids[ulSlot].store(0);
    }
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
    return pclose(pstPipe);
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
