// SPDX-License-Identifier: Apache-2.0
// The commands of update-pkg; each takes the words after its name and returns the exit
// status (pkg_cli.h).
#ifndef TOOLS_PKG_COMMANDS_H
#define TOOLS_PKG_COMMANDS_H

int PKG_CmdCreate(int argc, char **argv);
int PKG_CmdSign(int argc, char **argv);
int PKG_CmdPubkey(int argc, char **argv);
int PKG_CmdInfo(int argc, char **argv);
int PKG_CmdExtract(int argc, char **argv);
int PKG_CmdRoles(int argc, char **argv);

#endif
