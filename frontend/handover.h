// SPDX-License-Identifier: Apache-2.0
// Self-relocation into RAM and the hand-over to the updater carried in a package.
#ifndef FRONTEND_HANDOVER_H
#define FRONTEND_HANDOVER_H

#include "base/update_request.h"

// Hands a request with unrecognised arguments (pszUnknownArgs, each followed by one
// blank) over to the package's updater. 0 when that updater ran and returned 0, else a
// nonzero code. Once the updater ran, the reboot procedure runs as this request says
// (the updater itself, a re-launched run, never reboots).
int UPDATE_HandOverArgs(UPDATE_REQUEST_S *pstReq, const char *pszUnknownArgs);

// The forwarded arguments reach the package's updater after the words of this request
// (directory, types, flags) and before "-loop". A forwarded word that the request parser
// knows (an option or a type word) would take one of those words as its value or change
// the source, the directory, the types or the flags there: it is refused with a message
// naming it, -1. 0 when every word is one the parser does not know.
int UPDATE_CheckForwardedArgs(const char *pszUnknownArgs);

#endif
