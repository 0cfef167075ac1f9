// SPDX-License-Identifier: Apache-2.0
// The device's own check of a package on the desk: the install plan that a recorder of
// the board makes for the request "all" and the check it applies to it before anything
// is written (plan/), as the first process (the hand-over to the package's updater) and
// as the package's updater (the direct installation) make them. create refuses what the
// device refuses, info warns of it.
#ifndef TOOLS_PKG_DEVICE_CHECK_H
#define TOOLS_PKG_DEVICE_CHECK_H

#include "flash/board_profile.h"
#include "package/container.h"
#include "package/updater_elf.h"

#include <cstdint>
#include <string>

struct PKG_DEVICE_CHECK_S {
    const BOARD_PROFILE_S *pstProfile;
    const SUB_IMAGE_S *pstTable;  // the package's table as the device reads it
    uint32_t ulEntries;           // its entries; an index at or beyond is absent
    uint64_t ullSize;             // the package file's size
    int fd;                       // the package, open for reading (its updater's ELF headers)
    ELF_IDENTITY_S stMachine;     // the machine the package's updater must run on
    bool bForcedUboot;            // also with the boot-loader step an installed version may force
};

// The device's refusal line (without its newline), or an empty text when every run
// accepts the package (and on a board without a partition table, where no updater
// runs). *pbForced: the refusal comes only with the forced boot loader.
std::string PKG_DeviceRefusal(const PKG_DEVICE_CHECK_S &stCheck, bool *pbForced);

// Whether --installed-version makes the forced boot-loader step a run to check: the
// device forces it for a package of this version text on the installed versions that
// call for it (package/compat.h).
bool PKG_MayForceUboot(const std::string &strVersionText);

#endif
