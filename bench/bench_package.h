// A synthetic package of a given size for the benchmarks: a head with one sub-image
// and pseudo-random data, written through one 256 KiB buffer.
#ifndef BENCH_BENCH_PACKAGE_H
#define BENCH_BENCH_PACKAGE_H

#include "base/raii.h"
#include "package/container.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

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
    stEntry.FileLength = static_cast<unsigned int>(ullBytes - IMAGE_HEAD_SIZE);
    stEntry.FileOffset = IMAGE_HEAD_SIZE;
    unsigned int ulCount = 1;
    memcpy(p + IMAGE_SUBNUM_OFFSET, &ulCount, sizeof(ulCount));
    memcpy(p + IMAGE_TABLE_OFFSET, &stEntry, sizeof(stEntry));
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t ullDone = 0; ullDone < ullBytes;) {
        size_t ulFrom = ullDone == 0 ? IMAGE_HEAD_SIZE : 0;
        for (size_t i = ulFrom; i + 8 <= UPDATE_BLOCK_SIZE; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memcpy(p + i, &x, 8);
        }
        size_t ulLen = ullBytes - ullDone < UPDATE_BLOCK_SIZE ? static_cast<size_t>(ullBytes - ullDone)
                                                              : UPDATE_BLOCK_SIZE;
        if (UPDATE_WriteFull(fd.get(), p, ulLen) != 0) {
            return false;
        }
        ullDone += ulLen;
    }
    return fd.reset() == 0;
}

#endif
