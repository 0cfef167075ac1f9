// SPDX-License-Identifier: Apache-2.0
#include "flash/flash_io.h"

#include "base/block_io.h"
#include "base/text_util.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Turns failed system calls into a message and an exit, so the applets can use results without
// error branches. The wrappers pass strerror(errno) as an argument, which fixes the error text
// before the stdio calls here can change errno. Standard output is flushed first, so that progress
// already printed comes out ahead of the error. Writing is the exception: its caller must compare
// the returned count with what it asked for.
void FLASH_Die(const char *pszFmt, ...)
{
    fflush(stdout);
    fputs("update: ", stderr);
    va_list ap;
    va_start(ap, pszFmt);
    vfprintf(stderr, pszFmt, ap);
    va_end(ap);
    fflush(stderr);
    exit(1);
}

int FLASH_OpenOrDie(const char *pszPath, int lFlags)
{
    // The mode counts only when lFlags creates the file, and the umask still narrows it.
    int fd = open(pszPath, lFlags, 0666);
    if (fd < 0) {
        FLASH_Die("can't open '%s' (error %s)\n", pszPath, strerror(errno));
    }
    return fd;
}

off_t FLASH_SeekOrDie(int fd, off_t lOffset, int lWhence)
{
    off_t lPos = lseek(fd, lOffset, lWhence);
    if (lPos == static_cast<off_t>(-1)) {
        if (lWhence == SEEK_SET) {
            FLASH_Die("lseek(%lu) (error %s)\n", static_cast<unsigned long>(lOffset), strerror(errno));
        }
        FLASH_Die("lseek (error %s)\n", strerror(errno));
    }
    return lPos;
}

size_t FLASH_ReadExact(int fd, void *pBuf, size_t ulCount)
{
    bool bError = false;
    size_t ulDone = UPDATE_ReadUntil(fd, pBuf, ulCount, &bError);
    // End of file and a read error end alike here, so bError is not consulted.
    if (ulCount != 0 && ulDone < ulCount) {
        FLASH_Die("short read\n");
    }
    return ulDone;
}

// If 4096 of 8192 bytes go out before an error, the result is 4096, not -1.
ssize_t FLASH_WriteFull(int fd, const void *pBuf, size_t ulCount)
{
    bool bError = false;
    size_t ulDone = UPDATE_WriteUntil(fd, pBuf, ulCount, &bError);
    // Nothing at all written after an error: hand the error result up; otherwise the count.
    return ulDone == 0 && bError ? -1 : static_cast<ssize_t>(ulDone);
}

int FLASH_IoctlOrDie(int fd, unsigned long ulRequest, void *pArg)
{
    int lRet = ioctl(fd, ulRequest, pArg);
    // Only negative results are failures; a positive one can carry an answer and is handed back.
    if (lRet < 0) {
        FLASH_Die("ioctl %#x failed (error %s)\n", static_cast<unsigned int>(ulRequest), strerror(errno));
    }
    return lRet;
}

uint32_t FLASH_Number(const char *pszText)
{
    // Base 0 lets the prefix choose: "0x20000" gives 131072, "010" gives 8.
    return UPDATE_ParseU32(pszText, 0);
}

void *FLASH_AllocOrDie(size_t ulSize)
{
    void *p = malloc(ulSize);
    // malloc(0) may return null legitimately, so a null for size 0 reaches the caller.
    if (p == nullptr && ulSize != 0) {
        FLASH_Die("out-of-memory\n");
    }
    return p;
}
