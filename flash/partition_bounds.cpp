// SPDX-License-Identifier: Apache-2.0
#include "flash/partition_bounds.h"

// Finds the chip offset where a write starts and checks that its whole erase blocks end inside the
// partition.
uint64_t FLASH_PackageWriteStart(const PARTITION_INFO_S &stPart, uint32_t ulFlashType, uint32_t ulFlashOffset)
{
    return ulFlashType == FLASH_TYPE_NOR ? ulFlashOffset : stPart.ulOffset;
}

bool FLASH_WriteFitsPartition(const PARTITION_INFO_S &stPart, uint64_t ullStart, uint32_t ulLength)
{
    if (stPart.ulSize == 0) {
        return false;
    }
    const uint64_t ullBlock = stPart.ulBlockSize != 0 ? stPart.ulBlockSize : 1;
    // With blocks of 0x10000 bytes, 0x10001 bytes cover 0x20000. The 64-bit block size keeps the
    // sum from wrapping.
    const uint64_t ullCovered = (ulLength + ullBlock - 1) / ullBlock * ullBlock;
    const uint64_t ullPartEnd = static_cast<uint64_t>(stPart.ulOffset) + stPart.ulSize;
    return ullStart >= stPart.ulOffset && ullStart + ullCovered <= ullPartEnd;
}
