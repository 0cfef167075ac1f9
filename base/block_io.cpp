// SPDX-License-Identifier: Apache-2.0
#include "base/block_io.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Packages and flash images are addressed with 64-bit file offsets on the 32-bit board
// too: every build defines _FILE_OFFSET_BITS=64 (top CMakeLists.txt).
static_assert(sizeof(off_t) == 8, "build with -D_FILE_OFFSET_BITS=64");

namespace {

// The one loop behind every transfer: fnStep(done) moves the next piece and returns
// what read()/write() return.
template <typename FN>
size_t Transfer(size_t ulLen, bool *pbError, FN &&fnStep)
{
    *pbError = false;
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t n = fnStep(ulDone);
        if (n < 0) {
            // An interrupted call has moved nothing, so the same step runs again at an unchanged
            // ulDone.
            if (errno == EINTR) {
                continue;
            }
            *pbError = true;
            break;
        }
        // Zero leaves *pbError false and must end the loop: at the end of the file each further
        // read() would return 0 again.
        if (n == 0) {
            break;
        }
        // A partial transfer moves the start of the next step: of 100 bytes wanted, 60 done make
        // it ask for 40 at puc + 60.
        ulDone += static_cast<size_t>(n);
    }
    return ulDone;
}

}  // namespace

size_t UPDATE_ReadUntil(int fd, void *pBuf, size_t ulLen, bool *pbError)
{
    unsigned char *puc = static_cast<unsigned char *>(pBuf);
    return Transfer(ulLen, pbError, [&](size_t ulDone) { return read(fd, puc + ulDone, ulLen - ulDone); });
}

size_t UPDATE_PreadUntil(int fd, void *pBuf, size_t ulLen, off_t llOffset, bool *pbError)
{
    unsigned char *puc = static_cast<unsigned char *>(pBuf);
    return Transfer(ulLen, pbError, [&](size_t ulDone) {
        // The file position advances with the buffer position, and pread() leaves the descriptor's
        // own offset alone.
        return pread(fd, puc + ulDone, ulLen - ulDone, llOffset + static_cast<off_t>(ulDone));
    });
}

size_t UPDATE_WriteUntil(int fd, const void *pBuf, size_t ulLen, bool *pbError)
{
    const unsigned char *puc = static_cast<const unsigned char *>(pBuf);
    return Transfer(ulLen, pbError, [&](size_t ulDone) { return write(fd, puc + ulDone, ulLen - ulDone); });
}

long UPDATE_ReadFull(int fd, void *pBuf, size_t ulLen)
{
    bool bError = false;
    size_t ulDone = UPDATE_ReadUntil(fd, pBuf, ulLen, &bError);
    // An error discards the partial count: 60 bytes read before a failure still give -1, while 60
    // before the end of the file give 60.
    return bError ? -1 : static_cast<long>(ulDone);
}

int UPDATE_WriteFull(int fd, const void *pBuf, size_t ulLen)
{
    bool bError = false;
    // The count alone decides, since an error and a write of 0 bytes both leave it short.
    return UPDATE_WriteUntil(fd, pBuf, ulLen, &bError) == ulLen ? 0 : -1;
}

bool UPDATE_PathExists(const char *pszPath)
{
    struct stat stInfo;
    return pszPath != nullptr && stat(pszPath, &stInfo) == 0;
}
