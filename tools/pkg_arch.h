// SPDX-License-Identifier: Apache-2.0
// The machine a package's own updater must be built for, and the check of its ELF
// header: the device starts the updater it finds in the package, so an updater for
// another machine (or no program at all) leaves the package uninstallable.
#ifndef TOOLS_PKG_ARCH_H
#define TOOLS_PKG_ARCH_H

#include "flash/board_profile.h"
#include "package/updater_elf.h"
#include "pkg_package.h"

#include <cstddef>
#include <string>
#include <vector>

struct PKG_ARCH_S {
    const char *pszName;     // as --arch takes it
    ELF_IDENTITY_S stElf;    // class, byte order and machine of its programs
};

// Every board of the table is a 32-bit ARM board.
extern const PKG_ARCH_S PKG_ARCH_DEFAULT;

// The machine of --arch VALUE (null: the default). 0, or PKG_EXIT_BAD_INPUT after one line.
int PKG_ParseArch(const char *pszCommand, const char *pszArch, const PKG_ARCH_S **ppstArch);

// Why the first ulLen bytes of an entry are not an executable for the machine, or an
// empty text when they are.
std::string PKG_CheckExecutable(const unsigned char *pucHead, size_t ulLen, const PKG_ARCH_S &stArch);

// The first bytes of a file region that PKG_CheckExecutable reads.
constexpr size_t PKG_ELF_HEAD_SIZE = UPDATE_ELF_HEAD_SIZE;

// The rules on entries that keep a package from installing, the same for create (a
// refusal unless --force) and info (a warning): an entry no role of the board uses,
// and a package updater that is not an executable for the machine. pucUpdater holds the
// first ulUpdaterLen bytes of the updater entry, null without one.
void PKG_CheckInstallable(const BOARD_PROFILE_S *pstProfile, unsigned int ulBoard, const PKG_ARCH_S &stArch,
                          const std::vector<unsigned int> &usedIndexes, const unsigned char *pucUpdater,
                          size_t ulUpdaterLen, std::vector<PKG_FINDING_S> *pvecFindings);

#endif
