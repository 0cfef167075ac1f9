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
#include <cstdint>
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

// The updater file the rules read: the ullLen bytes at ullOffset of fd (a package
// entry, or an image file at offset 0).
struct PKG_UPDATER_FILE_S {
    int fd;
    uint64_t ullOffset;
    uint64_t ullLen;
};

// Why the file is not an executable for the machine that its kernel can load (the
// device's own rule, UPDATE_ElfCheckProgram), or an empty text when it is.
std::string PKG_CheckExecutable(const PKG_UPDATER_FILE_S &stFile, const PKG_ARCH_S &stArch);

// The rules on entries that keep a package from installing, the same for create (a
// refusal unless --force) and info (a warning): an entry no role of the board uses,
// and a package updater that is not an executable for the machine. pstUpdater: the
// updater entry's bytes, null without one.
void PKG_CheckInstallable(const BOARD_PROFILE_S *pstProfile, unsigned int ulBoard, const PKG_ARCH_S &stArch,
                          const std::vector<unsigned int> &usedIndexes, const PKG_UPDATER_FILE_S *pstUpdater,
                          std::vector<PKG_FINDING_S> *pvecFindings);

#endif
