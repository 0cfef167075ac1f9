// SPDX-License-Identifier: Apache-2.0
// The firmware package container: byte layout, sub-image table and extraction.
//
// All integers in a package are 32-bit unsigned little-endian and all offsets are
// absolute from the start of the file:
//
//   0     256   szVersion      version text, '$'-separated components
//   256   1280  szCompatList   compatible board types, '$'-separated
//   1536  512   DigSig         digital signature area
//   2048  4     ulSubImageNum  entries in the sub-image table (0 is invalid)
//   2052  144×n                SUB_IMAGE_S entries
//   4096  ...                  image data (covered by the package CRC)
#ifndef PACKAGE_CONTAINER_H
#define PACKAGE_CONTAINER_H

#include "base/block_io.h"

#include <cstddef>
#include <string>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "package integers are read in host order");

#define IMAGE_VERSION_OFFSET 0
#define IMAGE_VERSION_SIZE 256
#define IMAGE_COMPAT_OFFSET 256
#define IMAGE_COMPAT_SIZE 1280
#define IMAGE_DIGSIG_OFFSET 1536
#define IMAGE_DIGSIG_SIZE 512
#define IMAGE_SUBNUM_OFFSET 2048
#define IMAGE_TABLE_OFFSET 2052
// The version text and compatibility list as read: the whole field, then a NUL (a text
// that fills its field without one ends at the field's end).
#define IMAGE_VERSION_TEXT_SIZE (IMAGE_VERSION_SIZE + 1)
#define IMAGE_COMPAT_TEXT_SIZE (IMAGE_COMPAT_SIZE + 1)
#define IMAGE_HEAD_SIZE 4096  // the image data (and the CRC range) start here
#define SUB_IMAGE_SIZE 144
#define SUB_IMAGE_NAME_SIZE 128
// Entries that fit between the table's start and the image data.
#define IMAGE_HEAD_ENTRIES ((IMAGE_HEAD_SIZE - IMAGE_TABLE_OFFSET) / SUB_IMAGE_SIZE)

// The head region. It is never read as one block: each field is read by itself.
struct IMAGE_HEAD_S {
    char szVersion[IMAGE_VERSION_SIZE];
    char szCompatList[IMAGE_COMPAT_SIZE];
    unsigned char DigSig[IMAGE_DIGSIG_SIZE];
    unsigned int ulSubImageNum;
};

// One entry of the sub-image table, exactly as stored.
struct SUB_IMAGE_S {
    char FileName[SUB_IMAGE_NAME_SIZE];  // shown in log lines only
    unsigned int FileLength;             // 0: the entry is empty
    unsigned int FileOffset;             // absolute offset of the image in the package
    unsigned int FlashOffset;            // offset inside the flash device
    unsigned int ulReserved;
};
static_assert(sizeof(SUB_IMAGE_S) == SUB_IMAGE_SIZE, "SUB_IMAGE_S is the stored entry");
static_assert(offsetof(IMAGE_HEAD_S, DigSig) == IMAGE_DIGSIG_OFFSET, "head layout");
static_assert(offsetof(IMAGE_HEAD_S, ulSubImageNum) == IMAGE_SUBNUM_OFFSET, "head layout");

// Reads the sub-image table of a package: a heap block of entries (the caller frees it
// with free()), or null on failure. The block holds the entries the head counts, but
// never more than the file can hold (UPDATE_TableEntriesHeld), so a count claimed by
// the head cannot inflate it; the number of entries in the block is stored through
// pulSubImageNum when given. Entries past the end of a short file read as empty, like
// the indexes past the block.
SUB_IMAGE_S *UPDATE_GetFileStruct(const char *pszBinFile, unsigned int *pulSubImageNum = nullptr);

// The entries of a table of ulSubImageNum entries that a block needs for the open
// package fd: those whose first byte lies inside the file, and at least the
// IMAGE_HEAD_ENTRIES of the head region (so a short file reads as before), never more
// than ulSubImageNum.
unsigned int UPDATE_TableEntriesHeld(int fd, unsigned int ulSubImageNum);

// The entry at ulIndex, or null when it is absent (index at or beyond the count, or
// length 0).
const SUB_IMAGE_S *UPDATE_GetSubImage(const SUB_IMAGE_S *pstFileStruct, unsigned int ulSubImageNum,
                                      unsigned int ulIndex);

// The entry's name as log lines show it: up to its first NUL, control characters
// escaped (UPDATE_ShownText).
std::string UPDATE_EntryName(const SUB_IMAGE_S &stEntry);

// The line a write logs of the entry it reads ("read FileName:..., FlashOffset:...\n").
std::string UPDATE_EntryReadLine(const SUB_IMAGE_S &stEntry);

// Copies ulFileLength bytes from ulFileOffset of the package into pszUnpackFileName
// (created or truncated, mode 0777 before the umask). An entry that runs past the end
// of the package yields a shorter file. 0, or -2 no memory, -3 a file cannot be opened,
// -4 seek failed, -5 read failed, -6 write failed.
int UPDATE_UnpackFile(const char *pszBinFile, unsigned int ulFileOffset, unsigned int ulFileLength,
                      const char *pszUnpackFileName);

#endif
