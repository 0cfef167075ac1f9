// SPDX-License-Identifier: Apache-2.0
#include "flash/board_profile.h"
#include "frontend/request.h"
#include "update_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// The board profiles as published: flash type, mask, then the 14 slots, each "index path"
// or "-" for an empty slot.
struct PROFILE_ROW_S {
    uint32_t ulId;
    uint32_t ulFlashType;
    uint32_t ulMask;
    // The position in the row is the slot number. The slot loop runs to IMAGE_SLOT_NUM and reads
    // one cell for each slot, so the array must have at least that many.
    const char *apszSlots[14];
};

// One row per board id, and as many rows as the board directory has entries. One device may stand
// in several slots with different file indexes: on board 3, /dev/mtd2 is in slots 2, 8 and 9 with
// indexes 1, 1 and 7.
const PROFILE_ROW_S g_astExpectedProfiles[] = {
    {0, 2, 0xff, {"-", "0 /dev/mtd1", "1 /dev/mtd2", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "5 /dev/mtd6",
                  "9 /dev/mtd7", "-", "-", "-", "-", "-", "-"}},
    {1, 2, 0x1f, {"-", "0 /dev/mtd1", "1 /dev/mtd2", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "-",
                  "9 /dev/mtd6", "-", "-", "-", "-", "-", "-"}},
    {2, 2, 0x1f, {"-", "0 /dev/mtd1", "1 /dev/mtd2", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "5 /dev/mtd6",
                  "9 /dev/mtd7", "-", "-", "-", "-", "-", "-"}},
    {3, 1, 0x7ff, {"-", "0 /dev/mtd1", "1 /dev/mtd2", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "5 /dev/mtd6",
                   "9 /dev/mtd8", "1 /dev/mtd2", "7 /dev/mtd2", "11 /dev/mtd9", "12 /dev/mtd10", "13 /dev/mtd11", "-"}},
    {4, 1, 0xff, {"-", "0 /dev/mtd1", "1 /dev/mtd2", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "5 /dev/mtd7",
                  "9 /dev/mtd8", "1 /dev/mtd2", "7 /dev/mtd2", "-", "-", "-", "-"}},
    {5, 1, 0x7f, {"0 /dev/parttable", "1 /dev/sda1", "10 /dev/bootlogo_zh", "2 /dev/sda7", "3 /dev/sda3",
                  "4 /dev/sda8", "5 /dev/sda6", "-", "6 /dev/bootlogo_en", "7 /dev/bootlogo_non", "-",
                  "12 /dev/sda5", "-", "-"}},
    {6, 2, 0x8ff, {"-", "0 /dev/mtd1", "-", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "5 /dev/mtd6",
                   "9 /dev/mtd7", "-", "-", "-", "-", "-", "11 /dev/mtd9"}},
    {7, 2, 0xff, {"-", "0 /dev/mtd1", "1 /dev/mtd2", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "5 /dev/mtd6",
                  "9 /dev/mtd8", "1 /dev/mtd2", "7 /dev/mtd2", "11 /dev/mtd9", "12 /dev/mtd10", "13 /dev/mtd11", "-"}},
    {8, 2, 0x8ff, {"-", "0 /dev/mtd1", "-", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "5 /dev/mtd6",
                   "9 /dev/mtd7", "-", "-", "-", "-", "-", "11 /dev/mtd9"}},
    {9, 2, 0xff, {"-", "0 /dev/mtd1", "1 /dev/mtd2", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "5 /dev/mtd6",
                  "9 /dev/mtd7", "-", "-", "-", "-", "-", "-"}},
    {10, 1, 0xdf, {"-", "0 /dev/mtd1", "1 /dev/mtd2", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "-",
                   "9 /dev/mtd7", "1 /dev/mtd2", "7 /dev/mtd2", "-", "-", "-", "-"}},
    {11, 1, 0xdf, {"-", "0 /dev/mtd1", "1 /dev/mtd2", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "-",
                   "9 /dev/mtd7", "1 /dev/mtd2", "7 /dev/mtd2", "-", "-", "-", "-"}},
    {12, 1, 0xdf, {"-", "0 /dev/mtd1", "1 /dev/mtd2", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "-",
                   "9 /dev/mtd7", "6 /dev/mtd2", "7 /dev/mtd2", "-", "-", "-", "-"}},
    {13, 2, 0xdf, {"-", "0 /dev/mtd1", "-", "2 /dev/mtd3", "3 /dev/mtd4", "4 /dev/mtd5", "-",
                   "9 /dev/mtd7", "-", "-", "-", "-", "-", "-"}},
};

// The partition tables as published, one row per entry, columns boards 8 to 13: "start +
// size" in KiB, or "-" for an all-zero entry. The names are those of boards 9 to 13;
// board 8 swaps "env" and "fenv".
struct PARTITION_ROW_S {
    // Used as the index into the board's partition table, so it decides which entry is compared,
    // whatever the order of the rows.
    uint32_t ulEntry;
    // Not compared where a board's cell is "-", since such an entry must have no name at all:
    // "ActiveX" counts for boards 8 and 9 only.
    const char *pszName;
    const char *apszBoards[6];
};

// Entries may overlap, so the rows cannot be read as a list of separate areas. "chip" spans the
// others, and on board 10 the three logos fill 388 to 448 KiB, inside "env" at 384 to 448. On
// board 12 the areas after "program" follow each other without a gap: 2688 + 13120 = 15808 is
// where "panic" starts, and "custom" ends at 16384, the end of the chip.
const PARTITION_ROW_S g_astExpectedPartitions[] = {
    {0, "chip", {"3072 + 128000", "0 + 131072", "0 + 16384", "0 + 16384", "0 + 16384", "2816 + 128256"}},
    {1, "uboot", {"3072 + 6656", "0 + 768", "0 + 384", "0 + 384", "0 + 320", "2816 + 768"}},
    {2, "env", {"13824 + 768", "1280 + 512", "384 + 64", "384 + 64", "320 + 64", "4864 + 512"}},
    {3, "config", {"16896 + 8192", "3328 + 10240", "448 + 384", "448 + 384", "384 + 384", "6912 + 16384"}},
    {4, "kernel", {"25088 + 17408", "13568 + 8192", "832 + 1728", "832 + 2112", "768 + 1920", "23296 + 8192"}},
    {5, "program", {"42496 + 63360", "31488 + 99584", "2560 + 13696", "2944 + 12992", "2688 + 13120", "34304 + 96768"}},
    {6, "ActiveX", {"118784 + 12288", "21760 + 7936", "-", "-", "-", "-"}},
    {7, "backenv", {"107008 + 768", "29952 + 512", "16256 + 64", "16256 + 64", "16256 + 64", "31488 + 512"}},
    {8, "custom", {"118016 + 768", "30464 + 1024", "16320 + 64", "16320 + 64", "16320 + 64", "33280 + 768"}},
    {9, "", {"-", "-", "-", "-", "-", "-"}},
    {10, "", {"-", "-", "-", "-", "-", "-"}},
    {11, "", {"-", "-", "-", "-", "-", "-"}},
    {12, "bootlogo_zh.gz", {"16128 + 768", "1792 + 512", "428 + 20", "428 + 20", "364 + 20", "6400 + 512"}},
    {13, "bootlogo_en.gz", {"15360 + 768", "2304 + 512", "408 + 20", "408 + 20", "344 + 20", "5888 + 512"}},
    {14, "bootlogo_non.gz", {"14592 + 768", "2816 + 512", "388 + 20", "388 + 20", "324 + 20", "5376 + 512"}},
    {15, "fenv", {"9728 + 4096", "768 + 512", "-", "-", "-", "4352 + 512"}},
    {16, "tvconfig", {"107776 + 10240", "-", "-", "-", "-", "-"}},
    {17, "erasecnt", {"106880 + 128", "29824 + 128", "-", "-", "-", "33024 + 256"}},
    {18, "panic", {"105856 + 1024", "-", "-", "-", "15808 + 128", "32000 + 1024"}},
    {19, "customlogo.gz", {"-", "-", "-", "16000 + 256", "16000 + 256", "-"}},
    {20, "previewlogo.gz", {"-", "29696 + 128", "-", "15936 + 64", "15936 + 64", "34048 + 256"}},
    {21, "ubootbak", {"-", "-", "-", "-", "-", "3584 + 768"}},
};

// Indexed by the same column as apszBoards. An entry need not start on a block boundary: the logo
// at 388 KiB on board 10 lies inside a 64 KiB block.
const uint32_t g_aulBlockKiB[6] = {128, 128, 64, 64, 64, 128};  // boards 8 to 13

// Compares one slot with its cell. The fatal checks in here leave only this helper, so the caller
// goes on with the next slot and one run can report several wrong slots.
void ExpectSlot(const IMAGE_DEV_S &stSlot, const char *pszCell)
{
    // An empty slot is known by its null path, not by its index: file index 0 is also a real one,
    // as in "0 /dev/mtd1".
    if (strcmp(pszCell, "-") == 0) {
        EXPECT_EQ(stSlot.pszDevPath, nullptr);
        EXPECT_EQ(stSlot.ulFileIndex, 0u);
        return;
    }
    unsigned int uIndex = 0;
    char szPath[64] = {};
    // The width of 63 leaves room for the NUL in szPath. Both parts must be read, so a mistyped
    // cell fails here instead of being compared as index 0.
    ASSERT_EQ(sscanf(pszCell, "%u %63s", &uIndex, szPath), 2) << pszCell;
    EXPECT_EQ(stSlot.ulFileIndex, uIndex);
    ASSERT_NE(stSlot.pszDevPath, nullptr);
    EXPECT_STREQ(stSlot.pszDevPath, szPath);
}

}  // namespace

TEST(BoardProfile, EveryProfileSlotBySlot)
{
    // A board added to the directory without a row here fails at once, before the rows are
    // compared.
    ASSERT_EQ(sizeof(g_astExpectedProfiles) / sizeof(g_astExpectedProfiles[0]), BOARD_DIRECTORY_NUM);
    // Boards 10 and 11 have the same flash type, mask and slots, yet they need separate profiles:
    // each profile points to its own board's partition table, and those differ, for example in the
    // kernel size of 1728 and 2112 KiB.
    std::set<const BOARD_PROFILE_S *> setSeen;
    for (const PROFILE_ROW_S &stRow : g_astExpectedProfiles) {
        SCOPED_TRACE("board " + std::to_string(stRow.ulId));
        const BOARD_PROFILE_DIR_S *pstEntry = UPDATE_GetBoardProfile(stRow.ulId);
        ASSERT_NE(pstEntry, nullptr);
        EXPECT_EQ(pstEntry->ulBoardId, stRow.ulId);
        const BOARD_PROFILE_S *pst = pstEntry->pstProfile;
        ASSERT_NE(pst, nullptr);
        EXPECT_TRUE(setSeen.insert(pst).second) << "profile shared with another id";
        EXPECT_EQ(pst->ulFlashType, stRow.ulFlashType);
        EXPECT_EQ(pst->ulUpdateMask, stRow.ulMask);
        for (size_t ulSlot = 0; ulSlot < IMAGE_SLOT_NUM; ++ulSlot) {
            SCOPED_TRACE("slot " + std::to_string(ulSlot));
            ExpectSlot(pst->astImageDev[ulSlot], stRow.apszSlots[ulSlot]);
        }
    }
}

TEST(BoardProfile, EveryPartitionTableCellByCell)
{
    ASSERT_EQ(sizeof(g_astExpectedPartitions) / sizeof(g_astExpectedPartitions[0]), PARTITION_ENTRY_NUM);
    for (uint32_t ulCol = 0; ulCol < 6; ++ulCol) {
        // Column 0 is board 8 and column 5 is board 13.
        const uint32_t ulBoard = 8 + ulCol;
        SCOPED_TRACE("board " + std::to_string(ulBoard));
        const PARTITION_DIR_S *pstEntry = UPDATE_GetPartitionEntry(ulBoard);
        ASSERT_NE(pstEntry, nullptr);
        EXPECT_EQ(pstEntry->ulBoardId, ulBoard);
        const PARTITION_INFO_S *pstTable = pstEntry->pstPartition;
        ASSERT_NE(pstTable, nullptr);
        for (const PARTITION_ROW_S &stRow : g_astExpectedPartitions) {
            SCOPED_TRACE("entry " + std::to_string(stRow.ulEntry));
            const PARTITION_INFO_S &stPart = pstTable[stRow.ulEntry];
            const char *pszCell = stRow.apszBoards[ulCol];
            if (strcmp(pszCell, "-") == 0) {
                // The whole entry is compared, so name, block size and flag must be zero as well,
                // not just offset and size.
                static const PARTITION_INFO_S stZero = {};
                EXPECT_EQ(memcmp(&stPart, &stZero, sizeof(stZero)), 0) << "entry is not all-zero";
                continue;
            }
            unsigned int uStart = 0;
            unsigned int uSize = 0;
            ASSERT_EQ(sscanf(pszCell, "%u + %u", &uStart, &uSize), 2) << pszCell;
            std::string strName = stRow.pszName;
            // On board 8, entry 2 is expected as "fenv" and entry 15 as "env". The second test
            // must stay an else branch, or it would turn the name just changed back into "env".
            if (ulBoard == 8 && strName == "env") {
                strName = "fenv";
            } else if (ulBoard == 8 && strName == "fenv") {
                strName = "env";
            }
            // NUL-terminated and NUL-padded.
            char szName[PARTITION_NAME_SIZE] = {};
            // strncpy fills the rest of the field with NULs and the last byte stays untouched, so
            // the memcmp below also catches leftover bytes behind a shorter name.
            strncpy(szName, strName.c_str(), sizeof(szName) - 1);
            EXPECT_EQ(memcmp(stPart.szName, szName, sizeof(szName)), 0) << stPart.szName;
            // The cells are in KiB and the table in bytes: "3328 + 10240" for config on board 9
            // means offset 3407872 and size 10485760.
            EXPECT_EQ(stPart.ulOffset, uStart * 1024u);
            EXPECT_EQ(stPart.ulSize, uSize * 1024u);
            EXPECT_EQ(stPart.ulBlockSize, g_aulBlockKiB[ulCol] * 1024u);
            // Only the three bootlogo entries carry flag 0. The other logos, entries 19 and 20,
            // have flag 1 like the rest wherever they are used.
            const bool bLogo = stRow.ulEntry >= 12 && stRow.ulEntry <= 14;
            EXPECT_EQ(stPart.ulFlag, bLogo ? 0u : 1u);
        }
    }
}

// Only ids present in a directory are found; unused partition-directory entries match
// nothing, not even id 0.
TEST(BoardProfile, DirectoryLookups)
{
    // Runs past the last id to cover both sides of each range. Boards 0 to 7 have a profile but no
    // partition table.
    for (uint32_t ulId = 0; ulId < 20; ++ulId) {
        SCOPED_TRACE(ulId);
        EXPECT_EQ(UPDATE_GetBoardProfile(ulId) != nullptr, ulId <= 13);
        EXPECT_EQ(UPDATE_GetPartitionEntry(ulId) != nullptr, ulId >= 8 && ulId <= 13);
    }
    EXPECT_EQ(UPDATE_GetBoardProfile(0xffffffffu), nullptr);
    EXPECT_EQ(UPDATE_GetPartitionEntry(0xffffffffu), nullptr);
}

TEST(BoardProfile, SelectionNeedsBothDirectories)
{
    // Only its address matters: if the output still points here after a failed selection, it was
    // not touched.
    BOARD_PROFILE_S stSentinel = {};
    // Ids 0, 3 and 7 have a profile but lack a partition table; 14 and 100 are in neither
    // directory. Both cases must fail alike.
    for (uint32_t ulId : {0u, 3u, 7u, 14u, 100u}) {
        SCOPED_TRACE(ulId);
        const BOARD_PROFILE_S *pst = &stSentinel;
        EXPECT_EQ(UPDATE_SelectBoardProfile(ulId, &pst), -1);
        EXPECT_EQ(pst, &stSentinel) << "output changed on failure";
    }
    for (uint32_t ulId = 8; ulId <= 13; ++ulId) {
        SCOPED_TRACE(ulId);
        const BOARD_PROFILE_S *pst = nullptr;
        ASSERT_EQ(UPDATE_SelectBoardProfile(ulId, &pst), 0);
        EXPECT_EQ(pst, UPDATE_GetBoardProfile(ulId)->pstProfile);
        // The selected profile leads to the very table the partition directory holds for that id,
        // not to an equal copy.
        EXPECT_EQ(pst->pstPartition, UPDATE_GetPartitionEntry(ulId)->pstPartition);
    }
}

TEST(BoardProfile, BuildBoardTwelve)
{
    const BOARD_PROFILE_S *pst = nullptr;
    ASSERT_EQ(UPDATE_InitBoardProfile(&pst), 0);
    // The default profile follows the board id of the build, which need not be 12, so board 12 is
    // selected by its number before its values are checked.
    EXPECT_EQ(pst, UPDATE_GetBoardProfile(UPDATE_BOARD_ID)->pstProfile);

    ASSERT_EQ(UPDATE_SelectBoardProfile(12, &pst), 0);
    EXPECT_EQ(pst->ulFlashType, FLASH_TYPE_NOR);
    EXPECT_EQ(pst->ulUpdateMask, 0xdfu);
    EXPECT_STREQ(pst->astImageDev[SLOT_KERNEL].pszDevPath, "/dev/mtd4");
    EXPECT_STREQ(pst->astImageDev[SLOT_PROGRAM].pszDevPath, "/dev/mtd5");
    EXPECT_STREQ(pst->astImageDev[SLOT_UBOOT].pszDevPath, "/dev/mtd1");
    EXPECT_STREQ(pst->astImageDev[SLOT_CONFIG].pszDevPath, "/dev/mtd3");
    EXPECT_EQ(pst->astImageDev[SLOT_ACTIVEX].pszDevPath, nullptr);
    ASSERT_NE(pst->pstPartition, nullptr);
    EXPECT_EQ(pst->pstPartition[PART_PROGRAM].ulOffset, 2688u * 1024u);
    EXPECT_EQ(pst->pstPartition[PART_PROGRAM].ulSize, 13120u * 1024u);
}

// Every type bit a board accepts whose image has a slot has a device there; with the
// parser's masking no update step is asked for a kind the board lacks.
TEST(BoardProfile, AcceptedTypesHaveDevices)
{
    // Pairs each request bit with the slot that holds its device. A new type bit that has a slot
    // needs a row here, or its device is not checked.
    const struct {
        uint32_t ulBit;
        uint32_t ulSlot;
    } astKinds[] = {
        {UPDATE_TYPE_UBOOT, SLOT_UBOOT},
        {UPDATE_TYPE_CONFIG, SLOT_CONFIG},
        {UPDATE_TYPE_KERNEL, SLOT_KERNEL},
        {UPDATE_TYPE_PROGRAM, SLOT_PROGRAM},
        {UPDATE_TYPE_ACTIVEX, SLOT_ACTIVEX},
        {UPDATE_TYPE_SLAVE_UBOOT, SLOT_SLAVE_UBOOT},
        {UPDATE_TYPE_SLAVE_KERNEL, SLOT_SLAVE_KERNEL},
        {UPDATE_TYPE_SLAVE_PROGRAM, SLOT_SLAVE_PROGRAM},
        {UPDATE_TYPE_TVCONFIG, SLOT_TVCONFIG},
    };
    // Relies on the ids running from 0 without a gap up to the directory size, as the lookup's
    // result is used directly.
    for (uint32_t ulId = 0; ulId < BOARD_DIRECTORY_NUM; ++ulId) {
        const BOARD_PROFILE_S *pst = UPDATE_GetBoardProfile(ulId)->pstProfile;
        for (const auto &stKind : astKinds) {
            // Checked in one direction only: an accepted bit needs a device, while a slot with a
            // device whose bit is not in the mask passes.
            if ((pst->ulUpdateMask & stKind.ulBit) != 0) {
                EXPECT_NE(pst->astImageDev[stKind.ulSlot].pszDevPath, nullptr)
                    << "board " << ulId << " bit 0x" << std::hex << stKind.ulBit;
            }
        }
    }
}
