// SPDX-License-Identifier: Apache-2.0
// Whole-buffer reads and writes on file descriptors, the walk over a file in blocks,
// and the one existence check of a path.
#ifndef BASE_BLOCK_IO_H
#define BASE_BLOCK_IO_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Large files go through one buffer of 256 KiB.
#define UPDATE_BLOCK_SIZE 262144

// read() (pread() at llOffset) and write() until ulLen bytes are done, going on after
// interruptions and partial transfers. They stop early at the end of the file (reads),
// when nothing more is accepted (a write of 0 bytes) or on an error; *pbError tells the
// last (errno is write()'s or read()'s then). Return the bytes transferred.
size_t UPDATE_ReadUntil(int fd, void *pBuf, size_t ulLen, bool *pbError);
size_t UPDATE_PreadUntil(int fd, void *pBuf, size_t ulLen, off_t llOffset, bool *pbError);
size_t UPDATE_WriteUntil(int fd, const void *pBuf, size_t ulLen, bool *pbError);

// ReadFull returns the bytes read (short only at the end of the file) or -1; WriteFull
// 0 when every byte was written, else -1.
long UPDATE_ReadFull(int fd, void *pBuf, size_t ulLen);
int UPDATE_WriteFull(int fd, const void *pBuf, size_t ulLen);

// Results of UPDATE_ForEachBlock besides 0 (every block was handed on).
constexpr int UPDATE_BLOCKS_READ_FAILED = -1;  // a read failed (errno tells why)
constexpr int UPDATE_BLOCKS_STOPPED = 1;       // the block function asked to stop

// Reads fd from its current offset in blocks of at most ulBufSize bytes into pucBuf and
// hands each block to fnBlock(const unsigned char *, size_t), which returns false to
// stop. The walk ends at the end of the file or after ullLimit bytes, whichever comes
// first; every block but the last is full.
template <typename FN>
int UPDATE_ForEachBlock(int fd, unsigned char *pucBuf, size_t ulBufSize, uint64_t ullLimit, FN &&fnBlock)
{
    uint64_t ullLeft = ullLimit;
    while (ullLeft > 0) {
        size_t ulWant = ullLeft < ulBufSize ? static_cast<size_t>(ullLeft) : ulBufSize;
        long lRead = UPDATE_ReadFull(fd, pucBuf, ulWant);
        if (lRead < 0) {
            return UPDATE_BLOCKS_READ_FAILED;
        }
        if (lRead == 0) {
            break;
        }
        if (!fnBlock(static_cast<const unsigned char *>(pucBuf), static_cast<size_t>(lRead))) {
            return UPDATE_BLOCKS_STOPPED;
        }
        ullLeft -= static_cast<uint64_t>(lRead);
        if (static_cast<size_t>(lRead) < ulWant) {
            break;  // the end of the file
        }
    }
    return 0;
}

// The whole rest of the file.
constexpr uint64_t UPDATE_TO_END = UINT64_MAX;

// Whether pszPath names an existing file (of any type; a link is followed).
bool UPDATE_PathExists(const char *pszPath);

#endif
