// SPDX-License-Identifier: Apache-2.0
// The firmware package container: sub-image table and extraction.
#include "package/container.h"

#include "base/block_io.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

unsigned int UPDATE_TableEntriesHeld(int fd, unsigned int ulSubImageNum)
{
    struct stat stInfo;
    uint64_t ullInFile = 0;
    if (fstat(fd, &stInfo) == 0 && stInfo.st_size > IMAGE_TABLE_OFFSET) {
        // An entry cut by the end of the file still counts: its missing bytes read as zero.
        ullInFile = (static_cast<uint64_t>(stInfo.st_size) - IMAGE_TABLE_OFFSET + SUB_IMAGE_SIZE - 1) / SUB_IMAGE_SIZE;
    }
    uint64_t ullHeld = ullInFile > IMAGE_HEAD_ENTRIES ? ullInFile : IMAGE_HEAD_ENTRIES;
    return ullHeld < ulSubImageNum ? static_cast<unsigned int>(ullHeld) : ulSubImageNum;
}

SUB_IMAGE_S *UPDATE_GetFileStruct(const char *pszBinFile, unsigned int *pulSubImageNum)
{
    UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (!fd.valid()) {
        // "patifition" is the interface text that log readers match: do not correct it.
        UPDATE_Log("Get patifition failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    if (lseek(fd.get(), IMAGE_SUBNUM_OFFSET, SEEK_SET) < 0) {
        UPDATE_Log("lseek image file failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    unsigned int ulSubImageNum = 0;
    if (UPDATE_ReadFull(fd.get(), &ulSubImageNum, sizeof(ulSubImageNum)) != sizeof(ulSubImageNum) ||
        ulSubImageNum == 0) {
        UPDATE_Log("Read image file failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    UPDATE_Log("sub image count %lu\n", static_cast<unsigned long>(ulSubImageNum));

    // The block holds the entries the file can hold, whatever count the head claims: the
    // entries past the end of the file read as empty, and so do indexes past the block.
    unsigned int ulHeld = UPDATE_TableEntriesHeld(fd.get(), ulSubImageNum);
    size_t ulBytes = static_cast<size_t>(ulHeld) * SUB_IMAGE_SIZE;
    HeapBuffer<SUB_IMAGE_S> pstFileStruct = UPDATE_AllocBuffer<SUB_IMAGE_S>(ulBytes, true);
    if (!pstFileStruct) {
        UPDATE_Log("malloc pstFileStruct failed.\n");
        return nullptr;
    }
    // A short read leaves the remaining entries zero, so they are empty.
    if (UPDATE_ReadFull(fd.get(), pstFileStruct.get(), ulBytes) < 0) {
        UPDATE_Log("Read image file failed.\n");
        return nullptr;
    }
    if (pulSubImageNum != nullptr) {
        *pulSubImageNum = ulHeld;
    }
    return pstFileStruct.release();
}

const SUB_IMAGE_S *UPDATE_GetSubImage(const SUB_IMAGE_S *pstFileStruct, unsigned int ulSubImageNum,
                                      unsigned int ulIndex)
{
    if (pstFileStruct == nullptr || ulIndex >= ulSubImageNum || pstFileStruct[ulIndex].FileLength == 0) {
        return nullptr;
    }
    return &pstFileStruct[ulIndex];
}

std::string UPDATE_EntryName(const SUB_IMAGE_S &stEntry)
{
    return UPDATE_ShownText(UPDATE_FieldText(stEntry.FileName, sizeof(stEntry.FileName)));
}

std::string UPDATE_EntryReadLine(const SUB_IMAGE_S &stEntry)
{
    return UPDATE_FormatText("read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
                             UPDATE_EntryName(stEntry).c_str(), static_cast<int>(stEntry.FileLength),
                             static_cast<int>(stEntry.FileOffset), static_cast<int>(stEntry.FlashOffset));
}

int UPDATE_UnpackFile(const char *pszBinFile, unsigned int ulFileOffset, unsigned int ulFileLength,
                      const char *pszUnpackFileName)
{
    HeapBuffer<> pucBuf = UPDATE_AllocBuffer(UPDATE_BLOCK_SIZE);
    if (!pucBuf) {
        // "memery" is the interface text: do not correct it.
        puts("malloc head memery failed!");
        return UPDATE_ERR_NO_MEMORY;
    }
    UniqueFd fdIn(open(pszBinFile, O_RDONLY));
    if (!fdIn.valid()) {
        UPDATE_Log("Get Binfile: %s failed\n", pszBinFile);
        return UPDATE_ERR_OPEN;
    }
    if (lseek(fdIn.get(), static_cast<off_t>(ulFileOffset), SEEK_SET) < 0) {
        UPDATE_Log("lseek image file failed. BinFile:%s\n", pszBinFile);
        return UPDATE_ERR_SEEK;
    }
    UniqueFd fdOut(open(pszUnpackFileName, O_RDWR | O_CREAT | O_TRUNC, 0777));
    if (!fdOut.valid()) {
        UPDATE_Log("open pszUnpackFileName file:%s. fail\n", pszUnpackFileName);
        return UPDATE_ERR_OPEN;
    }
    // An entry that runs past the end of the package ends where the package ends.
    int lWalk = UPDATE_ForEachBlock(fdIn.get(), pucBuf.get(), UPDATE_BLOCK_SIZE, ulFileLength,
                                    [&](const unsigned char *pucBlock, size_t ulLen) {
                                        return UPDATE_WriteFull(fdOut.get(), pucBlock, ulLen) == 0;
                                    });
    if (lWalk == UPDATE_BLOCKS_READ_FAILED) {
        UPDATE_Log("read bin file fail\n");
        return UPDATE_ERR_READ;
    }
    if (lWalk != 0) {
        UPDATE_Log("write new file fail\n");
        return UPDATE_ERR_WRITE;
    }
    if (fdOut.reset() != 0) {
        UPDATE_Log("write new file fail\n");
        return UPDATE_ERR_WRITE;
    }
    return 0;
}
