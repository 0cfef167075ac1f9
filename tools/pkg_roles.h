// SPDX-License-Identifier: Apache-2.0
// The roles a board gives the entries of a package: which entry the updater writes to
// which flash slot, and the two entries that follow the program's at fixed distances
// (the package's own updater and the customization archive). Each role has one name
// without spaces, the same everywhere: on the command line (extract kernel, --image
// kernel=FILE), in the reports and as the file name of extract --all.
#ifndef TOOLS_PKG_ROLES_H
#define TOOLS_PKG_ROLES_H

#include "flash/board_profile.h"

#include <string>
#include <vector>

struct PKG_ROLE_S {
    const char *pszName;  // "kernel", "custom"
};

// One role of an entry on a board, with the partition the updater writes it to (null
// for the entries it does not write: the package's updater, the customization archive;
// and on a board without a partition table).
struct PKG_ENTRY_ROLE_S {
    unsigned int ulIndex;
    const PKG_ROLE_S *pstRole;
    const PARTITION_INFO_S *pstPart;
};

extern const PKG_ROLE_S PKG_ROLE_UPDATER;
extern const PKG_ROLE_S PKG_ROLE_CUSTOM;

// Every role the profile gives, in table order, with the entry index that carries it.
std::vector<PKG_ENTRY_ROLE_S> PKG_BoardRoles(const BOARD_PROFILE_S *pstProfile);
// The roles of one entry index.
std::vector<const PKG_ROLE_S *> PKG_RolesOf(const BOARD_PROFILE_S *pstProfile, unsigned int ulIndex);
// The entry index of a role given by its name; false when the board has no such role.
bool PKG_RoleIndex(const BOARD_PROFILE_S *pstProfile, const std::string &strName, unsigned int *pulIndex);
// The names of the board's roles, in table order: "bootloader, config, kernel, ...".
std::string PKG_RoleNames(const BOARD_PROFILE_S *pstProfile);
// The partition entry ulIndex is written to: the one of its first role that has a
// partition, or null when none of its roles has one.
const PARTITION_INFO_S *PKG_PartitionOf(const BOARD_PROFILE_S *pstProfile, unsigned int ulIndex);
// The entry index of the package's own updater on the board.
unsigned int PKG_UpdaterIndex(const BOARD_PROFILE_S *pstProfile);

// The profile of --board VALUE (null: the build's board) into *ppstProfile and its id
// into *pulBoard. 0, or PKG_EXIT_BAD_INPUT after one line.
int PKG_ParseBoard(const char *pszCommand, const char *pszBoard, unsigned int *pulBoard,
                   const BOARD_PROFILE_S **ppstProfile);

#endif
