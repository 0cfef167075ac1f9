// SPDX-License-Identifier: Apache-2.0
#include "pkg_sign_command.h"

#include "base/block_io.h"
#include "base/raii.h"
#include "pkg_cli.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// A pipe whose ends are closed on exec (the child gets them as its 0 or 1 only).
struct Pipe {
    UniqueFd fdRead;
    UniqueFd fdWrite;
    bool Open()
    {
        int afd[2];
        if (pipe2(afd, O_CLOEXEC) != 0) {
            return false;
        }
        fdRead.reset(afd[0]);
        fdWrite.reset(afd[1]);
        return true;
    }
};

// Waits for the child; its wait status, or -1.
int WaitChild(pid_t pid)
{
    int lStatus = 0;
    while (waitpid(pid, &lStatus, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return lStatus;
}

}  // namespace

int PKG_RunSignCommand(const char *pszOption, const char *pszCmd, const unsigned char *pucInput, size_t ulInput,
                       size_t ulMax, std::vector<unsigned char> *pvecOut)
{
    pvecOut->clear();
    if (*pszCmd == '\0') {
        return PKG_Fail("%s: empty command", pszOption);
    }
    // The input is a digest, far less than a pipe holds: written whole before the
    // command starts, so a command that never reads it cannot stop the tool.
    Pipe stIn;
    Pipe stOut;
    if (!stIn.Open() || !stOut.Open()) {
        return PKG_Fail("%s: cannot make a pipe: %s", pszOption, strerror(errno));
    }
    if (UPDATE_WriteFull(stIn.fdWrite.get(), pucInput, ulInput) != 0 || stIn.fdWrite.reset() != 0) {
        return PKG_Fail("%s: cannot hand the digest to the command: %s", pszOption, strerror(errno));
    }
    posix_spawn_file_actions_t stActions;
    posix_spawn_file_actions_init(&stActions);
    posix_spawn_file_actions_adddup2(&stActions, stIn.fdRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&stActions, stOut.fdWrite.get(), STDOUT_FILENO);
    char szShell[] = "/bin/sh";
    char szDashC[] = "-c";
    char *apszArgv[] = {szShell, szDashC, const_cast<char *>(pszCmd), nullptr};
    pid_t pid = -1;
    int lSpawn = posix_spawn(&pid, szShell, &stActions, nullptr, apszArgv, environ);
    posix_spawn_file_actions_destroy(&stActions);
    stIn.fdRead.reset();
    stOut.fdWrite.reset();
    if (lSpawn != 0) {
        return PKG_Fail("%s: cannot start /bin/sh: %s", pszOption, strerror(lSpawn));
    }
    // Read to the end; a command that prints more than a signature is cut off (its
    // next write fails) rather than read without end.
    bool bTooLong = false;
    int lReadErrno = 0;
    unsigned char aucBuf[4096];
    for (;;) {
        ssize_t lRead = read(stOut.fdRead.get(), aucBuf, sizeof(aucBuf));
        if (lRead < 0 && errno == EINTR) {
            continue;
        }
        if (lRead < 0) {
            lReadErrno = errno;
        }
        if (lRead <= 0) {
            break;
        }
        if (pvecOut->size() + static_cast<size_t>(lRead) > ulMax) {
            bTooLong = true;
            break;
        }
        pvecOut->insert(pvecOut->end(), aucBuf, aucBuf + lRead);
    }
    stOut.fdRead.reset();
    int lStatus = WaitChild(pid);
    if (lStatus < 0) {
        return PKG_Fail("%s: cannot wait for the command: %s", pszOption, strerror(errno));
    }
    if (lReadErrno != 0) {
        return PKG_Fail("%s: cannot read what the command printed: %s", pszOption, strerror(lReadErrno));
    }
    if (bTooLong) {
        return PKG_Fail("%s: the command printed more than %zu bytes, not a signature; not signed", pszOption, ulMax);
    }
    if (WIFSIGNALED(lStatus)) {
        return PKG_Fail("%s: the command was killed by signal %d (%s); not signed", pszOption, WTERMSIG(lStatus),
                        strsignal(WTERMSIG(lStatus)));
    }
    if (!WIFEXITED(lStatus) || WEXITSTATUS(lStatus) != 0) {
        return PKG_Fail("%s: the command failed (exit status %d); not signed", pszOption,
                        WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1);
    }
    if (pvecOut->empty()) {
        return PKG_Fail("%s: the command printed nothing; not signed", pszOption);
    }
    return 0;
}
