// The update supervisor: the run of one update request, its watch loop and the reboot.
#ifndef FRONTEND_SUPERVISOR_H
#define FRONTEND_SUPERVISOR_H

#include "base/update_request.h"

// Runs an update request (UpdateType not 0) and returns the result that becomes the
// exit status. The request stays owned by the caller.
int UPDATE_RunSupervisor(int argc, char **argv, UPDATE_REQUEST_S *pstReq);

// Reboots the device and returns.
void UPDATE_Reboot(void);

#endif
