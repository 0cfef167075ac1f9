// SPDX-License-Identifier: Apache-2.0
// Keeps what the updater runs readable while flash is rewritten. The working copies of
// the system tools (UPDATE_PrepareCmdTmp) cover busybox, the C library and the loader;
// the updater also loads libraries of its own (libcurl, mbed TLS, Mini-XML, the C++
// run-time) from the root file system, which may lie on a partition being written.
#ifndef PROCEDURES_RAM_LIBRARIES_H
#define PROCEDURES_RAM_LIBRARIES_H

// Before the first write: locks this process's pages in memory (so none of them is read
// from flash again), and gives every file it has mapped from outside a RAM file system a
// copy in RAM bound over the original, for the processes it starts from now on (the
// flash tools and the package's updater load the same libraries). Failures are logged and
// the update goes on as it would without them. Returns the number of files bound.
int UPDATE_KeepLibrariesInRam(void);

#endif
