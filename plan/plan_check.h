// SPDX-License-Identifier: Apache-2.0
// The check of an install plan against the package file and the board. Every process
// makes it right after the package's CRC and signature checks and before anything of the
// package is extracted, handed over or written: the first process before the hand-over,
// the package's own updater before its first write, and check mode; update-pkg makes the
// same check on the desk.
#ifndef PLAN_PLAN_CHECK_H
#define PLAN_PLAN_CHECK_H

#include "package/updater_elf.h"
#include "plan/install_plan.h"

#include <cstdint>
#include <string>

// The package file as the check reads it.
struct PLAN_FILE_S {
    uint64_t ullSize;           // the file's size
    int fd;                     // open for reading (the package's updater's ELF check); -1: cannot be read
    ELF_IDENTITY_S stMachine;   // the machine that updater must run on
};

// Every check of the plan's entries against the file and the board:
//   - every entry the run uses (the images its steps write, the customization archive a
//     direct installation applies, the package's updater when it hands over) starts at
//     or after the 4096-byte head, ends inside the file and overlaps no other used entry;
//   - every image it writes lies, with the erase blocks it covers, inside its slot's
//     partition, and on NOR starts on an erase-block boundary of that partition;
//   - the package's updater, when the run hands over, is an executable for stMachine
//     that the kernel can load (UPDATE_ElfCheckProgram: header and program headers).
// 0, or UPDATE_ERR_PACKAGE_TABLE with *pstrWhy the line naming the entry (newline
// included).
int UPDATE_CheckPlan(const UPDATE_PLAN_S *pstPlan, const PLAN_FILE_S *pstFile, std::string *pstrWhy);

// The device's form: the file at pszPkgPath, this build's machine. A refusal logs its
// line and "update check package table failed.". 0 or UPDATE_ERR_PACKAGE_TABLE.
int UPDATE_CheckPlanFile(const UPDATE_PLAN_S *pstPlan, const char *pszPkgPath);

#endif
