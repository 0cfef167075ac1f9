// SPDX-License-Identifier: Apache-2.0
// The command line of the update applet: parsing into the request, request checks,
// derived file paths and the start lines.
#ifndef FRONTEND_REQUEST_H
#define FRONTEND_REQUEST_H

#include "base/update_request.h"

#include <string_view>

// Parses argv (argv[0] is the program name) into *pstReq. Unrecognised arguments are
// collected in pszUnknownArgs (UPDATE_UNKNOWN_ARGS_SIZE bytes), each followed by one
// blank. Returns 0, or -1 when the argument count does not fit the first argument or an
// argument was not recognised.
int UPDATE_ParseArgs(int argc, char **argv, UPDATE_REQUEST_S *pstReq, char *pszUnknownArgs);

// Whether svWord means something to the parser: an option (those without effect, "0"
// and "1", aside) or a type word.
bool UPDATE_IsRequestWord(std::string_view svWord);

// 0 when the request can be served, -1 otherwise.
int UPDATE_CheckRequest(const UPDATE_REQUEST_S *pstReq);

// 0 when pszAddr has the shape of a dotted IPv4 address, -1 otherwise.
int FUNC_CheckIpAddr(const char *pszAddr);

// The two start lines of an update; the password is masked.
void UPDATE_LogParams(int argc, char **argv, const UPDATE_REQUEST_S *pstReq);

#endif
