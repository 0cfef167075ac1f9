// SPDX-License-Identifier: Apache-2.0
// The help texts of update-pkg: one summary of every command and one text a command,
// shown by "update-pkg --help" and "update-pkg COMMAND --help".
#ifndef TOOLS_PKG_HELP_H
#define TOOLS_PKG_HELP_H

#include <cstdio>

// Returned by a command that showed its help instead of running; the tool exits 0.
constexpr int PKG_HELP_SHOWN = -1;

// The summary of every command.
void PKG_ShowUsage(FILE *pst);
// The help of one command; false when there is no such command.
bool PKG_ShowCommandHelp(const char *pszCommand, FILE *pst);

#endif
