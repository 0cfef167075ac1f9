// SPDX-License-Identifier: Apache-2.0
// Where a write lands on the chip, and whether it stays inside the partition it targets.
// The erase and copy tools erase whole blocks from where a write starts, so a write
// covers its length rounded up to whole erase blocks.
#ifndef FLASH_PARTITION_BOUNDS_H
#define FLASH_PARTITION_BOUNDS_H

#include "flash/board_profile.h"

#include <cstdint>

// The chip offset at which a package write of an image with flash offset ulFlashOffset
// starts: NOR boards write at that chip offset (through the whole-chip device), the NAND
// tools write from the start of the partition device.
uint64_t FLASH_PackageWriteStart(const PARTITION_INFO_S &stPart, uint32_t ulFlashType, uint32_t ulFlashOffset);

// The erase blocks a write of ulLength bytes into stPart covers, from a block boundary.
uint32_t FLASH_EraseBlocks(const PARTITION_INFO_S &stPart, uint32_t ulLength);

// Whether ulLength bytes written from chip offset ullStart, with the rest of their last
// erase block, lie inside stPart (never in an empty entry).
bool FLASH_WriteFitsPartition(const PARTITION_INFO_S &stPart, uint64_t ullStart, uint32_t ulLength);

#endif
