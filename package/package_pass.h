// SPDX-License-Identifier: Apache-2.0
// One read pass over a package: every 256 KiB block is read once, the package CRC is
// taken over the data range in order on the calling thread, and the SHA-256 of each
// block (for the package digest) is computed on worker threads that live only inside the
// call. The plain SHA-256 of the whole file and of byte ranges of it (a report's entry
// hashes) can be taken in the same read, in order on the calling thread.
#ifndef PACKAGE_PACKAGE_PASS_H
#define PACKAGE_PACKAGE_PASS_H

#include "base/raii.h"
#include "package/digsig.h"

#include <cstddef>
#include <vector>

#define UPDATE_PASS_MAX_THREADS 8u

// A byte range of the file whose SHA-256 a pass takes.
struct UPDATE_PASS_RANGE_S {
    unsigned long long ullOffset = 0;
    unsigned long long ullLength = 0;
    // Results: bWhole when the file held the whole range, and then its hash.
    bool bWhole = false;
    unsigned char aucSha256[UPDATE_DIGEST_SIZE] = {};
};

// What a pass counts, and what it found.
struct UPDATE_PASS_S {
    // Asked for.
    bool bCrc = false;             // the package CRC of the data range (offset 4096 on)
    bool bDigest = false;          // the digest and the block hashes (the whole file)
    bool bMaskDigSig = true;       // the DigSig area reads as zeros for the digest
    unsigned int ulThreads = 0;    // hashing threads; 0: UPDATE_PassThreads()
    bool bFileSha256 = false;      // the SHA-256 of the whole file as it stands
    std::vector<UPDATE_PASS_RANGE_S> ranges;  // each range's SHA-256 (results in place)

    // Results (valid after a result of 0).
    unsigned int ulCrc = 0;                              // with bCrc
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};    // with bDigest
    HeapBuffer<unsigned char> pucBlockHashes;            // with bDigest: 32 bytes per block, file order
    size_t ulBlockCount = 0;                             // blocks hashed (0 for an empty file)
    unsigned long long ullBytes = 0;                     // with bDigest: the bytes read, the file's length
    unsigned char aucFileSha256[UPDATE_DIGEST_SIZE] = {};  // with bFileSha256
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

// The package CRC of an open package file (a pass that takes the CRC alone) into *pulCrc. 0, or -2 no memory, -4 seek
// failed, -5 read failed.
int UPDATE_CountCrc(int fd, unsigned int *pulCrc);

#endif
