// SPDX-License-Identifier: Apache-2.0
// Signing through a command of the user's (--sign-command, --ec-sign-command): the key
// stays in a hardware token or a key service, and the tool hands the command the digest
// and takes back the signature.
#ifndef TOOLS_PKG_SIGN_COMMAND_H
#define TOOLS_PKG_SIGN_COMMAND_H

#include <cstddef>
#include <vector>

// Runs pszCmd through "/bin/sh -c" with the ulInput bytes of pucInput on its standard
// input and its standard output read into *pvecOut (at most ulMax bytes); its standard
// error and the terminal are the tool's, so it may ask for a PIN. 0, or
// PKG_EXIT_BAD_INPUT after one line naming pszOption (never the command, which may hold
// a PIN): the command cannot be started, fails, is killed, prints nothing or more than
// ulMax bytes.
int PKG_RunSignCommand(const char *pszOption, const char *pszCmd, const unsigned char *pucInput, size_t ulInput,
                       size_t ulMax, std::vector<unsigned char> *pvecOut);

#endif
