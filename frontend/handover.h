// Self-relocation into RAM and the hand-over to the updater carried in a package.
#ifndef FRONTEND_HANDOVER_H
#define FRONTEND_HANDOVER_H

#include "base/update_request.h"

// Hands a request with unrecognised arguments (pszUnknownArgs, each followed by one
// blank) over to the package's updater. 0 when that updater ran and returned 0, else a
// nonzero code.
int UPDATE_HandOverArgs(UPDATE_REQUEST_S *pstReq, const char *pszUnknownArgs);

#endif
