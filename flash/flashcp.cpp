// SPDX-License-Identifier: Apache-2.0
#include "flash/flashcp.h"

#include "base/raii.h"
#include "flash/flash_io.h"
#include "flash/flash_progress.h"
#include "flash/mtd_ioctl.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t FLASHCP_CHUNK = 8192;

// "\rLABEL: CUR/TOTAL (P%) ", the percentage in 32-bit arithmetic (CUR * 100 when the
// total is 0), then every stream flushed.
void FLASHCP_Progress(const char *pszLabel, uint32_t ulCur, uint32_t ulTotal)
{
    uint32_t ulPercent = ulTotal != 0 ? ulCur * 100u / ulTotal : ulCur * 100u;
    printf("\r%s: %lu/%lu (%u%%) ", pszLabel, static_cast<unsigned long>(ulCur),
           static_cast<unsigned long>(ulTotal), ulPercent);
    fflush(nullptr);
}

// An operand is opened where it is used; a missing one ends the run by its name.
const char *FLASHCP_Operand(const char *pszValue, const char *pszName)
{
    if (pszValue == nullptr) {
        FLASH_Die("missing %s operand\n", pszName);
    }
    return pszValue;
}

int FLASHCP_Usage(const char *pszApplet)
{
    fprintf(stderr, "Usage: %s [-v] -g file_offset -l file_length -o flash_offset\n", pszApplet);
    return 1;
}

// The erase of one block at ulStart; an error ends the run.
void FLASHCP_EraseBlock(int fdDev, const char *pszDevice, uint32_t ulStart, uint32_t ulEraseSize)
{
    MTD_ERASE_INFO_S stErase = {ulStart, ulEraseSize};
    errno = 0;
    if (ioctl(fdDev, MTD_MEMERASE, &stErase) < 0) {
        FLASH_Die("erase error at 0x%llx on %s (error %s)\n", static_cast<unsigned long long>(ulStart), pszDevice,
                  strerror(errno));
    }
}

// What a block copy needs to know.
struct FLASHCP_COPY_S {
    int fdFile;
    int fdDev;
    const char *pszDevice;
    uint32_t ulFileOffset;
    uint32_t ulLength;
    uint32_t ulFlashOffset;
    uint32_t ulEraseSize;
    const char *pszProgress;
};

// -p: block by block, each block compared first, erased just before it is written and
// read back at once; "DONE TOTAL" in the progress file after every block. A progress
// file that cannot be written costs the progress only.
void FLASHCP_CopyByBlock(const FLASHCP_COPY_S &stCopy)
{
    const uint32_t ulBlockSize = stCopy.ulEraseSize;
    const uint32_t ulBlocks =
        static_cast<uint32_t>((static_cast<uint64_t>(stCopy.ulLength) + ulBlockSize - 1) / ulBlockSize);
    HeapBuffer<> pucImage(static_cast<unsigned char *>(FLASH_AllocOrDie(ulBlockSize)));
    HeapBuffer<> pucFlash(static_cast<unsigned char *>(FLASH_AllocOrDie(ulBlockSize)));
    uint32_t ulWritten = 0;
    (void)FLASH_WriteProgress(stCopy.pszProgress, 0, ulBlocks);
    for (uint32_t ulBlock = 0; ulBlock < ulBlocks; ulBlock++) {
        const uint32_t ulPos = ulBlock * ulBlockSize;
        const uint32_t ulChunk = stCopy.ulLength - ulPos < ulBlockSize ? stCopy.ulLength - ulPos : ulBlockSize;
        const uint32_t ulStart = stCopy.ulFlashOffset + ulPos;
        FLASHCP_Progress("Writing block", ulBlock + 1, ulBlocks);
        FLASH_SeekOrDie(stCopy.fdFile, static_cast<off_t>(stCopy.ulFileOffset) + ulPos, SEEK_SET);
        FLASH_ReadExact(stCopy.fdFile, pucImage.get(), ulChunk);
        // The rest of the last block is what its erase leaves.
        memset(pucImage.get() + ulChunk, 0xff, ulBlockSize - ulChunk);
        FLASH_SeekOrDie(stCopy.fdDev, static_cast<off_t>(ulStart), SEEK_SET);
        FLASH_ReadExact(stCopy.fdDev, pucFlash.get(), ulBlockSize);
        if (memcmp(pucImage.get(), pucFlash.get(), ulBlockSize) != 0) {
            FLASHCP_EraseBlock(stCopy.fdDev, stCopy.pszDevice, ulStart, ulBlockSize);
            FLASH_SeekOrDie(stCopy.fdDev, static_cast<off_t>(ulStart), SEEK_SET);
            errno = 0;
            ssize_t lWritten = FLASH_WriteFull(stCopy.fdDev, pucImage.get(), ulChunk);
            if (lWritten != static_cast<ssize_t>(ulChunk)) {
                FLASH_Die("write error at 0x%lx on %s, write returned %d (error %s)\n",
                          static_cast<unsigned long>(ulPos), stCopy.pszDevice, static_cast<int>(lWritten),
                          strerror(errno));
            }
            FLASH_SeekOrDie(stCopy.fdDev, static_cast<off_t>(ulStart), SEEK_SET);
            FLASH_ReadExact(stCopy.fdDev, pucFlash.get(), ulChunk);
            if (memcmp(pucImage.get(), pucFlash.get(), ulChunk) != 0) {
                FLASH_Die("verification mismatch at 0x%lx\n", static_cast<unsigned long>(ulPos));
            }
            ulWritten++;
        }
        (void)FLASH_WriteProgress(stCopy.pszProgress, ulBlock + 1, ulBlocks);
    }
    printf("\n%lu of %lu blocks written, %lu held the image\n", static_cast<unsigned long>(ulWritten),
           static_cast<unsigned long>(ulBlocks), static_cast<unsigned long>(ulBlocks - ulWritten));
}

}  // namespace

int FLASH_FlashcpParseArgs(int argc, char **argv, FLASHCP_ARGS_S *pstArgs)
{
    *pstArgs = FLASHCP_ARGS_S();
    // 0, not 1: getopt keeps its place inside a word of options ("-hg5" stopped at -h)
    // across calls, and only 0 makes it start afresh (glibc, uClibc and musl); with 1 a
    // second parse in the same process went on in the first one's freed words.
    optind = 0;
    for (;;) {
        // The leading '+' stops the options at the first operand on every C library (GNU
        // getopt would otherwise move "-o N" after FILE DEVICE in front of them).
        int lOpt = getopt(argc, argv, "+:hg:l:o:p:");
        if (lOpt == -1) {
            break;
        }
        switch (lOpt) {
        case 'g':
            pstArgs->ulFileOffset = FLASH_Number(optarg);
            break;
        case 'l':
            pstArgs->ulLength = FLASH_Number(optarg);
            break;
        case 'o':
            pstArgs->ulFlashOffset = FLASH_Number(optarg);
            break;
        case 'p':
            pstArgs->pszProgress = optarg;
            break;
        default:  // -h, an unknown option, a missing option argument
            return FLASHCP_Usage(argv[0]);
        }
    }
    // Any word after DEVICE (an option there included) is refused, not ignored.
    if (argc - optind > 2) {
        return FLASHCP_Usage(argv[0]);
    }
    pstArgs->pszFile = optind < argc ? argv[optind] : nullptr;
    pstArgs->pszDevice = optind + 1 < argc ? argv[optind + 1] : nullptr;
    return 0;
}

int FLASH_FlashcpMain(int argc, char **argv)
{
    // Freed on every return (a usage error returns too); the fail-fast exits leave them.
    HeapBuffer<> pucFileBuf(static_cast<unsigned char *>(FLASH_AllocOrDie(FLASHCP_CHUNK)));
    HeapBuffer<> pucFlashBuf(static_cast<unsigned char *>(FLASH_AllocOrDie(FLASHCP_CHUNK)));

    FLASHCP_ARGS_S stArgs;
    int lUsage = FLASH_FlashcpParseArgs(argc, argv, &stArgs);
    if (lUsage != 0) {
        return lUsage;
    }
    const uint32_t ulFileOffset = stArgs.ulFileOffset;
    uint32_t ulLength = stArgs.ulLength;
    const uint32_t ulFlashOffset = stArgs.ulFlashOffset;
    const char *pszFile = stArgs.pszFile;
    const char *pszDevice = stArgs.pszDevice;

    int fdFile = FLASH_OpenOrDie(FLASHCP_Operand(pszFile, "FILE"), O_RDONLY);
    struct stat stFile;
    if (fstat(fdFile, &stFile) != 0) {
        FLASH_Die("can't stat '%s' (error %s)\n", pszFile, strerror(errno));
    }
    int fdDev = FLASH_OpenOrDie(FLASHCP_Operand(pszDevice, "DEVICE"), O_RDWR | O_SYNC);

    MTD_INFO_USER_S stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    if (ioctl(fdDev, MTD_MEMGETINFO, &stInfo) < 0) {
        FLASH_Die("%s is not a MTD flash device\n", pszDevice);
    }
    // A device without an erase-block size cannot be erased block by block.
    if (stInfo.ulEraseSize == 0) {
        FLASH_Die("%s reports erase block size 0\n", pszDevice);
    }

    if (ulLength == 0) {
        ulLength = static_cast<uint32_t>(stFile.st_size);
    }

    if (stArgs.pszProgress != nullptr) {
        FLASHCP_CopyByBlock({fdFile, fdDev, pszDevice, ulFileOffset, ulLength, ulFlashOffset, stInfo.ulEraseSize,
                             stArgs.pszProgress});
    } else {
        // Erase phase: whole blocks from the flash offset as given (not rounded).
        uint32_t ulBlocks = static_cast<uint32_t>(
            (static_cast<uint64_t>(ulLength) + stInfo.ulEraseSize - 1) / stInfo.ulEraseSize);
        uint32_t ulStart = ulFlashOffset;
        for (uint32_t ulBlock = 1; ulBlock <= ulBlocks; ulBlock++) {
            FLASHCP_Progress("Erasing block", ulBlock, ulBlocks);
            FLASHCP_EraseBlock(fdDev, pszDevice, ulStart, stInfo.ulEraseSize);
            ulStart += stInfo.ulEraseSize;
        }
        printf("\n");
    }

    // Pass 1 writes, pass 2 reads back and compares; a block copy has written already.
    for (int lPass = stArgs.pszProgress != nullptr ? 2 : 1; lPass <= 2; lPass++) {
        const char *pszLabel = lPass == 1 ? "Writing kb" : "Verifying kb";
        FLASH_SeekOrDie(fdFile, static_cast<off_t>(ulFileOffset), SEEK_SET);
        FLASH_SeekOrDie(fdDev, static_cast<off_t>(ulFlashOffset), SEEK_SET);
        uint32_t ulDone = 0;
        size_t ulChunk = FLASHCP_CHUNK;
        while (ulLength - ulDone != 0) {
            if (ulLength - ulDone < FLASHCP_CHUNK) {
                ulChunk = ulLength - ulDone;
            }
            FLASHCP_Progress(pszLabel, ulDone >> 10, ulLength >> 10);
            FLASH_ReadExact(fdFile, pucFileBuf.get(), ulChunk);
            if (lPass == 1) {
                errno = 0;
                ssize_t lWritten = FLASH_WriteFull(fdDev, pucFileBuf.get(), ulChunk);
                if (lWritten != static_cast<ssize_t>(ulChunk)) {
                    FLASH_Die("write error at 0x%lx on %s, write returned %d (error %s)\n",
                              static_cast<unsigned long>(ulDone), pszDevice, static_cast<int>(lWritten),
                              strerror(errno));
                }
            } else {
                FLASH_ReadExact(fdDev, pucFlashBuf.get(), ulChunk);
                if (memcmp(pucFileBuf.get(), pucFlashBuf.get(), ulChunk) != 0) {
                    FLASH_Die("verification mismatch at 0x%lx\n", static_cast<unsigned long>(ulDone));
                }
            }
            ulDone += static_cast<uint32_t>(ulChunk);
        }
        printf("\n");
    }
    fflush(stdout);
    // Descriptors and buffers go with the process.
    return 0;
}
