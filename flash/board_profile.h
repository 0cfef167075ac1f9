// SPDX-License-Identifier: Apache-2.0
// Board profiles and partition tables.
//
// Everything board-specific lives in two constant tables: the board profiles (flash
// type, accepted update types, and for every image kind the package sub-image that
// carries it and the device node it is written to) and the partition tables (the flash
// layout by partition). At start-up the front end selects one profile by the build's
// board id and attaches its partition table; afterwards every writer reads the selected
// profile through g_pstBoardProfile and never looks at the board id again.
#ifndef FLASH_BOARD_PROFILE_H
#define FLASH_BOARD_PROFILE_H

#include <cstddef>
#include <cstdint>

// Flash technology of a board.
constexpr uint32_t FLASH_TYPE_NOR = 1;   // images written with the built-in flashcp at chip offsets
constexpr uint32_t FLASH_TYPE_NAND = 2;  // NAND / UBI write path

// Slots of BOARD_PROFILE_S::astImageDev. The comment gives the partition-table entry
// whose ulSize goes with the slot.
enum : uint32_t {
    SLOT_PARTTABLE = 0,       // device partition table
    SLOT_UBOOT = 1,           // boot loader, entry 1 "uboot"
    SLOT_LOGO_ZH = 2,         // Chinese boot logo
    SLOT_CONFIG = 3,          // configuration partition, entry 3 "config"
    SLOT_KERNEL = 4,          // kernel, entry 4 "kernel"
    SLOT_PROGRAM = 5,         // program, entry 5 "program"
    SLOT_ACTIVEX = 6,         // web control, entry 6 "ActiveX"
    SLOT_BACKENV = 7,         // backup boot environment
    SLOT_LOGO_EN = 8,         // English boot logo
    SLOT_LOGO_NON = 9,        // language-neutral boot logo
    SLOT_SLAVE_UBOOT = 10,    // slave-board boot loader, entry 9
    SLOT_SLAVE_KERNEL = 11,   // slave-board kernel, entry 10
    SLOT_SLAVE_PROGRAM = 12,  // slave-board program, entry 11
    SLOT_TVCONFIG = 13,       // TV configuration, entry 16 "tvconfig"
};

// Partition-table entry indexes fixed by role (the same index means the same partition
// on every board).
enum : uint32_t {
    PART_CHIP = 0,
    PART_UBOOT = 1,
    PART_ENV = 2,
    PART_CONFIG = 3,
    PART_KERNEL = 4,
    PART_PROGRAM = 5,
    PART_ACTIVEX = 6,
    PART_BACKENV = 7,
    PART_CUSTOM = 8,
    PART_SLAVE_UBOOT = 9,
    PART_SLAVE_KERNEL = 10,
    PART_SLAVE_PROGRAM = 11,
    PART_LOGO_ZH = 12,
    PART_LOGO_EN = 13,
    PART_LOGO_NON = 14,
    PART_FENV = 15,
    PART_TVCONFIG = 16,
    PART_ERASECNT = 17,
    PART_PANIC = 18,
    PART_CUSTOMLOGO = 19,
    PART_PREVIEWLOGO = 20,
    PART_UBOOTBAK = 21,
};

// Package entries that no slot names: they follow the program's entry at fixed
// distances on every board.
constexpr uint32_t IMAGE_UPDATER_AFTER_PROGRAM = 4;  // the package's own updater ("Update.bin")
constexpr uint32_t IMAGE_CUSTOM_AFTER_PROGRAM = 6;   // the customization archive

constexpr size_t IMAGE_SLOT_NUM = 14;        // slots of a profile's image map
constexpr size_t PARTITION_ENTRY_NUM = 22;   // entries of a partition table
constexpr size_t BOARD_DIRECTORY_NUM = 14;   // entries of each directory
constexpr size_t PARTITION_NAME_SIZE = 16;

// One partition-table entry, 32 bytes; an entry the board does not have is all-zero.
struct PARTITION_INFO_S {
    char szName[PARTITION_NAME_SIZE];  // NUL-terminated, NUL-padded
    uint32_t ulOffset;                 // byte offset from the start of the chip
    uint32_t ulSize;                   // length in bytes; 0 in an empty entry
    uint32_t ulBlockSize;              // erase-block size of the chip in bytes
    uint32_t ulFlag;                   // 0 for the boot-logo regions, 1 otherwise
};
static_assert(sizeof(PARTITION_INFO_S) == 32, "a partition entry is 32 bytes");

// One slot of a profile's image map.
struct IMAGE_DEV_S {
    uint32_t ulFileIndex;    // index in the package's sub-image table
    const char *pszDevPath;  // device node the image goes to; null when the board lacks it
};

struct BOARD_PROFILE_S {
    uint32_t ulFlashType;                     // FLASH_TYPE_NOR or FLASH_TYPE_NAND
    uint32_t ulUpdateMask;                    // update-type bits this board accepts
    IMAGE_DEV_S astImageDev[IMAGE_SLOT_NUM];  // indexed by SLOT_*
    const PARTITION_INFO_S *pstPartition;     // PARTITION_ENTRY_NUM entries; null without a table
};

struct BOARD_PROFILE_DIR_S {
    uint32_t ulBoardId;
    const BOARD_PROFILE_S *pstProfile;
};

struct PARTITION_DIR_S {
    uint32_t ulBoardId;
    const PARTITION_INFO_S *pstPartition;  // null in an unused entry, which matches no id
};

// The indexes of the package entries that follow the program's entry of a profile: the
// package's own updater and the customization archive.
inline uint32_t UPDATE_UpdaterEntryIndex(const BOARD_PROFILE_S *pstProfile)
{
    return pstProfile->astImageDev[SLOT_PROGRAM].ulFileIndex + IMAGE_UPDATER_AFTER_PROGRAM;
}
inline uint32_t UPDATE_CustomEntryIndex(const BOARD_PROFILE_S *pstProfile)
{
    return pstProfile->astImageDev[SLOT_PROGRAM].ulFileIndex + IMAGE_CUSTOM_AFTER_PROGRAM;
}

// The size of partition entry ulPart of a profile; 0 for an empty entry or a profile
// without a table.
inline uint32_t UPDATE_PartitionSize(const BOARD_PROFILE_S *pstProfile, uint32_t ulPart)
{
    return pstProfile->pstPartition != nullptr ? pstProfile->pstPartition[ulPart].ulSize : 0;
}

// The process-wide current profile: null until UPDATE_InitBoardProfile succeeds.
extern const BOARD_PROFILE_S *g_pstBoardProfile;

// The directory entry of board id ulBoardId, or null when the directory has none.
const BOARD_PROFILE_DIR_S *UPDATE_GetBoardProfile(uint32_t ulBoardId);
const PARTITION_DIR_S *UPDATE_GetPartitionEntry(uint32_t ulBoardId);

// Looks ulBoardId up in both directories; on success stores the profile (its partition
// table attached) in *ppstProfile and returns 0. Returns -1 and leaves *ppstProfile
// untouched when either lookup fails.
int UPDATE_SelectBoardProfile(uint32_t ulBoardId, const BOARD_PROFILE_S **ppstProfile);

// UPDATE_SelectBoardProfile with the build's board id (UPDATE_BOARD_ID).
int UPDATE_InitBoardProfile(const BOARD_PROFILE_S **ppstProfile);

#endif
