// SPDX-License-Identifier: Apache-2.0
// Self-tests of the simulated device that need the kernel interfaces themselves: the NAND
// chip of nandsim with its bad blocks (MEMGETBADBLOCK), the nandwrite double writing
// around them, and the NVRAM driver behind /dev/hal_nvram.
#include "tests/support/test_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Bad blocks the scenario asked for (chip block numbers), from the boot configuration.
std::set<long> ConfiguredBadBlocks() {
    std::istringstream conf(ReadText("/bench/in/board.conf"));
    std::string line;
    std::set<long> blocks;
    while (std::getline(conf, line)) {
        // rfind with position 0 matches at the start of the line only, so a key that merely
        // contains this text is passed over. Without such a line the set stays empty.
        if (line.rfind("BADBLOCKS=", 0) != 0) continue;
        std::string v = line.substr(10);
        // Everything but digits becomes a space, so any separator works: "268,270" turns into "268
        // 270" and yields two numbers.
        for (char &c : v)
            if (c < '0' || c > '9') c = ' ';
        std::istringstream words(v);
        long b;
        while (words >> b) blocks.insert(b);
    }
    return blocks;
}

// Returns the exit code of the command, or -1 when a signal ended it or it could not be started.
int Shell(const std::string &cmd) {
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Closes the descriptor in the destructor because a failing ASSERT returns from the test at once.
struct MtdFd {
    int fd;
    explicit MtdFd(const char *path) : fd(open(path, O_RDWR)) {}
    ~MtdFd() {
        if (fd >= 0) close(fd);
    }
};

// The other tests build on this geometry: 256 MiB in blocks of 128 KiB are 2048 blocks, and a
// block number shifted left by 17 is its byte offset.
TEST(NandFlash, ChipIsTheConfiguredNandsim) {
    MtdFd m("/dev/mtd0");
    ASSERT_GE(m.fd, 0);
    mtd_info_user info{};
    ASSERT_EQ(0, ioctl(m.fd, MEMGETINFO, &info));
    EXPECT_EQ(MTD_NANDFLASH, info.type);
    EXPECT_EQ(256u << 20, info.size);
    EXPECT_EQ(128u << 10, info.erasesize);
    EXPECT_EQ(2048u, info.writesize);
}

TEST(NandFlash, MemGetBadBlockReportsExactlyTheChosenBlocks) {
    std::set<long> bad = ConfiguredBadBlocks();
    ASSERT_FALSE(bad.empty()) << "scenario must choose bad blocks";
    MtdFd m("/dev/mtd0");
    ASSERT_GE(m.fd, 0);
    std::set<long> found;
    for (long b = 0; b < 2048; ++b) {
        loff_t ofs = static_cast<loff_t>(b) << 17;
        int r = ioctl(m.fd, MEMGETBADBLOCK, &ofs);
        // The ioctl answers 0 for a good block, a positive value for a bad one and a negative one
        // on error, so an error must not pass as good.
        ASSERT_GE(r, 0) << "block " << b;
        if (r > 0) found.insert(b);
    }
    // Comparing whole sets catches a missing bad block as well as an unexpected one.
    EXPECT_EQ(bad, found);
}

TEST(NandFlash, BadBlockShowsInsideItsPartition) {
    // The program partition (mtd5) starts at chip block 268.
    MtdFd m("/dev/mtd5");
    ASSERT_GE(m.fd, 0);
    for (long b : ConfiguredBadBlocks()) {
        if (b < 268) continue;
        // Offsets on a partition device count from its own start: chip block 270 is block 2 here,
        // at byte 262144.
        loff_t ofs = static_cast<loff_t>(b - 268) << 17;
        EXPECT_EQ(1, ioctl(m.fd, MEMGETBADBLOCK, &ofs)) << "chip block " << b;
    }
}

TEST(NandFlash, NandwriteWritesTheSliceAroundBadBlocks) {
    std::string src(600 * 1024 + 123, '\0');
    // The i / 4096 term shifts the pattern by one every 4 KiB; without it the bytes would repeat
    // every 256 and a slice taken 4096 bytes off would still match.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the commands read it.
    std::ofstream("/tmp/src.bin", std::ios::binary) << src;
    // Both values are deliberately uneven: the slice starts at 4113, inside a page, and its 307205
    // bytes fill 150 pages of 2048 and 5 bytes of another.
    const unsigned long offset = 4096 + 17, length = 300 * 1024 + 5;
    ASSERT_TRUE(ConfiguredBadBlocks().count(270)) << "scenario must make chip block 270 bad";

    // Programming NAND can only clear bits, so the blocks must be erased first.
    ASSERT_EQ(0, Shell("/usr/sbin/flash_eraseall /dev/mtd5"));
    ASSERT_EQ(0, Shell("/usr/sbin/nandwrite -p /dev/mtd5 -g " + std::to_string(offset) + " -l " +
                     std::to_string(length) + " -m /tmp/src.bin"));
    ASSERT_EQ(0, Shell("nanddump --bb=skipbad -q -l 524288 -f /tmp/dump.bin /dev/mtd5"));
    std::string dump = ReadText("/tmp/dump.bin");
    ASSERT_GE(dump.size(), length);
    // EXPECT_TRUE keeps a mismatch to one short message instead of printing 300 KiB of binary
    // data.
    EXPECT_TRUE(dump.compare(0, length, src, offset, length) == 0) << "slice differs";
    // The rest of the last page is padding, the rest of the partition stays erased.
    for (size_t i = length; i < dump.size(); ++i)
        ASSERT_EQ('\xff', dump[i]) << "byte " << i;

    // 300 KiB span the partition's blocks 0 to 2; block 2 is bad, so the dump that skips
    // it matching the slice shows that the write went around it.
    std::string journal = ReadText("/var/bench/journal");
    // The numbers repeat offset and length from above and must change with them.
    EXPECT_NE(std::string::npos,
              journal.find("nandwrite -p /dev/mtd5 -g 4113 -l 307205 -m /tmp/src.bin => 0"));
}

// The source holds 3 bytes while the slice asks for 10.
TEST(NandFlash, NandwriteFailsWhenTheSliceDoesNotFit) {
    std::ofstream("/tmp/small.bin") << "abc";
    EXPECT_NE(0, Shell("/usr/sbin/nandwrite -o /dev/mtd5 -g 0 -l 10 -m /tmp/small.bin"));
}

struct NvramItem {
    char szItemName[64];
    char szItemValue[1024];
};
static_assert(sizeof(NvramItem) == 1088, "record of the NVRAM driver");
constexpr unsigned long kNvramSet = 0x00040615;

// Returns the result of the ioctl, or -2 with *err untouched when the device does not open. *err
// means something only after a result of -1.
int StoreItem(const char *name, const char *value, int *err) {
    // Zeroing the record first leaves zeros behind both strings, which the driver's log reports as
    // pad=zero.
    NvramItem item{};
    snprintf(item.szItemName, sizeof item.szItemName, "%s", name);
    snprintf(item.szItemValue, sizeof item.szItemValue, "%s", value);
    int fd = open("/dev/hal_nvram", O_RDWR);
    if (fd < 0) return -2;
    int r = ioctl(fd, kNvramSet, &item);
    *err = errno;
    close(fd);
    return r;
}

TEST(Nvram, StoresAnItem) {
    int err = 0;
    ASSERT_EQ(0, StoreItem("sync_mmap", "1", &err));
    EXPECT_NE(std::string::npos, ReadText("/proc/boardsim/nvram").find("stored sync_mmap=1 pad=zero\n"));
}

TEST(Nvram, RefusesOnDemandThenStoresAgain) {
    // Arms the refusal before the first store: that one fails with errno 5, which is EIO, and the
    // next one goes through.
    std::ofstream("/proc/boardsim/nvram") << "fail 1 5";
    int err = 0;
    EXPECT_EQ(-1, StoreItem("sync_mmap", "1", &err));
    EXPECT_EQ(EIO, err);
    EXPECT_EQ(0, StoreItem("other", "2", &err));
    std::string log = ReadText("/proc/boardsim/nvram");
    EXPECT_NE(std::string::npos, log.find("refused sync_mmap=1 pad=zero errno=5\n"));
    EXPECT_NE(std::string::npos, log.find("stored other=2 pad=zero\n"));
}

TEST(Nvram, ReportsARecordThatIsNotNulPadded) {
    NvramItem item;
    memset(&item, 'x', sizeof item);
    // The lengths include the terminating NUL: 9 characters and 1. The bytes behind it stay 'x',
    // and the store must still succeed.
    memcpy(item.szItemName, "sync_mmap", 10);
    memcpy(item.szItemValue, "1", 2);
    int fd = open("/dev/hal_nvram", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, ioctl(fd, kNvramSet, &item));
    close(fd);
    EXPECT_NE(std::string::npos, ReadText("/proc/boardsim/nvram").find("stored sync_mmap=1 pad=dirty\n"));
}

TEST(Nvram, OtherRequestsAreNotKnown) {
    int fd = open("/dev/hal_nvram", O_RDWR);
    ASSERT_GE(fd, 0);
    NvramItem item{};
    EXPECT_EQ(-1, ioctl(fd, 0x00040616, &item));
    EXPECT_EQ(ENOTTY, errno);
    close(fd);
}

}  // namespace
