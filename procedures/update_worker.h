// SPDX-License-Identifier: Apache-2.0
// The package update worker: the body of the one worker thread the supervisor starts
// for a package update. Its outcome reaches the watch loop through the shared progress
// state: 99 and 100 on success, the done flag in check mode, UPDATE_ReportFail on
// failure.
#ifndef PROCEDURES_UPDATE_WORKER_H
#define PROCEDURES_UPDATE_WORKER_H

#include "base/update_request.h"

// The record of a successful full update.
constexpr const char UPDATE_RECORD_FILE[] = "/var/runtime/log/update_record.log";

// Runs the package update of the request. The result is not read by anybody. The
// request stays valid for as long as the worker runs.
int UPDATE_LoadUpdate(UPDATE_REQUEST_S *pstReq);

// Copies the system tools, the C library and the dynamic loader to "/var/cmdtmp" and
// bind-mounts the copies over the originals, so that they stay readable while the
// flash under them is rewritten. 0, or -1 when the dynamic loader is not found.
int UPDATE_PrepareCmdTmp(void);

// Stops the application processes ("killall daemon core"), waits a second and notes
// that they are stopped.
void UPDATE_KillDaemon(void);

// Whether UPDATE_KillDaemon ran in this process.
bool UPDATE_DaemonKilled(void);

#endif
