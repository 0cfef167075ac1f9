// SPDX-License-Identifier: Apache-2.0
// Process runners: one through the shell, three without it, and the reader of a
// command's first output line. Every caller treats 0 as success and anything else as
// failure. FUNC_System, FUNC_ExecArgv and FUNC_RunArgv belong to the machine seam
// (base/machine.h): the product links their real forms, host tests the recording ones,
// which note the command and start nothing; FUNC_FirstLine reads through the seam's
// MACHINE_OpenCommand.
#ifndef BASE_FUNC_EXEC_H
#define BASE_FUNC_EXEC_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Limits of FUNC_ExecCmd: a command holds at most 511 characters and at most 30 words
// of at most 63 characters each.
#define FUNC_CMD_SIZE 512
#define FUNC_ARG_SLOTS 31
#define FUNC_ARG_SIZE 64

// Runs pszCmd with "/bin/sh -c". SIGINT and SIGQUIT are ignored and SIGCHLD is blocked
// in the caller for the duration; the child gets the caller's own signal state back.
// Returns the shell's exit status (0..255; 127 when the shell cannot be started), the
// signal number when the shell was killed by a signal, and -1 for a null command, when
// no child can be created or when waiting fails.
int FUNC_System(const char *pszCmd);

// FUNC_System's run of pszCmd while the file pszWatched is watched: once it holds more
// than ullBound bytes, the command (the shell and all it started, one process group) is
// killed and waited for, and the result is FUNC_STOPPED_AT_BOUND. Otherwise the results
// are FUNC_System's. For a client that fetches into a file of the updater's choosing.
constexpr int FUNC_STOPPED_AT_BOUND = -2;
int FUNC_SystemBounded(const char *pszCmd, const char *pszWatched, uint64_t ullBound);

// Runs the program named by papszArgv[0] (a full path; PATH is not searched) with the
// null-terminated vector papszArgv. Stops and continuations of the child are logged and
// waited through. Returns the exit status, 1 when the program cannot be started, and -1
// when no child can be created, waiting fails or the program was killed by a signal.
int FUNC_ExecArgv(char *const *papszArgv);

// What FUNC_RunArgv tells of a program run.
struct FUNC_RUN_S {
    int lStatus;     // as FUNC_ExecArgv returns it, but -1 when the program was not started
    int lExecErrno;  // 0 when the program was started; otherwise the error its exec failed with
};

// Runs papszArgv as FUNC_ExecArgv does, and tells a program that was never started (its
// exec failed: ENOEXEC for a file the kernel cannot load, EACCES, ENOENT for a missing
// program or interpreter) apart from one that ran and exited with a status of its own.
// The exec error travels from the child on a close-on-exec pipe; no shell is involved,
// so a file the kernel refuses is never read as a script. The program it starts (the
// package's updater, which writes the flash) counts among the flash tools below:
// FUNC_StopTools stops it and waits for it, and once they are stopped it is not started
// (lStatus -1, lExecErrno 0).
FUNC_RUN_S FUNC_RunArgv(char *const *papszArgv);

// Splits pszCmd at runs of blanks and tabs into words and runs them with FUNC_ExecArgv.
// Returns -1 when the command or a word is over the limits above (or the command is
// null), the error number when the word block cannot be allocated, and otherwise the
// result of FUNC_ExecArgv.
int FUNC_ExecCmd(const char *pszCmd);

// Whether svWord reaches the program of FUNC_ExecCmd as exactly one word of its own: not
// empty, no blank or tab, under FUNC_ARG_SIZE characters.
bool FUNC_IsOneWord(std::string_view svWord);

// What FUNC_FirstLine found.
enum class FUNC_LINE_E {
    READ,         // a line (possibly empty, for an empty line)
    NO_LINE,      // the command started but printed nothing
    NOT_STARTED,  // the command (its pipe) could not be started
};

// The flash tools: programs the updater waits for while they write flash, and that must
// not outlive it. FUNC_ExecArgvPolled runs papszArgv as FUNC_ExecArgv does (same results)
// and calls fnPoll every ulPollMs milliseconds while it runs and once when it has ended;
// FUNC_ExecCmdPolled splits pszCmd as FUNC_ExecCmd does. Once FUNC_StopTools has run,
// both refuse to start anything (-1). Operations of the machine seam.
int FUNC_ExecArgvPolled(char *const *papszArgv, unsigned int ulPollMs, const std::function<void()> &fnPoll);
int FUNC_ExecCmdPolled(const char *pszCmd, unsigned int ulPollMs, const std::function<void()> &fnPoll);

// Stops the flash tools that run now (SIGTERM and SIGCONT to each, then waits until it
// has ended) and refuses every later start. Async-signal-safe: a signal handler may call it.
void FUNC_StopTools(void);

// Runs pszCmd through the shell and reads the first line of what it prints: at most
// ulMaxChars characters of it (a longer line is cut), up to an embedded NUL, without the
// line end, into *pstrLine (empty unless READ). A null command is NOT_STARTED.
FUNC_LINE_E FUNC_FirstLine(const char *pszCmd, size_t ulMaxChars, std::string *pstrLine);

// FUNC_FirstLine for the callers that need not know why no line came: true with the
// line, false (with *pstrLine empty) when the command cannot be started or prints nothing.
bool FUNC_ReadFirstLine(const char *pszCmd, size_t ulMaxChars, std::string *pstrLine);

#endif
