// SPDX-License-Identifier: Apache-2.0
#include "flash/board_profile.h"

#include "update_config.h"

namespace {

// Device nodes; slots of one profile may share a string.
constexpr char DEV_MTD1[] = "/dev/mtd1";
constexpr char DEV_MTD2[] = "/dev/mtd2";
constexpr char DEV_MTD3[] = "/dev/mtd3";
constexpr char DEV_MTD4[] = "/dev/mtd4";
constexpr char DEV_MTD5[] = "/dev/mtd5";
constexpr char DEV_MTD6[] = "/dev/mtd6";
constexpr char DEV_MTD7[] = "/dev/mtd7";
constexpr char DEV_MTD8[] = "/dev/mtd8";
constexpr char DEV_MTD9[] = "/dev/mtd9";
constexpr char DEV_MTD10[] = "/dev/mtd10";
constexpr char DEV_MTD11[] = "/dev/mtd11";
// This node and the sda and bootlogo nodes below appear only in image map 5; the other maps use
// mtd nodes alone.
constexpr char DEV_PARTTABLE[] = "/dev/parttable";
constexpr char DEV_SDA1[] = "/dev/sda1";
constexpr char DEV_SDA3[] = "/dev/sda3";
constexpr char DEV_SDA5[] = "/dev/sda5";
constexpr char DEV_SDA6[] = "/dev/sda6";
constexpr char DEV_SDA7[] = "/dev/sda7";
constexpr char DEV_SDA8[] = "/dev/sda8";
constexpr char DEV_LOGO_ZH[] = "/dev/bootlogo_zh";
constexpr char DEV_LOGO_EN[] = "/dev/bootlogo_en";
constexpr char DEV_LOGO_NON[] = "/dev/bootlogo_non";

// The null path is what marks a slot as absent. Index 0 cannot do it, because 0 is also a real
// sub-image index: most maps send sub-image 0 to /dev/mtd1.
constexpr IMAGE_DEV_S NONE = {0, nullptr};

// Image maps, slots 0 to 13; the partition tables are attached below.
constexpr BOARD_PROFILE_S g_astImageMaps[BOARD_DIRECTORY_NUM] = {
    /* 0 */ {FLASH_TYPE_NAND, 0xff,
             {NONE, {0, DEV_MTD1}, {1, DEV_MTD2}, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, {5, DEV_MTD6},
              {9, DEV_MTD7}, NONE, NONE, NONE, NONE, NONE, NONE},
             nullptr},
    /* 1 */ {FLASH_TYPE_NAND, 0x1f,
             {NONE, {0, DEV_MTD1}, {1, DEV_MTD2}, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, NONE,
              {9, DEV_MTD6}, NONE, NONE, NONE, NONE, NONE, NONE},
             nullptr},
    /* 2 */ {FLASH_TYPE_NAND, 0x1f,
             {NONE, {0, DEV_MTD1}, {1, DEV_MTD2}, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, {5, DEV_MTD6},
              {9, DEV_MTD7}, NONE, NONE, NONE, NONE, NONE, NONE},
             nullptr},
    /* 3 */ {FLASH_TYPE_NOR, 0x7ff,
             {NONE, {0, DEV_MTD1}, {1, DEV_MTD2}, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, {5, DEV_MTD6},
              {9, DEV_MTD8}, {1, DEV_MTD2}, {7, DEV_MTD2}, {11, DEV_MTD9}, {12, DEV_MTD10}, {13, DEV_MTD11}, NONE},
             nullptr},
    /* 4 */ {FLASH_TYPE_NOR, 0xff,
             {NONE, {0, DEV_MTD1}, {1, DEV_MTD2}, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, {5, DEV_MTD7},
              {9, DEV_MTD8}, {1, DEV_MTD2}, {7, DEV_MTD2}, NONE, NONE, NONE, NONE},
             nullptr},
    /* 5 */ {FLASH_TYPE_NOR, 0x7f,
             {{0, DEV_PARTTABLE}, {1, DEV_SDA1}, {10, DEV_LOGO_ZH}, {2, DEV_SDA7}, {3, DEV_SDA3}, {4, DEV_SDA8},
              {5, DEV_SDA6}, NONE, {6, DEV_LOGO_EN}, {7, DEV_LOGO_NON}, NONE, {12, DEV_SDA5}, NONE, NONE},
             nullptr},
    /* 6 */ {FLASH_TYPE_NAND, 0x8ff,
             {NONE, {0, DEV_MTD1}, NONE, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, {5, DEV_MTD6},
              {9, DEV_MTD7}, NONE, NONE, NONE, NONE, NONE, {11, DEV_MTD9}},
             nullptr},
    /* 7 */ {FLASH_TYPE_NAND, 0xff,
             {NONE, {0, DEV_MTD1}, {1, DEV_MTD2}, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, {5, DEV_MTD6},
              {9, DEV_MTD8}, {1, DEV_MTD2}, {7, DEV_MTD2}, {11, DEV_MTD9}, {12, DEV_MTD10}, {13, DEV_MTD11}, NONE},
             nullptr},
    /* 8 */ {FLASH_TYPE_NAND, 0x8ff,
             {NONE, {0, DEV_MTD1}, NONE, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, {5, DEV_MTD6},
              {9, DEV_MTD7}, NONE, NONE, NONE, NONE, NONE, {11, DEV_MTD9}},
             nullptr},
    /* 9 */ {FLASH_TYPE_NAND, 0xff,
             {NONE, {0, DEV_MTD1}, {1, DEV_MTD2}, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, {5, DEV_MTD6},
              {9, DEV_MTD7}, NONE, NONE, NONE, NONE, NONE, NONE},
             nullptr},
    /* 10 */ {FLASH_TYPE_NOR, 0xdf,
              {NONE, {0, DEV_MTD1}, {1, DEV_MTD2}, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, NONE,
               {9, DEV_MTD7}, {1, DEV_MTD2}, {7, DEV_MTD2}, NONE, NONE, NONE, NONE},
              nullptr},
    /* 11 */ {FLASH_TYPE_NOR, 0xdf,
              {NONE, {0, DEV_MTD1}, {1, DEV_MTD2}, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, NONE,
               {9, DEV_MTD7}, {1, DEV_MTD2}, {7, DEV_MTD2}, NONE, NONE, NONE, NONE},
              nullptr},
    /* 12 */ {FLASH_TYPE_NOR, 0xdf,
              {NONE, {0, DEV_MTD1}, {1, DEV_MTD2}, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, NONE,
               {9, DEV_MTD7}, {6, DEV_MTD2}, {7, DEV_MTD2}, NONE, NONE, NONE, NONE},
              nullptr},
    /* 13 */ {FLASH_TYPE_NAND, 0xdf,
              {NONE, {0, DEV_MTD1}, NONE, {2, DEV_MTD3}, {3, DEV_MTD4}, {4, DEV_MTD5}, NONE,
               {9, DEV_MTD7}, NONE, NONE, NONE, NONE, NONE, NONE},
              nullptr},
};

// Unsigned 32-bit on purpose of range: a product with it stays exact up to 4194303 KiB. The
// largest value in these tables, 131072 KiB, gives 134217728 bytes.
constexpr uint32_t KiB = 1024;
constexpr uint32_t BLOCK_128K = 128 * KiB;
constexpr uint32_t BLOCK_64K = 64 * KiB;

// A used entry; start and length in KiB.
template <size_t N>
constexpr PARTITION_INFO_S Entry(const char (&szName)[N], uint32_t ulOffsetKiB, uint32_t ulSizeKiB,
                                 uint32_t ulBlockSize, uint32_t ulFlag = 1)
{
    // N counts the terminating NUL, so a 15-character name such as "bootlogo_non.gz" has N = 16
    // and just fits. A longer one stops the build instead of running past szName.
    static_assert(N <= PARTITION_NAME_SIZE, "partition name longer than 15 characters");
    // Zeroing the whole entry first supplies the NUL padding after a short name, since the loop
    // writes only N bytes.
    PARTITION_INFO_S st = {};
    // A plain loop because the tables are constexpr and memcpy cannot run in a constant
    // expression. The last pass copies the literal's NUL.
    for (size_t i = 0; i < N; ++i) {
        st.szName[i] = szName[i];
    }
    // Rows are written in KiB, but the stored fields are bytes: an offset of 448 becomes 458752.
    st.ulOffset = ulOffsetKiB * KiB;
    st.ulSize = ulSizeKiB * KiB;
    st.ulBlockSize = ulBlockSize;
    st.ulFlag = ulFlag;
    return st;
}

// A boot-logo region: flag 0.
template <size_t N>
constexpr PARTITION_INFO_S Logo(const char (&szName)[N], uint32_t ulOffsetKiB, uint32_t ulSizeKiB,
                                uint32_t ulBlockSize)
{
    // Same conversion and name check as Entry; only the default flag of 1 is replaced.
    return Entry(szName, ulOffsetKiB, ulSizeKiB, ulBlockSize, 0);
}

// Holds the place of a partition the board lacks, because entries are found by their PART_ index.
// Dropping one from the middle of a table would still compile, with zero entries filled in at the
// end, but would move each later partition to a wrong index.
constexpr PARTITION_INFO_S EMPTY = {};

constexpr uint32_t B8 = BLOCK_128K;
// Rows stand in PART_ order, not in address order. Sorted by offset, the partitions after "chip"
// adjoin without gaps, from "uboot" at 3072 to the end of "ActiveX" at 118784 + 12288 = 131072
// KiB. "chip" spans that whole range and so overlaps every other entry. When one partition is
// resized, its neighbour's offset has to move with it.
constexpr PARTITION_INFO_S g_astPartition8[PARTITION_ENTRY_NUM] = {
    Entry("chip", 3072, 128000, B8),
    Entry("uboot", 3072, 6656, B8),
    Entry("fenv", 13824, 768, B8),
    Entry("config", 16896, 8192, B8),
    Entry("kernel", 25088, 17408, B8),
    Entry("program", 42496, 63360, B8),
    Entry("ActiveX", 118784, 12288, B8),
    Entry("backenv", 107008, 768, B8),
    Entry("custom", 118016, 768, B8),
    EMPTY,
    EMPTY,
    EMPTY,
    Logo("bootlogo_zh.gz", 16128, 768, B8),
    Logo("bootlogo_en.gz", 15360, 768, B8),
    Logo("bootlogo_non.gz", 14592, 768, B8),
    Entry("env", 9728, 4096, B8),
    Entry("tvconfig", 107776, 10240, B8),
    Entry("erasecnt", 106880, 128, B8),
    Entry("panic", 105856, 1024, B8),
    EMPTY,
    EMPTY,
    EMPTY,
};

constexpr uint32_t B9 = BLOCK_128K;
// Here the chip range starts at 0. "program" is the last region by address, ending at 31488 +
// 99584 = 131072 KiB, the end of "chip", although its index is 5.
constexpr PARTITION_INFO_S g_astPartition9[PARTITION_ENTRY_NUM] = {
    Entry("chip", 0, 131072, B9),
    Entry("uboot", 0, 768, B9),
    Entry("env", 1280, 512, B9),
    Entry("config", 3328, 10240, B9),
    Entry("kernel", 13568, 8192, B9),
    Entry("program", 31488, 99584, B9),
    Entry("ActiveX", 21760, 7936, B9),
    Entry("backenv", 29952, 512, B9),
    Entry("custom", 30464, 1024, B9),
    EMPTY,
    EMPTY,
    EMPTY,
    Logo("bootlogo_zh.gz", 1792, 512, B9),
    Logo("bootlogo_en.gz", 2304, 512, B9),
    Logo("bootlogo_non.gz", 2816, 512, B9),
    Entry("fenv", 768, 512, B9),
    EMPTY,
    Entry("erasecnt", 29824, 128, B9),
    EMPTY,
    EMPTY,
    Entry("previewlogo.gz", 29696, 128, B9),
    EMPTY,
};

// With this block size, 65536 bytes, the boot-logo rows of the table below do not start on a block
// boundary, while its other used rows do.
constexpr uint32_t B10 = BLOCK_64K;
// The three logos lie inside the "env" partition: "env" covers 384 to 448 KiB, and the logos fill
// 388 to 448 in 20 KiB pieces, leaving the first 4 KiB. All of it is one 64 KiB erase block, so
// erasing that block for a logo also clears the environment, and the other way round.
constexpr PARTITION_INFO_S g_astPartition10[PARTITION_ENTRY_NUM] = {
    Entry("chip", 0, 16384, B10),
    Entry("uboot", 0, 384, B10),
    Entry("env", 384, 64, B10),
    Entry("config", 448, 384, B10),
    Entry("kernel", 832, 1728, B10),
    Entry("program", 2560, 13696, B10),
    EMPTY,
    Entry("backenv", 16256, 64, B10),
    Entry("custom", 16320, 64, B10),
    EMPTY,
    EMPTY,
    EMPTY,
    Logo("bootlogo_zh.gz", 428, 20, B10),
    Logo("bootlogo_en.gz", 408, 20, B10),
    Logo("bootlogo_non.gz", 388, 20, B10),
    EMPTY,
    EMPTY,
    EMPTY,
    EMPTY,
    EMPTY,
    EMPTY,
    EMPTY,
};

constexpr uint32_t B11 = BLOCK_64K;
// The logos share the erase block of "env" as on board 10. "program" ends earlier, at 2944 + 12992
// = 15936 KiB, which makes room for "previewlogo.gz" and then "customlogo.gz" before "backenv" at
// 16256.
constexpr PARTITION_INFO_S g_astPartition11[PARTITION_ENTRY_NUM] = {
    Entry("chip", 0, 16384, B11),
    Entry("uboot", 0, 384, B11),
    Entry("env", 384, 64, B11),
    Entry("config", 448, 384, B11),
    Entry("kernel", 832, 2112, B11),
    Entry("program", 2944, 12992, B11),
    EMPTY,
    Entry("backenv", 16256, 64, B11),
    Entry("custom", 16320, 64, B11),
    EMPTY,
    EMPTY,
    EMPTY,
    Logo("bootlogo_zh.gz", 428, 20, B11),
    Logo("bootlogo_en.gz", 408, 20, B11),
    Logo("bootlogo_non.gz", 388, 20, B11),
    EMPTY,
    EMPTY,
    EMPTY,
    EMPTY,
    Entry("customlogo.gz", 16000, 256, B11),
    Entry("previewlogo.gz", 15936, 64, B11),
    EMPTY,
};

constexpr uint32_t B12 = BLOCK_64K;
// "uboot" is 64 KiB shorter than on boards 10 and 11, so "env" starts at 320 KiB and the logos
// inside it at 324. "panic" takes the 128 KiB between the end of "program" at 15808 and
// "previewlogo.gz" at 15936.
constexpr PARTITION_INFO_S g_astPartition12[PARTITION_ENTRY_NUM] = {
    Entry("chip", 0, 16384, B12),
    Entry("uboot", 0, 320, B12),
    Entry("env", 320, 64, B12),
    Entry("config", 384, 384, B12),
    Entry("kernel", 768, 1920, B12),
    Entry("program", 2688, 13120, B12),
    EMPTY,
    Entry("backenv", 16256, 64, B12),
    Entry("custom", 16320, 64, B12),
    EMPTY,
    EMPTY,
    EMPTY,
    Logo("bootlogo_zh.gz", 364, 20, B12),
    Logo("bootlogo_en.gz", 344, 20, B12),
    Logo("bootlogo_non.gz", 324, 20, B12),
    EMPTY,
    EMPTY,
    EMPTY,
    Entry("panic", 15808, 128, B12),
    Entry("customlogo.gz", 16000, 256, B12),
    Entry("previewlogo.gz", 15936, 64, B12),
    EMPTY,
};

constexpr uint32_t B13 = BLOCK_128K;
// The chip range starts at 2816 KiB, not 0, yet the offsets still count from the start of the
// chip: 2816 + 128256 = 131072. This is the one table that fills the last index, with "ubootbak"
// directly behind "uboot" at 2816 + 768 = 3584.
constexpr PARTITION_INFO_S g_astPartition13[PARTITION_ENTRY_NUM] = {
    Entry("chip", 2816, 128256, B13),
    Entry("uboot", 2816, 768, B13),
    Entry("env", 4864, 512, B13),
    Entry("config", 6912, 16384, B13),
    Entry("kernel", 23296, 8192, B13),
    Entry("program", 34304, 96768, B13),
    EMPTY,
    Entry("backenv", 31488, 512, B13),
    Entry("custom", 33280, 768, B13),
    EMPTY,
    EMPTY,
    EMPTY,
    Logo("bootlogo_zh.gz", 6400, 512, B13),
    Logo("bootlogo_en.gz", 5888, 512, B13),
    Logo("bootlogo_non.gz", 5376, 512, B13),
    Entry("fenv", 4352, 512, B13),
    EMPTY,
    Entry("erasecnt", 33024, 256, B13),
    Entry("panic", 32000, 1024, B13),
    EMPTY,
    Entry("previewlogo.gz", 34048, 256, B13),
    Entry("ubootbak", 3584, 768, B13),
};

// A profile with its partition table. Boards 0 to 7 have no table, so they can never be
// selected.
constexpr BOARD_PROFILE_S Attach(BOARD_PROFILE_S stProfile, const PARTITION_INFO_S *pstPartition)
{
    // stProfile is a by-value copy, so the entry in g_astImageMaps keeps its null table.
    stProfile.pstPartition = pstPartition;
    return stProfile;
}

// Order matters: each position must hold the profile of the board with that number, as the
// directory below pairs id and position. The first eight are copied unchanged and keep a null
// pstPartition.
constexpr BOARD_PROFILE_S g_astProfiles[BOARD_DIRECTORY_NUM] = {
    g_astImageMaps[0], g_astImageMaps[1], g_astImageMaps[2], g_astImageMaps[3],
    g_astImageMaps[4], g_astImageMaps[5], g_astImageMaps[6], g_astImageMaps[7],
    Attach(g_astImageMaps[8], g_astPartition8),   Attach(g_astImageMaps[9], g_astPartition9),
    Attach(g_astImageMaps[10], g_astPartition10), Attach(g_astImageMaps[11], g_astPartition11),
    Attach(g_astImageMaps[12], g_astPartition12), Attach(g_astImageMaps[13], g_astPartition13),
};

// Lookups compare ulBoardId and do not index by it, so the ids need not be consecutive.
constexpr BOARD_PROFILE_DIR_S g_astProfileDir[BOARD_DIRECTORY_NUM] = {
    {0, &g_astProfiles[0]},   {1, &g_astProfiles[1]},   {2, &g_astProfiles[2]},   {3, &g_astProfiles[3]},
    {4, &g_astProfiles[4]},   {5, &g_astProfiles[5]},   {6, &g_astProfiles[6]},   {7, &g_astProfiles[7]},
    {8, &g_astProfiles[8]},   {9, &g_astProfiles[9]},   {10, &g_astProfiles[10]}, {11, &g_astProfiles[11]},
    {12, &g_astProfiles[12]}, {13, &g_astProfiles[13]},
};

// Six tables, then eight unused entries that match no id.
constexpr PARTITION_DIR_S g_astPartitionDir[BOARD_DIRECTORY_NUM] = {
    {8, g_astPartition8},   {9, g_astPartition9},   {10, g_astPartition10},
    {11, g_astPartition11}, {12, g_astPartition12}, {13, g_astPartition13},
    {0, nullptr},           {0, nullptr},           {0, nullptr},
    {0, nullptr},           {0, nullptr},           {0, nullptr},
    {0, nullptr},           {0, nullptr},
};

}  // namespace

// Points into the constant tables once set, so it is never freed. Nothing in this source file
// assigns it directly; it changes only when a caller passes its address as ppstProfile.
const BOARD_PROFILE_S *g_pstBoardProfile = nullptr;

// Linear search by id. Ids 0 to 13 are found, including boards without a partition table, so a hit
// here alone does not mean the board can be selected.
const BOARD_PROFILE_DIR_S *UPDATE_GetBoardProfile(uint32_t ulBoardId)
{
    for (const BOARD_PROFILE_DIR_S &stEntry : g_astProfileDir) {
        if (stEntry.pstProfile != nullptr && stEntry.ulBoardId == ulBoardId) {
            return &stEntry;
        }
    }
    return nullptr;
}

const PARTITION_DIR_S *UPDATE_GetPartitionEntry(uint32_t ulBoardId)
{
    for (const PARTITION_DIR_S &stEntry : g_astPartitionDir) {
        // The null test must stay: the unused entries carry id 0, so a search for board 0 would
        // otherwise return one of them. With it, board 0 gives null, as do 1 to 7.
        if (stEntry.pstPartition != nullptr && stEntry.ulBoardId == ulBoardId) {
            return &stEntry;
        }
    }
    return nullptr;
}

// Both lookups finish before the output is written, which is what keeps *ppstProfile unchanged on
// failure. Board 5 has a profile but no partition entry and gives -1; board 8 passes both and
// gives 0.
int UPDATE_SelectBoardProfile(uint32_t ulBoardId, const BOARD_PROFILE_S **ppstProfile)
{
    const BOARD_PROFILE_DIR_S *pstProfileEntry = UPDATE_GetBoardProfile(ulBoardId);
    if (pstProfileEntry == nullptr) {
        return -1;
    }
    // Used only as a check; the caller gets the table through the profile's own pstPartition. A
    // new table therefore has to be entered twice, in g_astPartitionDir and through Attach. With
    // the directory entry alone, selection would succeed with a null table and
    // UPDATE_PartitionSize would return 0.
    const PARTITION_DIR_S *pstPartEntry = UPDATE_GetPartitionEntry(ulBoardId);
    if (pstPartEntry == nullptr) {
        return -1;
    }
    *ppstProfile = pstProfileEntry->pstProfile;
    return 0;
}

int UPDATE_InitBoardProfile(const BOARD_PROFILE_S **ppstProfile)
{
    // A build whose UPDATE_BOARD_ID is not 8 to 13 gets -1 here, at run time, not a compile error.
    return UPDATE_SelectBoardProfile(UPDATE_BOARD_ID, ppstProfile);
}
