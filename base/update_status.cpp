// SPDX-License-Identifier: Apache-2.0
#include "base/update_status.h"

#include <atomic>
#include <pthread.h>

namespace {

// Constant-initialised, so both are usable before any code runs and are never destroyed.
pthread_mutex_t g_stStatusLock = PTHREAD_MUTEX_INITIALIZER;
UPDATE_STATUS_S g_stUpdateStatus = {0, 0, 0};
std::atomic<bool> g_bWorkerStarted{false};  // trivially destructible, constant-initialised
std::atomic<bool> g_bHandOverRunning{false};

}  // namespace

void UPDATE_ClearStatus(void)
{
    pthread_mutex_lock(&g_stStatusLock);
    g_stUpdateStatus = UPDATE_STATUS_S{0, 0, 0};
    pthread_mutex_unlock(&g_stStatusLock);
}

int UPDATE_InitStatusLock(void)
{
    // The mutex is statically initialised; nothing can fail here.
    return 0;
}

void UPDATE_SetStatus(int32_t lErrCode, int32_t lRate, int32_t lDone)
{
    pthread_mutex_lock(&g_stStatusLock);
    // A failure leaves rate and done untouched, and later progress does not clear the code: (0,
    // 40, 0), then (-6, 90, 1), then (0, 50, 0) ends as code -6, rate 50, done 0. A later failure
    // replaces an earlier one.
    if (lErrCode != 0) {
        g_stUpdateStatus.lErrCode = lErrCode;
    } else {
        g_stUpdateStatus.lRate = lRate;
        g_stUpdateStatus.lDone = lDone;
    }
    pthread_mutex_unlock(&g_stStatusLock);
}

UPDATE_STATUS_S UPDATE_GetStatus(void)
{
    pthread_mutex_lock(&g_stStatusLock);
    UPDATE_STATUS_S stCopy = g_stUpdateStatus;
    pthread_mutex_unlock(&g_stStatusLock);
    return stCopy;
}

void UPDATE_NoteWorkerStarted(bool bStarted)
{
    g_bWorkerStarted.store(bStarted);
}

// Reads an atomic instead of the locked record, so the log functions can ask this even while the
// caller holds the status mutex.
bool UPDATE_WorkerStarted(void)
{
    return g_bWorkerStarted.load();
}

void UPDATE_NoteHandOverRunning(bool bRunning)
{
    g_bHandOverRunning.store(bRunning);
}

bool UPDATE_HandOverRunning(void)
{
    return g_bHandOverRunning.load();
}

// The mutex is not recursive: UPDATE_GetStatus and UPDATE_ClearStatus also block if called before
// the matching unlock.
void UPDATE_LockStatus(void)
{
    pthread_mutex_lock(&g_stStatusLock);
}

void UPDATE_UnlockStatus(void)
{
    pthread_mutex_unlock(&g_stStatusLock);
}
