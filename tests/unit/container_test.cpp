// SPDX-License-Identifier: Apache-2.0
#include "base/update_log.h"
#include "base/update_request.h"
#include "flash/image_kind.h"
#include "package/container.h"
#include "pkg_test_util.h"
#include "support/log_capture.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

TEST(ImageKinds, NamesFollowTheMaskBits)
{
    const struct {
        unsigned int ulMask;
        const char *pszName;
    } astCases[] = {{UPDATE_TYPE_KERNEL, "uImage.bin"},
                    {UPDATE_TYPE_PROGRAM, "Program.bin"},
                    {UPDATE_TYPE_UBOOT, "Uboot.bin"},
                    {UPDATE_TYPE_CONFIG, "Config.bin"},
                    {UPDATE_TYPE_LOGO, "Bootlog.bin"},
                    {UPDATE_TYPE_ACTIVEX, "Activex.bin"},
                    {UPDATE_TYPE_UPDATE, "Update.bin"},
                    {UPDATE_TYPE_OEM, "Oem.bin"},
                    {UPDATE_TYPE_SLAVE_UBOOT, "SlaveUboot.bin"},
                    {UPDATE_TYPE_SLAVE_KERNEL, "SlaveKernel.bin"},
                    {UPDATE_TYPE_SLAVE_PROGRAM, "SlaveProgram.bin"},
                    {UPDATE_TYPE_TVCONFIG, "TvConfig.bin"}};
    for (const auto &stCase : astCases) {
        EXPECT_STREQ(UPDATE_ImageKindName(stCase.ulMask), stCase.pszName);
    }
    EXPECT_EQ(UPDATE_ImageKindName(UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM), nullptr);
    EXPECT_EQ(UPDATE_ImageKindName(0x1000), nullptr);
    EXPECT_EQ(UPDATE_ImageKindName(0), nullptr);
}

TEST(GetFileStruct, ReadsTheStoredEntries)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::vector<TestEntry> entries = {
        {"kernel.img", 100, 4096, 0x40000}, {"", 0, 0, 0}, {"rootfs.img", 5000, 4196, 0x200000}};
    Bytes pkg = MakeHead("v$x$B1234$1", "A", 3, entries);
    ASSERT_TRUE(WriteFile(dir / "pkg", pkg));

    unsigned int ulCount = 0;
    SUB_IMAGE_S *pstTable = nullptr;
    LOG_CAPTURE_S st = CaptureLog([&] { pstTable = UPDATE_GetFileStruct((dir / "pkg").c_str(), &ulCount); });
    HeapBuffer<SUB_IMAGE_S> holder(pstTable);
    ASSERT_NE(pstTable, nullptr);
    EXPECT_EQ(ulCount, 3u);
    EXPECT_NE(st.strOut.find("sub image count 3\n"), std::string::npos) << st.strOut;
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_STREQ(pstTable[i].FileName, entries[i].strName.c_str());
        EXPECT_EQ(pstTable[i].FileLength, entries[i].ulLength);
        EXPECT_EQ(pstTable[i].FileOffset, entries[i].ulOffset);
        EXPECT_EQ(pstTable[i].FlashOffset, entries[i].ulFlashOffset);
    }
    // The empty entry and indexes at or past the count are absent.
    EXPECT_EQ(UPDATE_GetSubImage(pstTable, ulCount, 0), &pstTable[0]);
    EXPECT_EQ(UPDATE_GetSubImage(pstTable, ulCount, 1), nullptr);
    EXPECT_EQ(UPDATE_GetSubImage(pstTable, ulCount, 2), &pstTable[2]);
    EXPECT_EQ(UPDATE_GetSubImage(pstTable, ulCount, 3), nullptr);
    EXPECT_EQ(UPDATE_GetSubImage(pstTable, ulCount, 1 + 4), nullptr);  // updater entry of program index 1
    EXPECT_EQ(UPDATE_GetSubImage(pstTable, ulCount, 1 + 6), nullptr);  // customization entry
}

// The table continues past the end of a short file: the missing entries are empty.
TEST(GetFileStruct, ShortTableLeavesMissingEntriesEmpty)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    Bytes pkg = MakeHead("v", "A", 5, {{"a", 10, 4096, 0}, {"b", 20, 4106, 0}});
    // The entry count takes bytes 2048 to 2051, the table starts at 2052 and each entry has 144
    // bytes. 140 bytes of the second entry remain, which still include its length at byte 128, so
    // it is read as 20.
    pkg.resize(2052 + 144 + 140);  // the second entry loses its last four bytes only
    ASSERT_TRUE(WriteFile(dir / "pkg", pkg));
    unsigned int ulCount = 0;
    HeapBuffer<SUB_IMAGE_S> pstTable(UPDATE_GetFileStruct((dir / "pkg").c_str(), &ulCount));
    ASSERT_TRUE(pstTable);
    EXPECT_EQ(ulCount, 5u);
    EXPECT_EQ(pstTable.get()[0].FileLength, 10u);
    EXPECT_EQ(pstTable.get()[1].FileLength, 20u);
    // Entries 2 to 4 lie wholly behind the end of the file but within the claimed count of 5. They
    // have to be zeroed, not left with whatever the block held.
    for (unsigned int i = 2; i < 5; ++i) {
        EXPECT_EQ(UPDATE_GetSubImage(pstTable.get(), ulCount, i), nullptr) << i;
        EXPECT_EQ(pstTable.get()[i].FileName[0], '\0');
        EXPECT_EQ(pstTable.get()[i].FileOffset, 0u);
    }
}

// Whatever count the head claims, the block holds no more entries than the file can
// hold (at least the head region's 14): the used entries read the same, the rest are
// absent, and the count line of the log shows the claimed count.
TEST(GetFileStruct, ClaimedCountCannotInflateTheTable)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    Bytes bare = MakeHead("v", "A", 0xffffffffu, {});
    bare.resize(2052);
    Bytes sound = MakeHead("v", "A", 0xffffffffu, {{"k", 100, 4096, 0x40000}, {"p", 50, 4196, 0x200000}});
    sound.resize(4096 + 150);
    // A table that runs on into the image data: the entries that start inside the file.
    Bytes longTable = MakeHead("v", "A", 0xffffffffu, {});
    longTable.resize(2052 + 20 * 144 + 10);
    PutU32(&longTable, 2052 + 19 * 144 + 128, 7);  // entry 19 has a length
    const struct {
        const char *pszName;
        const Bytes *pData;
        unsigned int ulHeld;
        std::vector<std::pair<unsigned int, unsigned int>> vecPresent;  // index, length
    } astCases[] = {
        {"bare", &bare, 14, {}},
        {"sound", &sound, 16, {{0, 100}, {1, 50}}},  // 2194 bytes from the table on
        {"long", &longTable, 21, {{19, 7}}},
    };
    for (const auto &stCase : astCases) {
        std::string strPath = dir / stCase.pszName;
        ASSERT_TRUE(WriteFile(strPath, *stCase.pData));
        unsigned int ulCount = 0;
        SUB_IMAGE_S *pstTable = nullptr;
        LOG_CAPTURE_S st = CaptureLog([&] { pstTable = UPDATE_GetFileStruct(strPath.c_str(), &ulCount); });
        HeapBuffer<SUB_IMAGE_S> holder(pstTable);
        ASSERT_NE(pstTable, nullptr) << stCase.pszName << st.strOut;
        EXPECT_EQ(ulCount, stCase.ulHeld) << stCase.pszName;
        EXPECT_EQ(st.strOut, "sub image count 4294967295\n") << stCase.pszName;
        for (unsigned int i = 0; i < stCase.ulHeld + 5; ++i) {
            unsigned int ulLength = 0;
            for (const auto &stPresent : stCase.vecPresent) {
                if (stPresent.first == i) {
                    ulLength = stPresent.second;
                }
            }
            const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(pstTable, ulCount, i);
            EXPECT_EQ(pstEntry != nullptr ? pstEntry->FileLength : 0u, ulLength) << stCase.pszName << " " << i;
        }
    }
}

TEST(GetFileStruct, RefusesWhatIsNoTable)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    Bytes zeroCount = MakeHead("v", "A", 0, {{"a", 10, 4096, 0}});
    Bytes cutCount(2050, 0);
    cutCount[2048] = 1;
    Bytes tooShort(1000, 0);
    ASSERT_TRUE(WriteFile(dir / "zero", zeroCount));
    ASSERT_TRUE(WriteFile(dir / "cut", cutCount));
    ASSERT_TRUE(WriteFile(dir / "short", tooShort));
    const struct {
        std::string strPath;
        std::string strMessage;
    } astCases[] = {
        {dir / "zero", "Read image file failed. BinFile:" + (dir / "zero") + "\n"},
        {dir / "cut", "Read image file failed. BinFile:" + (dir / "cut") + "\n"},
        {dir / "short", "Read image file failed. BinFile:" + (dir / "short") + "\n"},
        {dir / "missing", "Get patifition failed. BinFile:" + (dir / "missing") + "\n"},
    };
    for (const auto &stCase : astCases) {
        SUB_IMAGE_S *pstTable = reinterpret_cast<SUB_IMAGE_S *>(1);
        LOG_CAPTURE_S st = CaptureLog([&] { pstTable = UPDATE_GetFileStruct(stCase.strPath.c_str()); });
        EXPECT_EQ(pstTable, nullptr) << stCase.strPath;
        free(pstTable);
        EXPECT_NE(st.strLog.find(stCase.strMessage), std::string::npos) << st.strLog;
        EXPECT_NE(st.strOut.find(stCase.strMessage), std::string::npos) << st.strOut;
    }
}

struct UnpackCase {
    const char *pszName;
    unsigned int ulOffset;
    unsigned int ulLength;
    size_t ulExpectLen;  // bytes of the package from ulOffset that the output holds
};

TEST(UnpackFile, CopiesTheSliceCutAtTheEnd)
{
    // A head of 4096 bytes, two full blocks of 262144 and 333 bytes more, 528717 in all, so that
    // slices can end on, behind and between block borders.
    const size_t ulSize = 4096 + 2 * 262144 + 333;
    // A slice that reaches past the package is shortened and still succeeds. From 4096 + 262144
    // only 262477 bytes are left of the 786432 asked for. An offset behind the end gives an empty
    // output, not an error.
    const UnpackCase astCases[] = {
        {"small entry", 4096, 100, 100},
        {"entry of exactly one block", 4096, 262144, 262144},
        {"entry over several blocks", 4200, 2 * 262144 + 1, 2 * 262144 + 1},
        {"entry up to the end", 4096, ulSize - 4096, ulSize - 4096},
        {"entry past the end", 4096 + 262144, 262144 * 3, ulSize - 4096 - 262144},
        {"entry of length 0", 4096, 0, 0},
        {"offset beyond the end", static_cast<unsigned int>(ulSize) + 10, 50, 0},
    };
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    Bytes pkg = Pattern(ulSize, 8);
    ASSERT_TRUE(WriteFile(dir / "pkg", pkg));
    for (const UnpackCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // A stale longer output is truncated.
        ASSERT_TRUE(WriteFile(dir / "out", Pattern(ulSize, 9)));
        ASSERT_EQ(UPDATE_UnpackFile((dir / "pkg").c_str(), stCase.ulOffset, stCase.ulLength, (dir / "out").c_str()),
                  0);
        Bytes out = ReadFile(dir / "out");
        ASSERT_EQ(out.size(), stCase.ulExpectLen);
        // With an offset behind the end, the iterator into pkg would be out of range, so empty
        // slices are checked by their size alone.
        if (stCase.ulExpectLen > 0) {
            EXPECT_TRUE(std::equal(out.begin(), out.end(), pkg.begin() + stCase.ulOffset));
        }
    }
}

TEST(UnpackFile, CreatesTheOutputWithModeBeforeUmask)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_TRUE(WriteFile(dir / "pkg", Pattern(5000, 10)));
    // The umask belongs to the whole process. It is set to a known value for this one call and put
    // back before the first ASSERT that could leave the test early.
    mode_t old = umask(022);
    int lRet = UPDATE_UnpackFile((dir / "pkg").c_str(), 4096, 10, (dir / "out").c_str());
    umask(old);
    ASSERT_EQ(lRet, 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "out").c_str(), &st), 0);
    // The output did not exist before, so its mode comes from its creation: 0777 with 022 masked
    // out is 0755. The 07777 mask drops the file type bits that stat returns along with the
    // permissions.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(UnpackFile, FailuresAndTheirCodes)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_TRUE(WriteFile(dir / "pkg", Pattern(5000, 11)));
    const struct {
        const char *pszName;
        std::string strPkg;
        std::string strOut;
        int lRet;
        std::string strMessage;
    } astCases[] = {
        {"package missing", dir / "missing", dir / "out", -3, "Get Binfile: " + (dir / "missing") + " failed\n"},
        {"output cannot be created", dir / "pkg", dir / "no/such/dir", -3,
         "open pszUnpackFileName file:" + (dir / "no/such/dir") + ". fail\n"},
        {"package is a directory", dir.Path(), dir / "out", -5, "read bin file fail\n"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        int lRet = 0;
        LOG_CAPTURE_S st = CaptureLog(
            [&] { lRet = UPDATE_UnpackFile(stCase.strPkg.c_str(), 0, 100, stCase.strOut.c_str()); });
        EXPECT_EQ(lRet, stCase.lRet);
        EXPECT_NE(st.strLog.find(stCase.strMessage), std::string::npos) << st.strLog;
    }
}

}  // namespace
