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
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The first file of this process's own mappings that lies outside /tmp on a file system
// other than a RAM one; empty when there is none.
std::string MappedFileOnStorage()
{
    std::istringstream stMaps(ReadText("/proc/self/maps"));
    std::string strLine;
    while (std::getline(stMaps, strLine)) {
        size_t ulAt = strLine.find(" /");
        if (ulAt == std::string::npos) {
            continue;
        }
        const std::string strPath = strLine.substr(ulAt + 1);
        uint32_t ulFsType = 0;
        if (strPath.compare(0, 5, "/tmp/") != 0 && access(strPath.c_str(), R_OK) == 0 &&
            UPDATE_FileSystemType(strPath.c_str(), &ulFsType) == 0 && !UPDATE_IsRamFileSystem(ulFsType)) {
            return strPath;
        }
    }
    return std::string();
}

TEST(RamLibraries, LockedThenEachFileFromStorageCopiedAndBoundOnce)
{
    if (!MakePrivateTmp()) {
        GTEST_SKIP() << "no private /tmp (mount and user namespaces unavailable)";
    }
    // A library this test program maps from outside /tmp stands for a library on flash: a
    // file outside a RAM file system that the private /tmp does not hide (the program
    // itself may lie under /tmp).
    const std::string strLib = MappedFileOnStorage();
    if (strLib.empty()) {
        GTEST_SKIP() << "the test program maps no file outside /tmp and RAM file systems";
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
