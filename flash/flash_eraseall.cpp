// SPDX-License-Identifier: Apache-2.0
#include "flash/flash_eraseall.h"

#include "flash/flash_io.h"
#include "flash/mtd_ioctl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "\rErasing N Kibyte @ START - P% complete.", the share done in 64-bit arithmetic; a
// device of size 0 shows 100 (there is nothing to erase).
void ERASEALL_Progress(uint32_t ulEraseSize, uint64_t ullStart, uint64_t ullSize)
{
    // Multiplying before dividing needs the 64 bits: at 0x6000000 of 0x8000000 the product is
    // 10066329600, beyond 32 bits, and the result is 75.
    unsigned int ulPercent = ullSize != 0 ? static_cast<unsigned int>(ullStart * 100u / ullSize) : 100u;
    printf("\rErasing %u Kibyte @ %x - %2u%% complete.", ulEraseSize / 1024,
           static_cast<unsigned int>(ullStart), ulPercent);
    fflush(nullptr);
}

}  // namespace

int FLASH_FlashEraseallMain(int argc, char **argv)
{
    const char *pszDevice = argc > 1 ? argv[1] : nullptr;
    if (pszDevice == nullptr) {
        FLASH_Die("missing DEVICE operand\n");
    }
    int fd = FLASH_OpenOrDie(pszDevice, O_RDWR);
    struct stat st;
    // MTD requests go to the character device; the block device of the same partition is refused
    // here, before any ioctl.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        FLASH_Die("%s: not a char device\n", pszDevice);
    }

    MTD_INFO_USER_S stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    FLASH_IoctlOrDie(fd, MTD_MEMGETINFO, &stInfo);
    const bool bNand = stInfo.ucType == MTD_TYPE_NANDFLASH;
    const uint64_t ullSize = stInfo.ulSize;
    // Stepping by a zero block size would never reach the end.
    if (stInfo.ulEraseSize == 0 && ullSize != 0) {
        FLASH_Die("%s reports erase block size 0\n", pszDevice);
    }

    bool bCheckBad = true;
    // Start and length of one erase request; the length stays one block and only the start moves.
    MTD_ERASE_INFO_S stErase = {0, stInfo.ulEraseSize};
    // The 64-bit counter cannot wrap: with size 0xffff0000 and 0x20000 blocks it steps from
    // 0xfffe0000 to 0x100000000 and ends, where 32 bits would restart at 0.
    for (uint64_t ullStart = 0; ullStart < ullSize; ullStart += stInfo.ulEraseSize) {
        if (bCheckBad) {
            int64_t llOffset = static_cast<int64_t>(ullStart);
            int lRet = ioctl(fd, MTD_MEMGETBADBLOCK, &llOffset);
            if (lRet > 0) {
                printf("update: \nSkipping bad block at 0x%08x\n", static_cast<unsigned int>(ullStart));
                fflush(stdout);
                // The loop still advances by one block, so a bad block is passed over without an
                // erase.
                continue;
            }
            if (lRet < 0) {
                if (errno != EOPNOTSUPP) {
                    FLASH_Die("MEMGETBADBLOCK error (error %s)\n", strerror(errno));
                }
                // The driver has no bad-block query, so it is not asked again; unless the device
                // is NAND, this block and the rest are erased unchecked.
                bCheckBad = false;
                if (bNand) {
                    FLASH_Die("bad block check not available\n");
                }
            }
        }
        ERASEALL_Progress(stInfo.ulEraseSize, ullStart, ullSize);
        stErase.ulStart = static_cast<uint32_t>(ullStart);
        FLASH_IoctlOrDie(fd, MTD_MEMERASE, &stErase);
    }
    // The loop reports a block before erasing it, so four blocks show 0, 25, 50 and 75; this call
    // adds the closing 100.
    ERASEALL_Progress(stInfo.ulEraseSize, ullSize, ullSize);
    printf("\n");
    fflush(stdout);
    close(fd);
    return 0;
}
