// SPDX-License-Identifier: Apache-2.0
// The NVRAM item store: named settings shared with the boot loader, kept by the
// board's NVRAM driver behind DEVICE_NVRAM ("/dev/hal_nvram").
#ifndef FLASH_UPDATE_NVRAM_H
#define FLASH_UPDATE_NVRAM_H

#include <cstddef>

constexpr size_t NVRAM_NAME_SIZE = 64;
constexpr size_t NVRAM_VALUE_SIZE = 1024;
// The driver's store request; its argument is the address of an NVRAM_ITEM_S.
constexpr unsigned long NVRAM_IOCTL_SET = 0x00040615;

// One item as the driver takes it: both texts NUL-terminated and NUL-padded.
struct NVRAM_ITEM_S {
    char szItemName[NVRAM_NAME_SIZE];
    char szItemValue[NVRAM_VALUE_SIZE];
};
static_assert(sizeof(NVRAM_ITEM_S) == 1088, "an NVRAM item is 1088 bytes");

// Stores the item. 0, or -1 when the device cannot be opened or refuses the request.
int UPDATE_SetNvram(const NVRAM_ITEM_S *pstItem);

#endif
