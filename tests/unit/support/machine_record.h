// The recording machine of the host tests (see base/machine.h): every call is noted in
// order with its arguments and nothing reaches the machine. Sleeps advance a simulated
// clock instead of waiting.
#ifndef TESTS_UNIT_SUPPORT_MACHINE_RECORD_H
#define TESTS_UNIT_SUPPORT_MACHINE_RECORD_H

#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct MACHINE_CALL_S {
    std::string strOp;   // "sleep", "sleep_ms", "sync", "signal_init", "reset_file", "exec", "lock_memory"
    std::string strArg;  // seconds, milliseconds, signal number, text, or the exec path
    time_t ulAt;         // simulated clock when the call was made
};

// Everything recorded since the last reset, in call order.
std::vector<MACHINE_CALL_S> MACHINE_RecordedCalls(void);

// Forgets the calls, sets the simulated clock and the results the next calls give.
void MACHINE_ResetRecord(time_t ulNow = 1700000000);

// Result of MACHINE_WriteResetFile (default 0: written) and of MACHINE_ExecImage
// (always -1 with errno set to this value; default ENOENT).
void MACHINE_SetResetFileResult(int lResult);
void MACHINE_SetExecErrno(int lErrno);

// Called after each recorded sleep (either kind), outside the record's lock; lets a test
// act "while" the code under test waits, for example publish progress.
void MACHINE_SetSleepHook(std::function<void(const MACHINE_CALL_S &)> fnHook);

#endif
