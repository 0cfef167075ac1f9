// SPDX-License-Identifier: Apache-2.0
// Process runners: one through the shell, two without it, and the reader of a
// command's first output line. Every caller treats 0 as success and anything else as
// failure. FUNC_System and FUNC_ExecArgv belong to the machine seam (base/machine.h): the
// product links their real forms, host tests the recording ones, which note the command
// and start nothing; FUNC_ReadFirstLine reads through the seam's MACHINE_OpenCommand.
#ifndef BASE_FUNC_EXEC_H
#define BASE_FUNC_EXEC_H

#include <cstddef>
#include <functional>
#include <string>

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

// Runs the program named by papszArgv[0] (a full path; PATH is not searched) with the
// null-terminated vector papszArgv. Stops and continuations of the child are logged and
// waited through. Returns the exit status, 1 when the program cannot be started, and -1
// when no child can be created, waiting fails or the program was killed by a signal.
int FUNC_ExecArgv(char *const *papszArgv);

// Splits pszCmd at runs of blanks and tabs into words and runs them with FUNC_ExecArgv.
// Returns -1 when the command or a word is over the limits above (or the command is
// null), the error number when the word block cannot be allocated, and otherwise the
// result of FUNC_ExecArgv.
int FUNC_ExecCmd(const char *pszCmd);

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
// line end. True with the line in *pstrLine (possibly empty, for an empty line); false,
// with *pstrLine empty, when the command cannot be started or prints nothing.
bool FUNC_ReadFirstLine(const char *pszCmd, size_t ulMaxChars, std::string *pstrLine);

#endif
