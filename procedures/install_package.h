// SPDX-License-Identifier: Apache-2.0
// The package install procedure and its per-type dispatch: each run verifies the
// package, then either hands the installation to the updater the package carries or
// writes the images of its set into flash in a fixed order.
#ifndef PROCEDURES_INSTALL_PACKAGE_H
#define PROCEDURES_INSTALL_PACKAGE_H

#include "base/update_request.h"
#include "package/compat.h"
#include "package/container.h"
#include "procedures/update_comm.h"

#include <cstddef>
#include <cstdint>

// The task of the install procedure: filled by the worker, the run fields (ulType,
// pszName) by the dispatcher.
struct UPDATE_TASK_S {
    UPDATE_REQUEST_S *pstReq;           // the request
    uint32_t ulType;                    // update-type bits of this run, maybe with 0x40
    const char *pszName;                // "All.bin", or the image kind's name
    const char *pszPkgPath;             // local path of the package
    const SUB_IMAGE_S *pstFileStruct;   // the sub-image table
    uint32_t ulCrc;                     // expected package CRC (crcSum)
    const unsigned char *pucDigest;     // expected digest (UPDATE_DIGEST_SIZE bytes)
    uint32_t ulFileNum;                 // entries of pstFileStruct; an index at or beyond is absent
    const VERSION_STATE_S *pstVersion;  // the versions the validity check found (forced boot loader)
};

// Name of the run for the whole "all" set.
constexpr const char UPDATE_RUN_ALL[] = "All.bin";

// Runs the install procedure once for the board's whole "all" set when the request
// asks for it, then once for every further requested bit in ascending order. 0, or
// the first failing run's code (later runs are not made).
int UPDATE_LoadAll(UPDATE_TASK_S *pstTask);

// One run with ulType and pszName set: the install procedure, then the package name
// given back through the hand-over link. Returns the install procedure's result.
int UPDATE_LoadOne(UPDATE_TASK_S *pstTask);

// Installs the run's set. 0 when everything asked for is done, else the code of the
// first failing step (-9 CRC, -12 signature, a writer's or a command's status, the
// package updater's exit status, or the slave-board step's result).
int UPDATE_InstallPackage(UPDATE_TASK_S *pstTask, UPDATE_LINK_S *pstLink);

#endif
