#include "frontend/handover.h"

#include "base/update_log.h"

#undef UPDATE_LOG_SOURCE
#define UPDATE_LOG_SOURCE "update_comm"

// Placeholder until the hand-over is written: does nothing and fails.
int UPDATE_HandOverArgs(UPDATE_REQUEST_S *pstReq, const char *pszUnknownArgs)
{
    (void)pstReq;
    (void)pszUnknownArgs;
    return -1;
}
