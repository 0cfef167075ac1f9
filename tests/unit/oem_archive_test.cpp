// SPDX-License-Identifier: Apache-2.0
// The customization archive's directory and which of its entries may be extracted.
#include "custom/oem_archive.h"
#include "pkg_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OemArchive, OnlyPlainNamesBelowOemWithoutLinks)
{
    const std::vector<OEM_ZIP_ENTRY_S> vecEntries = {
        {"oem/", false},
        {"oem/manuinfo.txt", false},
        {"oem/sub/", false},
        {"oem/sub/deeper/res.zip", false},
        {"busybox", false},
        {"oemx/a", false},
        {"/tmp/busybox", false},
        {"oem/../busybox", false},
        {"oem/./a", false},
        {"oem//a", false},
        {"oem/a*", false},
        {"oem/new\nline", false},
        {"oem/lnk", true},
        {"oem/lnk/x", false},
        {"oem/lnk/y/z", false},
        {"oem/dirlink/", true},
        {"oem/dirlink/x", false},
        {"oem/lnkx/kept", false},
        {"oem/" + std::string(200, 'n'), false},
    };
    const char *const apszWant[] = {
        nullptr, nullptr, nullptr, nullptr, "outside oem/", "outside oem/", "outside oem/",
        "not a plain path", "not a plain path", "not a plain path", "not a plain path", "not a plain path",
        "a link", "its path passes through a link", "its path passes through a link", "a link",
        "its path passes through a link", nullptr, "name too long",
    };
    ASSERT_EQ(vecEntries.size(), sizeof(apszWant) / sizeof(apszWant[0]));
    for (size_t i = 0; i < vecEntries.size(); ++i) {
        SCOPED_TRACE(vecEntries[i].strName);
        const char *pszGot = UPDATE_OemEntryRefusal(vecEntries, i);
        EXPECT_EQ(std::string(pszGot != nullptr ? pszGot : "(extracted)"),
                  std::string(apszWant[i] != nullptr ? apszWant[i] : "(extracted)"));
    }
}

TEST(OemArchive, DirectoryNamesAndLinks)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_EQ(RunShell("python3 " + Quote(std::string(UPDATE_TEST_SOURCE_DIR) + "/tests/device/custom/make_archives.py") +
                       " " + Quote(std::string(UPDATE_TEST_SOURCE_DIR) + "/tests/device/custom/fixtures") + " " +
                       Quote(dir.Path())),
              0);
    std::vector<OEM_ZIP_ENTRY_S> vecEntries;
    ASSERT_EQ(UPDATE_ReadZipEntries((dir / "hostile.zip").c_str(), &vecEntries), 0);
    std::string strSeen;
    for (const OEM_ZIP_ENTRY_S &stEntry : vecEntries) {
        strSeen += stEntry.strName + (stEntry.bLink ? " (link)\n" : "\n");
    }
    EXPECT_EQ(strSeen,
              "busybox\noem/\noem/manuinfo.txt\noem/../busybox\n../abs.txt\noem/lnk (link)\noem/lnk/hostile.txt\n"
              "oem/logo.lnk (link)\noem/bootlogo_non.gz\n");
    // Without a readable directory nothing is taken from the archive.
    for (const char *pszName : {"corrupt.zip", "bootlogo_non.gz", "absent.zip"}) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(UPDATE_ReadZipEntries((dir / pszName).c_str(), &vecEntries), -1);
    }
}

// An empty last component is as much not a plain path as one in the middle (found by the
// fuzz target: a directory name ending in "//" was extracted).
TEST(OemArchive, EmptyLastComponentIsNoPlainPath)
{
    const std::vector<OEM_ZIP_ENTRY_S> vecEntries = {
        {"oem/dir/", false}, {"oem/dir//", false}, {"oem/a/b//", false}, {"oem//", false}};
    const char *const apszWant[] = {nullptr, "not a plain path", "not a plain path", "not a plain path"};
    for (size_t i = 0; i < vecEntries.size(); ++i) {
        SCOPED_TRACE(vecEntries[i].strName);
        const char *pszGot = UPDATE_OemEntryRefusal(vecEntries, i);
        EXPECT_EQ(std::string(pszGot != nullptr ? pszGot : "(extracted)"),
                  std::string(apszWant[i] != nullptr ? apszWant[i] : "(extracted)"));
    }
}

}  // namespace
