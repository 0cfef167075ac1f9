// SPDX-License-Identifier: Apache-2.0
// Before the first write the updater locks itself in memory and binds a RAM copy over
// every file it has mapped from outside a RAM file system; files on tmpfs, files that are
// gone and mappings without a file are left alone.
#include "flash/mtd_housekeeping.h"
#include "pkg_test_util.h"
#include "private_tmp.h"
#include "procedures/ram_libraries.h"
#include "support/machine_record.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(RamLibraries, LockedThenEachFileFromStorageCopiedAndBoundOnce)
{
    if (!MakePrivateTmp()) {
        GTEST_SKIP() << "no private /tmp (mount and user namespaces unavailable)";
    }
    // This test program stands for a library on flash: a file outside a RAM file system.
    char szSelf[PATH_MAX] = {};
    ssize_t lLen = readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
    ASSERT_GT(lLen, 0);
    const std::string strLib(szSelf, static_cast<size_t>(lLen));
    uint32_t ulFsType = 0;
    ASSERT_EQ(UPDATE_FileSystemType(strLib.c_str(), &ulFsType), 0);
    if (UPDATE_IsRamFileSystem(ulFsType)) {
        GTEST_SKIP() << "the test program itself lies on a RAM file system";
    }
    ASSERT_TRUE(WriteFile("/tmp/libinram.so", "x"));
    const std::string strName = strLib.substr(strLib.rfind('/') + 1);
    MACHINE_ResetRecord();
    MACHINE_SetBoardFile("/proc/self/maps",
                         "00400000-00401000 r-xp 00000000 08:01 1234       " + strLib + "\n" +
                             "00401000-00402000 rw-p 00001000 08:01 1234       " + strLib + "\n" +
                             "7f0000000000-7f0000001000 r-xp 00000000 00:1a 99  /tmp/libinram.so\n" +
                             "7f0000001000-7f0000002000 r-xp 00000000 08:01 77   /usr/lib/gone.so (deleted)\n" +
                             "7f0000002000-7f0000003000 rw-p 00000000 00:00 0 \n" +
                             "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0    [stack]\n");
    EXPECT_EQ(UPDATE_KeepLibrariesInRam(), 1);
    const std::string strCopy = "/var/cmdtmp/lib/" + strName;
    EXPECT_EQ(MACHINE_RecordedLines({"lock_memory", "board_file", "system"}),
              (std::vector<std::string>{
                  "lock_memory", "board_file /proc/self/maps", "system mkdir -p /var/cmdtmp/lib",
                  "system cp '" + strLib + "' '" + strCopy + "' >> /var/log/update.log 2>&1 && mount --bind '" +
                      strCopy + "' '" + strLib + "' >> /var/log/update.log 2>&1"}));
}

}  // namespace
