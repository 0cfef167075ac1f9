// SPDX-License-Identifier: Apache-2.0
#include "flash/partition_bounds.h"

// Finds the chip offset where a write starts and checks that its whole erase blocks end inside the
// partition.
uint64_t FLASH_PackageWriteStart(const PARTITION_INFO_S &stPart, uint32_t ulFlashType, uint32_t ulFlashOffset)
{
    return ulFlashType == FLASH_TYPE_NOR ? ulFlashOffset : stPart.ulOffset;
}

namespace {

uint64_t BlockSize(const PARTITION_INFO_S &stPart)
{
    return stPart.ulBlockSize != 0 ? stPart.ulBlockSize : 1;
}

}  // namespace

uint32_t FLASH_EraseBlocks(const PARTITION_INFO_S &stPart, uint32_t ulLength)
{
    const uint64_t ullBlock = BlockSize(stPart);
    return static_cast<uint32_t>((ulLength + ullBlock - 1) / ullBlock);
}

bool FLASH_WriteFitsPartition(const PARTITION_INFO_S &stPart, uint64_t ullStart, uint32_t ulLength)
{
    if (stPart.ulSize == 0) {
        return false;
    }
    const uint64_t ullCovered = FLASH_EraseBlocks(stPart, ulLength) * BlockSize(stPart);
    const uint64_t ullPartEnd = static_cast<uint64_t>(stPart.ulOffset) + stPart.ulSize;
    return ullStart >= stPart.ulOffset && ullStart + ullCovered <= ullPartEnd;
}
