// The update supervisor: shared progress state, the run of one update request, reboot.
#ifndef FRONTEND_SUPERVISOR_H
#define FRONTEND_SUPERVISOR_H

#include "frontend/request.h"

#include <cstdint>

// Progress shared between the worker and the watch loop; guarded by one mutex once the
// worker exists.
struct UPDATE_STATUS_S {
    int32_t lErrCode;  // 0 while no failure was reported, else the reported code
    int32_t lRate;     // progress in percent as last published
    int32_t lDone;     // 1 when the worker finished successfully
};

extern UPDATE_STATUS_S g_stUpdateStatus;

// Clears the progress state. Called at start, while the process has a single thread.
void UPDATE_ClearStatus(void);

// Runs an update request (UpdateType not 0) and returns the result that becomes the
// exit status. The request stays owned by the caller.
int UPDATE_RunSupervisor(int argc, char **argv, UPDATE_REQUEST_S *pstReq);

// Reboots the device and returns.
void UPDATE_Reboot(void);

#endif
