// SPDX-License-Identifier: Apache-2.0
// Self-relocation into RAM and the hand-over to the updater carried in a package.
#ifndef FRONTEND_HANDOVER_H
#define FRONTEND_HANDOVER_H

#include "base/update_request.h"

// Hands a request with unrecognised arguments (pszUnknownArgs, each followed by one
// blank) over to the package's updater. The run's log is opened first (as the
// supervisor opens it) and closed at the end. Refused with -1 before anything is
// fetched: a re-launched run ("-loop"), forwarded words the parser knows, and types no
// single word hands over (UPDATE_HandOverTypeWord). 0 when that updater ran and returned
// 0, else a nonzero code (-14 when it cannot be started). Before the launch this process
// is locked in memory with its libraries in RAM (not in check mode); once the updater
// ran, the reboot procedure runs as this request says, after "Update success. System
// reboot now..." or "Update failed. System reboot soon..." (the updater itself, a
// re-launched run, never reboots).
int UPDATE_HandOverArgs(UPDATE_REQUEST_S *pstReq, const char *pszUnknownArgs);

// The forwarded arguments reach the package's updater after the words of this request
// (directory, types, flags) and before "-loop". A forwarded word that the request parser
// knows (an option or a type word) would take one of those words as its value or change
// the source, the directory, the types or the flags there: it is refused with a message
// naming it, -1. 0 when every word is one the parser does not know.
int UPDATE_CheckForwardedArgs(const char *pszUnknownArgs);

#endif
