// SPDX-License-Identifier: Apache-2.0
#include "flash/update_nvram.h"

#include "base/device_tools.h"
#include "base/raii.h"
#include "base/update_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>

#undef UPDATE_LOG_SOURCE
// Stores one named setting by passing a copy of the item to the board's NVRAM driver in a single
// ioctl; UniqueFd closes the device on each return after the open.
#define UPDATE_LOG_SOURCE "update_nvram"

int UPDATE_SetNvram(const NVRAM_ITEM_S *pstItem)
{
    if (pstItem == nullptr) {
        return -1;
    }
    UniqueFd fd(open(DEVICE_NVRAM, O_RDWR));
    if (!fd.valid()) {
        UPDATE_Log("open %s\n", DEVICE_NVRAM);
        return -1;
    }
    // The driver takes the record's address and does not change it.
    NVRAM_ITEM_S stItem = *pstItem;
    if (ioctl(fd.get(), NVRAM_IOCTL_SET, &stItem) != 0) {
        // Both texts must be NUL-terminated within their arrays, because %s prints them here.
        UPDATE_Log("Failed to set nvram value(%s) of %s, errno(%s)\n", stItem.szItemValue, stItem.szItemName,
                   strerror(errno));
        return -1;
    }
    return 0;
}
