// SPDX-License-Identifier: Apache-2.0
// A synthetic package of a given size for the benchmarks: a head with one sub-image
// and pseudo-random data, written through one 256 KiB buffer; and the digest loop the
// figures are compared with.
#ifndef BENCH_BENCH_PACKAGE_H
#define BENCH_BENCH_PACKAGE_H

#include "base/block_io.h"
#include "base/raii.h"
#include "package/container.h"
#include "package/digsig.h"
#include "update_config.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Builds a package file as benchmark input and computes a package digest on a single thread for
// comparison. The writer puts the head into the first block, fills the rest from a pseudo-random
// generator and reuses the buffer until the requested size is reached. The digest loop reads such
// a file block by block, hashes each block separately and folds the hashes into one result. The
// generator's fixed start value makes the sub-image data repeatable for a given size.
inline bool BENCH_MakePackage(const std::string &strPath, uint64_t ullBytes)
{
    UniqueFd fd(open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    HeapBuffer<> pucBuf = UPDATE_AllocBuffer(UPDATE_BLOCK_SIZE, true);
    if (!fd.valid() || !pucBuf || ullBytes < IMAGE_HEAD_SIZE) {
        return false;
    }
    unsigned char *p = pucBuf.get();
    strcpy(reinterpret_cast<char *>(p), "bench$x$B1234P01$0");
    strcpy(reinterpret_cast<char *>(p) + IMAGE_COMPAT_OFFSET, "BOARD");
    SUB_IMAGE_S stEntry = {};
    strcpy(stEntry.FileName, "data.img");
    // The single sub-image covers everything behind the head; the size check above keeps this
    // subtraction from wrapping.
    stEntry.FileLength = static_cast<unsigned int>(ullBytes - IMAGE_HEAD_SIZE);
    stEntry.FileOffset = IMAGE_HEAD_SIZE;
    unsigned int ulCount = 1;
    memcpy(p + IMAGE_SUBNUM_OFFSET, &ulCount, sizeof(ulCount));
    memcpy(p + IMAGE_TABLE_OFFSET, &stEntry, sizeof(stEntry));
    // The start value must not be 0, because shifting and XORing 0 yields 0 forever.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t ullDone = 0; ullDone < ullBytes;) {
        // Only the first block carries the head, so its random data starts behind it; later blocks
        // are overwritten from their first byte.
        size_t ulFrom = ullDone == 0 ? IMAGE_HEAD_SIZE : 0;
        for (size_t i = ulFrom; i + 8 <= UPDATE_BLOCK_SIZE; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memcpy(p + i, &x, 8);
        }
        // The last write may be shorter: 300 KiB goes out as 256 KiB and then 44 KiB.
        size_t ulLen = ullBytes - ullDone < UPDATE_BLOCK_SIZE ? static_cast<size_t>(ullBytes - ullDone)
                                                              : UPDATE_BLOCK_SIZE;
        if (UPDATE_WriteFull(fd.get(), p, ulLen) != 0) {
            return false;
        }
        ullDone += ulLen;
    }
    return fd.reset() == 0;
}

// The reference for the figures: the digest loop the updater had before the read pass.
inline int BENCH_DigestOneBuffer(const char *pszPath, unsigned char *pucDigest)
{
    UniqueFd fd(open(pszPath, O_RDONLY));
    HeapBuffer<> pucBuf = UPDATE_AllocBuffer(UPDATE_BLOCK_SIZE);
    if (!fd.valid() || !pucBuf) {
        return -1;
    }
    memset(pucDigest, UPDATE_DIGEST_SEED, UPDATE_DIGEST_SIZE);
    for (bool bFirst = true;; bFirst = false) {
        long lRead = UPDATE_ReadFull(fd.get(), pucBuf.get(), UPDATE_BLOCK_SIZE);
        if (lRead < 0) {
            return -1;
        }
        if (lRead == 0) {
            break;
        }
        // The signature area counts as zeros, so the bytes stored there do not influence the
        // digest. In a file that ends inside the area, only the part actually read is cleared.
        if (bFirst && lRead > IMAGE_DIGSIG_OFFSET) {
            size_t ulEnd = lRead < IMAGE_DIGSIG_OFFSET + IMAGE_DIGSIG_SIZE ? static_cast<size_t>(lRead)
                                                                            : IMAGE_DIGSIG_OFFSET + IMAGE_DIGSIG_SIZE;
            memset(pucBuf.get() + IMAGE_DIGSIG_OFFSET, 0, ulEnd - IMAGE_DIGSIG_OFFSET);
        }
        unsigned char aucHash[UPDATE_DIGEST_SIZE];
        if (UPDATE_Sha256(pucBuf.get(), static_cast<size_t>(lRead), aucHash) != 0) {
            return -1;
        }
        for (size_t i = 0; i < UPDATE_DIGEST_SIZE; ++i) {
            // The sum wraps at 8 bits before it is folded in. Since XOR ignores order, the blocks
            // could be combined in any sequence with the same result.
            pucDigest[i] ^= static_cast<unsigned char>(aucHash[i] + UPDATE_DIGEST_ADDEND);
        }
        // A short block is taken as the end of the file; a file that is an exact multiple of the
        // block size ends at the zero-length read above.
        if (static_cast<size_t>(lRead) < UPDATE_BLOCK_SIZE) {
            break;
        }
    }
    return 0;
}

#endif
