// SPDX-License-Identifier: Apache-2.0
// One read pass over a package: every 256 KiB block is read once, the package CRC is
// taken over the data range in order on the calling thread, and the SHA-256 of each
// block (for the package digest) is computed on worker threads that live only inside the
// call.
#ifndef PACKAGE_PACKAGE_PASS_H
#define PACKAGE_PACKAGE_PASS_H

#include "base/raii.h"
#include "package/digsig.h"

#include <cstddef>

#define UPDATE_PASS_MAX_THREADS 8u

// What a pass counts, and what it found.
struct UPDATE_PASS_S {
    // Asked for.
    bool bCrc = false;             // the package CRC of the data range (offset 4096 on)
    bool bDigest = false;          // the digest and the block hashes (the whole file)
    bool bMaskDigSig = true;       // the DigSig area reads as zeros for the digest
    unsigned int ulThreads = 0;    // hashing threads; 0: UPDATE_PassThreads()

    // Results (valid after a result of 0).
    unsigned int ulCrc = 0;                              // with bCrc
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};    // with bDigest
    HeapBuffer<unsigned char> pucBlockHashes;            // with bDigest: 32 bytes per block, file order
    size_t ulBlockCount = 0;                             // blocks hashed (0 for an empty file)
    unsigned long long ullBytes = 0;                     // with bDigest: the bytes read, the file's length
};

// The number of hashing threads for this process: the CPUs it may run on (its affinity
// mask, so taskset and cgroups count), at most UPDATE_PASS_MAX_THREADS; 1 when that
// cannot be read. With 1 no thread is started.
unsigned int UPDATE_PassThreads(void);

// Runs the pass over fd from its start (from offset 4096 when only the CRC is asked
// for). The threads are joined before it returns, on every path; when they cannot be
// started the pass runs on the calling thread alone, with the same results. On failure
// one line on standard output: "malloc head memery failed!" (-2), "lseek packet file
// failed!" (-4) or "read head file failed!" (-5).
int UPDATE_ReadPass(int fd, UPDATE_PASS_S *pstPass);

#endif
