// SPDX-License-Identifier: Apache-2.0
// The update supervisor: the run of one update request. It makes sure the program runs
// from memory and only once, opens the log, checks the request, runs the single-image
// update in this thread or starts the package update worker and watches it, reports
// what was updated and reboots the device unless told otherwise.
#ifndef FRONTEND_SUPERVISOR_H
#define FRONTEND_SUPERVISOR_H

#include "base/update_request.h"
#include "procedures/update_clean.h"

// A procedure the supervisor runs on the request: the package update worker (in its own
// thread) or the single-image update (in the calling thread).
typedef int (*UPDATE_PROC_FN)(UPDATE_REQUEST_S *pstReq);

// Runs an update request (UpdateType not 0) with the package update worker
// UPDATE_LoadUpdate and the single-image update UPDATE_LoadImage, and returns the result
// that becomes the exit status. The request stays owned by the caller, who must not
// free it once a worker thread was started (UPDATE_WorkerStarted).
int UPDATE_RunSupervisor(int argc, char **argv, UPDATE_REQUEST_S *pstReq);

// The same sequence with the worker and the single-image procedure given.
int UPDATE_Supervise(int argc, char **argv, UPDATE_REQUEST_S *pstReq, UPDATE_PROC_FN pfnLoadUpdate,
                     UPDATE_PROC_FN pfnLoadImage);

// Opens the run's log: a log stream already open is closed, "/var/log/update.log"
// opened for appending; when it cannot be, "Open log file %s failed\n" goes to standard
// output and the run goes on without a log. The supervisor and the hand-over of
// unrecognised arguments open it so.
void UPDATE_OpenRunLog(void);

// Polls the shared progress state once a second. Returns 0 when the worker finished
// (done flag, or progress above 99), the worker's error code, or -10 when progress did
// not increase for more than 600 polls.
int UPDATE_Watch(void);

// Starts one detached thread running pfnWorker(pstReq). 0, or -1.
int UPDATE_StartWorker(UPDATE_PROC_FN pfnWorker, UPDATE_REQUEST_S *pstReq);

// Number of running processes named pszName (pidof), or -1 when it cannot tell. The
// name reaches pidof as one argument.
int FUNC_CountPid(const char *pszName);

// The finished-steps report ("update all success!\n" or one line per updated kind);
// nothing when the package's own updater ran the update (hand-over bit).
void UPDATE_ReportResult(const UPDATE_REQUEST_S *pstReq);

// Reboots the device: SIGTERM to process 1 after 6, 2 and 1 seconds (sync before each),
// then "r" to the board's reset file when it exists. Returns.
void UPDATE_Reboot(void);

// UPDATE_CleanPackage and UPDATE_CleanTmp: procedures/update_clean.h (the worker and
// the install procedure remove the temporary files too).

// Ends the process with lResult as its exit status, standard output and the log
// flushed. Once a worker thread was started it ends at once (_exit), without exit
// handlers or static destructors, since the worker may still be running and use what
// they would destroy.
[[noreturn]] void UPDATE_ExitProcess(int lResult);

#endif
