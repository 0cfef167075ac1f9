// SPDX-License-Identifier: Apache-2.0
// The one sequence by which a process gets a package it may use: fetch it and read its
// head and table, check it against the device, verify its CRC and signature, and make
// the plan of what the run would write and check it against the file and the board
// (check mode shows the plan once it passed). The update worker (check
// mode, and before an installation) and the hand-over of unrecognised arguments run it;
// what differs between them is the record they pass.
#ifndef PROCEDURES_PACKAGE_RUN_H
#define PROCEDURES_PACKAGE_RUN_H

#include "base/raii.h"
#include "base/update_request.h"
#include "package/compat.h"
#include "package/container.h"
#include "package/digsig.h"
#include "plan/install_plan.h"

#include <cstdint>

// Check mode's verdict on a package it accepted: the last line of the process the check
// was asked of.
constexpr const char UPDATE_CHECK_ACCEPTED[] = "check: package accepted, nothing written\n";

// How one caller runs the sequence.
struct PACKAGE_RUN_S {
    const char *pszHeadFailure;  // the line logged when the package or its head cannot be read
    bool bDeviceChecks;          // the boot loader confirmation and the validity check run, and
                                 // give the CRC and the installed version; else the CRC is the
                                 // version text's and no installed version forces the boot loader
    bool bVerifyFirst;           // verified before the table is read; else the table is read first
    bool bVerifyHere;            // verified and checked here; false: the installation verifies and
                                 // checks each of its runs right before it writes
    uint16_t usCheckBits;        // added to the request's types for the check (the hand-over bit)
    bool bCleanOnRefusal;        // a refused verification or check removes the temporary files
};

// What the sequence learned of the package; the buffers are released on every path.
struct RUN_PACKAGE_S {
    char szVersion[IMAGE_VERSION_TEXT_SIZE] = {};
    char szRemoteFile[UPDATE_FILE_PATH_SIZE] = {};
    char szLocalFile[UPDATE_FILE_PATH_SIZE] = {};  // the run's own copy, read from here on
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
    HeapBuffer<char> pszCompatList;  // released once the validity check is made
    HeapBuffer<SUB_IMAGE_S> pstFileStruct;
    unsigned int ulFileNum = 0;
    unsigned int ulCrc = 0;          // the expected package CRC
    VERSION_STATE_S stVersion = {};  // what the validity check found (all-zero without one)
    UPDATE_PLAN_S stPlan = {};       // what the run would write, once checked (check mode, hand-over)
};

// Runs the sequence for the request as pstRun says, filling *pstPkg (its two paths
// first, before anything can fail). 0 when the package may be used, else the first
// failing step's code, after its line; nothing is reported (UPDATE_ReportFail is the
// caller's).
int UPDATE_FetchAndCheck(const UPDATE_REQUEST_S *pstReq, const PACKAGE_RUN_S *pstRun, RUN_PACKAGE_S *pstPkg);

#endif
