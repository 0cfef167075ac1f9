// SPDX-License-Identifier: Apache-2.0
// The machine seam: every operation on the machine that a host test must neither wait
// for nor let happen (sleeping, the clock, sync, the signal that reboots the device,
// the board's reset file, replacing the process image, locking the process in memory),
// every program the updater starts (the shell and argument-vector runners of
// base/func_exec.h, and commands whose output it reads) and the reads of the board's own
// files.
//
// The product links the real operations (base/machine/, target update_machine); host
// tests link the recording ones (tests/unit/support, target update_machine_record),
// which note each call with its arguments, let time pass at once, start nothing and
// answer command outputs and board files from the test's fixtures. The choice is made
// when a program is linked; the product has no switch for it.
#ifndef BASE_MACHINE_H
#define BASE_MACHINE_H

#include <cstdio>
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
// The path of the running program as the kernel names it (readlink of DEVICE_SELF_EXE)
// into pszBuf of ulSize bytes, terminated. 0, or -1 with errno set (ENAMETOOLONG when the
// path does not fit).
int MACHINE_SelfPath(char *pszBuf, size_t ulSize);

// Starts pszCmd with the shell and returns a stream of what it prints (popen(pszCmd,
// "r")), or null when it cannot be started. Close it with MACHINE_CloseCommand (the
// UniquePipe holder of base/raii.h does).
FILE *MACHINE_OpenCommand(const char *pszCmd);
// Closes the stream and waits for the command (pclose). Returns its exit status, the
// signal number when it was killed by one, or -1 when it cannot be waited for.
int MACHINE_CloseCommand(FILE *pstPipe);

// Opens one of the board's own files for reading (kernel files such as DEVICE_MTD_FILE
// and DEVICE_MOUNTS_FILE, the installed version file): fopen(pszPath, "r"), null with
// errno set when it cannot be opened. Close it with fclose (UniqueFile).
FILE *MACHINE_OpenBoardFile(const char *pszPath);

// The runners of base/func_exec.h, FUNC_System, FUNC_SystemBounded, FUNC_ExecArgv and
// FUNC_RunArgv, are operations of this seam as well: their real forms are in
// base/machine/process_real.cpp, with those
// of the commands' output, the board files and the program's own path.

#endif
