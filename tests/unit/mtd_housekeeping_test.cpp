// SPDX-License-Identifier: Apache-2.0
// The package-file probes and the NVRAM store on the host. The kernel-file probes, the
// jffs2 chore and a working NVRAM are shown on the simulated device (tests/device/flash).
#include "flash/mtd_housekeeping.h"
#include "flash/update_nvram.h"

#include "base/update_log.h"
#include "support/log_capture.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <sys/stat.h>

namespace {

// The messages fn logs, checking that every one was also echoed.
template <typename F>
std::string Logged(F fn)
{
    const LOG_CAPTURE_S stCapture = CaptureLog(fn);
    std::string strMessages = LogMessages(stCapture.strLog);
    EXPECT_EQ(stCapture.strOut, strMessages);
    return strMessages;
}

TEST(PackageDir, Cases)
{
    struct CASE_S {
        const char *pszPath;
        size_t ulCapacity;
        int lRet;
        const char *pszDir;
        const char *pszMessage;
    } astCases[] = {
        {"/mnt/usb/Program.bin", 512, 0, "/mnt/usb/", ""},
        {"Program.bin", 512, 0, ".", ""},
        {"/tmp/Program.bin", 512, 0, "/tmp/", ""},
        // The directory is the path without its last component, whatever it holds: the
        // package's updater is handed exactly the directory of the package checked.
        {"/a/Program.bin.d/Program.bin", 512, 0, "/a/Program.bin.d/", ""},
        {"/tmp/Program.bin.d/x/Program.bin", 512, 0, "/tmp/Program.bin.d/x/", ""},
        {"/Program.bin", 512, 0, "/", ""},
        {"/mnt/Program.bin/", 512, -1, "", "update invalid bin file /mnt/Program.bin/ (no Program.bin).\n"},
        {"/mnt/usb/Program.bin.d", 512, -1, "", "update invalid bin file /mnt/usb/Program.bin.d (no Program.bin).\n"},
        {"/mnt/usb/xProgram.bin", 512, -1, "", "update invalid bin file /mnt/usb/xProgram.bin (no Program.bin).\n"},
        {"/mnt/usb/Program.bin", 10, 0, "/mnt/usb/", ""},     // 9 characters and the NUL
        {"/mnt/usb/Program.bin", 9, -1, "",
         "update invalid bin file /mnt/usb/Program.bin (unexpected size 9, max 8).\n"},
        {"/mnt/usb/All.bin", 512, -1, "", "update invalid bin file /mnt/usb/All.bin (no Program.bin).\n"},
        {"Program.bin", 1, -1, "", ""},
        {"Program.bin", 0, -1, "", ""},
    };
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(std::string(c.pszPath) + " capacity " + std::to_string(c.ulCapacity));
        char szDir[512];
        memset(szDir, 0, sizeof(szDir));
        int lRet = 0;
        std::string strMessages = Logged([&] { lRet = UPDATE_GetPackageDir(c.pszPath, szDir, c.ulCapacity); });
        EXPECT_EQ(lRet, c.lRet);
        EXPECT_STREQ(szDir, c.pszDir);
        EXPECT_EQ(strMessages, c.pszMessage);
    }
}

TEST(PackageInRam, ProbesOfTheHost)
{
    // The RAM copy is never examined: it needs no relocation even when it is absent.
    std::string strMessages = Logged([] { EXPECT_EQ(UPDATE_NeedRelocatePackage("/tmp/Program.bin"), 0); });
    EXPECT_EQ(strMessages, "");

    strMessages = Logged([] {
        EXPECT_EQ(UPDATE_IsFileInRam("/no/such/dir/Program.bin"), 0);
        EXPECT_EQ(UPDATE_NeedRelocatePackage("/no/such/dir/Program.bin"), 1);
    });
    EXPECT_EQ(strMessages, "update check fs of file /no/such/dir/Program.bin error No such file or directory.\n"
                           "update check fs of file /no/such/dir/Program.bin error No such file or directory.\n");

    // procfs (0x9fa0) is neither tmpfs nor ramfs.
    strMessages = Logged([] { EXPECT_EQ(UPDATE_IsFileInRam("/proc/self"), 0); });
    EXPECT_EQ(strMessages, "update file /proc/self in fs 0x9fa0 (neither 0x1021994 nor 0x858458f6).\n");
}

TEST(Nvram, MissingDevice)
{
    struct stat st;
    if (stat("/dev/hal_nvram", &st) == 0) {
        GTEST_SKIP() << "this host has an NVRAM device";
    }
    NVRAM_ITEM_S stItem = {};
    strcpy(stItem.szItemName, "sync_mmap");
    strcpy(stItem.szItemValue, "1");
    const LOG_CAPTURE_S stRun = CaptureLog([&] { EXPECT_EQ(UPDATE_SetNvram(&stItem), -1); });
    EXPECT_EQ(stRun.strOut, "open /dev/hal_nvram\n");
    EXPECT_TRUE(std::regex_search(stRun.strLog, std::regex(R"(\[update_nvram \d+\]open /dev/hal_nvram\n$)")));
}

}  // namespace
