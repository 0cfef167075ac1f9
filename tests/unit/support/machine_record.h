// SPDX-License-Identifier: Apache-2.0
// The recording machine of the host tests (see base/machine.h): every call is noted in
// order with its arguments and nothing reaches the machine. Sleeps advance a simulated
// clock instead of waiting; commands are not started but answered by the test (status 0
// and no output unless it chooses otherwise); board files are answered from fixtures.
#ifndef TESTS_UNIT_SUPPORT_MACHINE_RECORD_H
#define TESTS_UNIT_SUPPORT_MACHINE_RECORD_H

#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct MACHINE_CALL_S {
    // "sleep", "sleep_ms", "sync", "signal_init", "reset_file", "exec", "lock_memory", "self_path", and for programs
    // and files: "system" (FUNC_System, and FUNC_SystemBounded, which adds "stopped" when
    // the answer left the watched file past its bound), "argv" (FUNC_ExecArgv, FUNC_RunArgv
    // and FUNC_ExecArgvPolled, whose poll runs once, then "sleep_ms", then once more),
    // "stop_tools" (FUNC_StopTools; later polled starts are noted as "tool_refused" and
    // give -1), "command"
    // (MACHINE_OpenCommand), "board_file" (MACHINE_OpenBoardFile)
    std::string strOp;
    // seconds, milliseconds, signal number, text, the exec path, the command line, the
    // argument vector's words joined by single blanks, or the file's path
    std::string strArg;
    time_t ulAt;                       // simulated clock when the call was made
    std::vector<std::string> vecArgv;  // "argv" and "exec": the argument vector
};

// What a recorded program does in answer to its call.
struct MACHINE_ANSWER_S {
    int lStatus = 0;        // what FUNC_System, FUNC_ExecArgv and MACHINE_CloseCommand return
    std::string strOutput;  // what a command opened with MACHINE_OpenCommand prints
    bool bStarts = true;    // false: MACHINE_OpenCommand fails (null)
    int lExecErrno = 0;     // not 0: a vector's program is not started, its exec failing with this
                            // (FUNC_RunArgv tells so, FUNC_ExecArgv returns 1)
};
using MACHINE_ANSWER_FN = std::function<MACHINE_ANSWER_S(const MACHINE_CALL_S &)>;

// The answer to every "system", "argv" and "command" call from now on (called outside
// the record's lock, from the thread that runs the program). Without one, every program
// succeeds and prints nothing.
void MACHINE_SetCommandAnswer(MACHINE_ANSWER_FN fnAnswer);

// An answer from a table: each command line or joined argument vector (the call's
// strArg) named in it gets its answer there, every other call the default one.
MACHINE_ANSWER_FN MACHINE_AnswerFrom(std::vector<std::pair<std::string, MACHINE_ANSWER_S>> vecTable);

// An answer that really runs the call on the host (the shell line, the argument vector
// or the command with its output). Only for tests of code whose commands are harmless
// and named by the test itself (a printf, a cat of a fixture, a script in a temporary
// directory): never for a procedure that stops processes, mounts or writes flash.
MACHINE_ANSWER_S MACHINE_RunOnHost(const MACHINE_CALL_S &stCall);

// Board files: the text MACHINE_OpenBoardFile reads for pszPath, or that it cannot be
// opened (ENOENT). A path the test names neither way is opened read-only on the host
// (the tests' own temporary files).
void MACHINE_SetBoardFile(const std::string &strPath, const std::string &strText);
void MACHINE_SetBoardFileMissing(const std::string &strPath);

// The path MACHINE_SelfPath gives from now on ("self_path" in the record); without one,
// the test program's own.
void MACHINE_SetSelfPath(const std::string &strPath);

// The recorded calls of the kinds in vecOps (every kind when empty), each as "op arg".
std::vector<std::string> MACHINE_RecordedLines(const std::vector<std::string> &vecOps = {});

// Everything recorded since the last reset, in call order.
std::vector<MACHINE_CALL_S> MACHINE_RecordedCalls(void);

// Forgets the calls, the answer and the board files, sets the simulated clock and the
// results the next calls give.
void MACHINE_ResetRecord(time_t ulNow = 1700000000);

// Result of MACHINE_WriteResetFile (default 0: written) and of MACHINE_ExecImage
// (always -1 with errno set to this value; default ENOENT).
void MACHINE_SetResetFileResult(int lResult);
void MACHINE_SetExecErrno(int lErrno);

// Called after each recorded sleep (either kind), outside the record's lock; lets a test
// act "while" the code under test waits, for example publish progress.
void MACHINE_SetSleepHook(std::function<void(const MACHINE_CALL_S &)> fnHook);

#endif
