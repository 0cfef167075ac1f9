// SPDX-License-Identifier: Apache-2.0
// The check of a package's table against the file and the board. Every process makes
// it right after the package's CRC and signature checks and before anything of the
// package is extracted, handed over or written: the first process before the hand-over,
// the package's own updater before its first write, and check mode.
#ifndef PROCEDURES_PACKAGE_CHECK_H
#define PROCEDURES_PACKAGE_CHECK_H

#include "package/compat.h"
#include "package/container.h"

#include <cstdint>

// For a run of ulType (update-type bits; with the hand-over bit 0x40 the package's
// updater and everything it will write count as used):
//   - every entry the run uses starts at or after the 4096-byte head, ends inside the
//     file and overlaps no other used entry;
//   - every image it writes lies, with the erase blocks it covers, inside its slot's
//     partition;
//   - the package's updater, when the run hands over, is an executable for this
//     machine that the kernel can load (UPDATE_ElfCheckProgram: header and program
//     headers).
// 0, or UPDATE_ERR_PACKAGE_TABLE after a line naming the entry.
// pstVersion: the versions the validity check found, which decide the forced boot
// loader (all-zero where no check has run).
int UPDATE_CheckPackageTable(const char *pszPkgPath, const SUB_IMAGE_S *pstFileStruct, uint32_t ulFileNum,
                             uint32_t ulType, const VERSION_STATE_S *pstVersion);

#endif
