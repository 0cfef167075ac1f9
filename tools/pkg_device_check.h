// SPDX-License-Identifier: Apache-2.0
// The device's own check of a package on the desk: the install plan that a recorder of
// the board makes for the request "all" and the check it applies to it before anything
// is written (plan/), as the first process (the hand-over to the package's updater) and
// as the package's updater (the direct installation) make them. create refuses what the
// device refuses, info warns of it.
#ifndef TOOLS_PKG_DEVICE_CHECK_H
#define TOOLS_PKG_DEVICE_CHECK_H

#include "flash/board_profile.h"
#include "package/updater_elf.h"
#include "pkg_package.h"

#include <string>

struct PKG_DEVICE_CHECK_S {
    const PKG_VIEW_S *pstView;    // the package's head and table as the device reads them
    int fd;                       // the package, open for reading (its updater's ELF headers)
    const BOARD_PROFILE_S *pstProfile;
    unsigned int ulBoard;         // the board's id, for the report
    ELF_IDENTITY_S stMachine;     // the machine the package's updater must run on
    bool bInstalledVersion;       // --installed-version: also with the boot-loader step an
                                  // installed version may force, where the package's version
                                  // lets the device force it (package/compat.h)
};

// What the device makes of the package.
struct PKG_DEVICE_VERDICT_S {
    std::string strLine;  // the device's refusal line (without its newline); empty: accepted (and on
                          // a board without a partition table, where no updater runs)
    std::string strText;  // the report of it, naming the board (empty with strLine)
};

PKG_DEVICE_VERDICT_S PKG_CheckOnDevice(const PKG_DEVICE_CHECK_S &stCheck);

#endif
