// The machine seam: the few operations on the machine that a host test must neither
// wait for nor let happen (sleeping, the clock, sync, the signal that reboots the
// device, the board's reset file, replacing the process image, locking the process in
// memory).
//
// The product links the real operations (base/machine/machine_real.cpp, target
// update_machine); host tests link the recording ones (tests/unit/support, target
// update_machine_record), which note each call and let time pass at once. The choice
// is made when a program is linked; the product has no switch for it.
#ifndef BASE_MACHINE_H
#define BASE_MACHINE_H

#include <ctime>

// Sleeps for whole seconds, and for milliseconds.
void MACHINE_Sleep(unsigned int ulSeconds);
void MACHINE_SleepMs(unsigned int ulMilliseconds);

// Seconds since the epoch.
time_t MACHINE_Time(void);

// Flushes all file systems (sync).
void MACHINE_Sync(void);

// Sends lSignal to process 1 (init); returns what kill() returns.
int MACHINE_SignalInit(int lSignal);

// Writes the text to the board's reset file (DEVICE_RESET_FILE). Returns 0, or -1 when
// the file cannot be opened or written.
int MACHINE_WriteResetFile(const char *pszText);

// Replaces the process image with pszPath and the argument vector (execv). Returns only
// on failure, with -1 and errno set.
int MACHINE_ExecImage(const char *pszPath, char *const *papszArgv);

// Locks every page of the process in memory, those mapped now and those mapped later
// (mlockall with MCL_CURRENT and MCL_FUTURE). Returns 0, or -1 with errno set.
int MACHINE_LockMemory(void);

#endif
