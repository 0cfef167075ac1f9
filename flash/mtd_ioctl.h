// SPDX-License-Identifier: Apache-2.0
// The Linux MTD character-device interface the flash applets use: the records and
// request numbers, fixed here at the kernel's ABI (the same on 32- and 64-bit systems).
#ifndef FLASH_MTD_IOCTL_H
#define FLASH_MTD_IOCTL_H

#include <cstdint>

constexpr uint8_t MTD_TYPE_NANDFLASH = 4;

// The kernel's mtd_info_user.
struct MTD_INFO_USER_S {
    uint8_t ucType;
    uint8_t aucPad[3];
    uint32_t ulFlags;
    uint32_t ulSize;       // total size in bytes
    uint32_t ulEraseSize;  // erase-block size in bytes
    uint32_t ulWriteSize;
    uint32_t ulOobSize;
    uint64_t ullPadding;
};
static_assert(sizeof(MTD_INFO_USER_S) == 32, "mtd_info_user is 32 bytes");

// The kernel's erase_info_user.
struct MTD_ERASE_INFO_S {
    uint32_t ulStart;
    uint32_t ulLength;
};
static_assert(sizeof(MTD_ERASE_INFO_S) == 8, "erase_info_user is 8 bytes");

constexpr unsigned long MTD_MEMGETINFO = 0x80204d01;     // _IOR('M', 1, mtd_info_user)
constexpr unsigned long MTD_MEMERASE = 0x40084d02;       // _IOW('M', 2, erase_info_user)
constexpr unsigned long MTD_MEMGETBADBLOCK = 0x40084d0b; // _IOW('M', 11, int64 offset)

#endif
