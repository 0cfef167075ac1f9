// SPDX-License-Identifier: Apache-2.0
// The progress state shared by the worker, the progress publisher and the watch loop.
//
// One process-wide record under one mutex. The record is private to update_status.cpp:
// UPDATE_ClearStatus (at start, one thread) and UPDATE_SetStatus write it, and the watch
// loop reads it through UPDATE_GetStatus. The mutex is ready from program start, so
// progress can be published before any worker exists.
#ifndef BASE_UPDATE_STATUS_H
#define BASE_UPDATE_STATUS_H

#include <cstdint>

struct UPDATE_STATUS_S {
    int32_t lErrCode;  // 0 while no failure was reported, else the reported code
    int32_t lRate;     // progress in percent as last published
    int32_t lDone;     // 1 when the worker finished successfully
};

// Clears the state. Called by UPDATE_Main at start, while the process has one thread.
void UPDATE_ClearStatus(void);

// Makes the mutex ready for the worker. 0, or -1 when it cannot be.
int UPDATE_InitStatusLock(void);

// Under the mutex: stores lErrCode when it is not 0, otherwise lRate and lDone.
void UPDATE_SetStatus(int32_t lErrCode, int32_t lRate, int32_t lDone);

// A copy of the state taken under the mutex (the watch loop's one read).
UPDATE_STATUS_S UPDATE_GetStatus(void);

// Whether the worker thread was started. Noted by the supervisor just before it starts
// the worker (and withdrawn if the start fails, while the process still has one thread).
// Once set, the log stream stays open and the request record stays allocated until the
// process exits, because a worker may outlive the watch loop.
void UPDATE_NoteWorkerStarted(bool bStarted);
bool UPDATE_WorkerStarted(void);

// Whether the package's updater started by a hand-over is running (noted around its
// launch). Its progress reaches this process only through the rate file it writes.
void UPDATE_NoteHandOverRunning(bool bRunning);
bool UPDATE_HandOverRunning(void);

// The same mutex around a change of another record that belongs with the progress state
// (the HTTP download's progress report). Never publish progress while holding it: the
// setter above takes it again.
void UPDATE_LockStatus(void);
void UPDATE_UnlockStatus(void);

#endif
