// The package update worker: the body of the one worker thread the supervisor starts
// for a package update. Its outcome reaches the watch loop through the shared progress
// state: 99 and 100 on success, the done flag in check mode, UPDATE_ReportFail on
// failure.
#ifndef PROCEDURES_UPDATE_WORKER_H
#define PROCEDURES_UPDATE_WORKER_H

#include "base/update_request.h"

// Runs the package update of the request. The result is not read by anybody. The
// request stays valid for as long as the worker runs.
int UPDATE_LoadUpdate(UPDATE_REQUEST_S *pstReq);

#endif
