#include "base/block_io.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

// Packages and flash images are addressed with 64-bit file offsets on the 32-bit board
// too: every build defines _FILE_OFFSET_BITS=64 (top CMakeLists.txt).
static_assert(sizeof(off_t) == 8, "build with -D_FILE_OFFSET_BITS=64");

long UPDATE_ReadFull(int fd, void *pBuf, size_t ulLen)
{
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t n = read(fd, static_cast<unsigned char *>(pBuf) + ulDone, ulLen - ulDone);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        ulDone += static_cast<size_t>(n);
    }
    return static_cast<long>(ulDone);
}

int UPDATE_WriteFull(int fd, const void *pBuf, size_t ulLen)
{
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t n = write(fd, static_cast<const unsigned char *>(pBuf) + ulDone, ulLen - ulDone);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        ulDone += static_cast<size_t>(n);
    }
    return 0;
}
