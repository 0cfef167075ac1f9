// SPDX-License-Identifier: Apache-2.0
// The partition writer, the MTD probes and chores and the NVRAM store on the simulated
// device. The NAND and UBI tools are the bench's doubles, checked through their journal;
// the erase and the NOR copy run the updater's own applets from /tmp/busybox on the
// kernel's MTD drivers, and the flash is read back with mtd-utils.
#include "base/update_log.h"
#include "flash/board_profile.h"
#include "flash/flash_writer.h"
#include "flash/image_kind.h"
#include "flash/mtd_housekeeping.h"
#include "flash/update_nvram.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Path handed to the writer and repeated as literal text in the expected log lines and the NAND
// table, so a change here must be made there too. The fixtures fill the file with random bytes: a
// head the writer has to skip, then the slice it has to flash.
constexpr char PKG[] = "/tmp/Program.bin";
// Offset of the slice inside the package; it appears as the literal 4096 in the expected "-g" and
// "--skip" arguments.
constexpr uint32_t PKG_HEAD = 4096;
// Slice length of the NAND tests, 256 KiB, written out again as 262144 in NW and in the expected
// commands.
constexpr uint32_t SLICE = 262144;

void WriteAll(const std::string &strPath, const std::string &strText)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strText;
}

// A shell command on the device with the bench helpers; its exit status.
int Sh(const std::string &strCmd)
{
    // system() starts a new shell for every call, so the helper functions have to be sourced each
    // time.
    std::string strFull = ". /usr/lib/bench/lib.sh; " + strCmd;
    int lStatus = system(strFull.c_str());
    // -1 stands for a shell that could not be started or was ended by a signal, which keeps it
    // apart from every real exit status (0 to 255).
    return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
}

// Its standard output.
std::string ShOut(const std::string &strCmd)
{
    std::string strFull = ". /usr/lib/bench/lib.sh; " + strCmd;
    std::string strOut;
    FILE *pst = popen(strFull.c_str(), "r");
    if (pst == nullptr) {
        // An empty string when the shell cannot be started. The command's exit status is dropped
        // as well, so a failing command shows up only through unexpected text.
        return strOut;
    }
    char acBuf[4096];
    size_t ulGot;
    while ((ulGot = fread(acBuf, 1, sizeof(acBuf), pst)) > 0) {
        strOut.append(acBuf, ulGot);
    }
    pclose(pst);
    return strOut;
}

std::string RandomBytes(size_t ulCount)
{
    // Sized up front and filled with zeros, so the result has ulCount bytes even if the reads
    // below stop early. The loop is needed because read() may return fewer bytes than asked for.
    std::string str(ulCount, '\0');
    int fd = open("/dev/urandom", O_RDONLY);
    size_t ulDone = 0;
    while (fd >= 0 && ulDone < ulCount) {
        ssize_t lGot = read(fd, &str[ulDone], ulCount - ulDone);
        if (lGot <= 0) {
            break;
        }
        ulDone += static_cast<size_t>(lGot);
    }
    if (fd >= 0) {
        close(fd);
    }
    return str;
}

// The first ulLen bytes of a partition, read with mtd-utils (NAND: nanddump, bad blocks
// skipped).
std::string Dump(const std::string &strMtd, size_t ulLen)
{
    Sh("bench_dump " + strMtd + " /tmp/dump.bin");
    // substr() clamps at the end of the file: a dump shorter than ulLen gives a shorter string,
    // which then fails the caller's comparison instead of throwing.
    return ReadText("/tmp/dump.bin").substr(0, ulLen);
}

// The added newline comes after the text, so it does not shift the character positions that the
// command line test counts.
void SetCmdline(const std::string &strText) { WriteAll("/proc/cmdline", strText + "\n"); }
// Empty text writes the word "kernel", which brings the kernel's own mount table back. Tests that
// fake a table call this with "" to undo it, because the setting outlives the test.
void SetMounts(const std::string &strText) { WriteAll("/proc/boardsim/mounts", strText.empty() ? "kernel" : strText); }

// Journal of the doubles without time stamps.
std::vector<std::string> Journal()
{
    std::vector<std::string> vec;
    std::istringstream in(ReadText("/var/bench/journal"));
    std::string strLine;
    while (std::getline(in, strLine)) {
        size_t ulBlank = strLine.find(' ');
        // Drops everything up to the first blank, so "12.5 nandwrite -p ... => 0" becomes
        // "nandwrite -p ... => 0". A line without a blank is kept whole.
        vec.push_back(ulBlank == std::string::npos ? strLine : strLine.substr(ulBlank + 1));
    }
    return vec;
}

// Time stamps of the journal lines.
std::vector<double> JournalTimes()
{
    std::vector<double> vec;
    std::istringstream in(ReadText("/var/bench/journal"));
    std::string strLine;
    while (std::getline(in, strLine)) {
        // strtod() stops at the first character that is not part of the number, so the whole line
        // can be passed in.
        vec.push_back(strtod(strLine.c_str(), nullptr));
    }
    return vec;
}

// Resets the state the doubles keep between tests: the journal, pending failures and the NVRAM
// record. Tests compare the complete journal, so it must run before the calls being checked, and
// again in the middle of a test that checks two calls separately.
void ClearBench()
{
    WriteAll("/var/bench/journal", "");
    Sh("rm -f /var/bench/fail/*; bench_nvram_fail ok; echo clear > /proc/boardsim/nvram");
}

// What one call printed and logged: the log without its "date time[source line]" prefixes.
struct OUTPUT_S {
    std::string strLog;
    std::string strOut;
};

// Runs fn with a fresh log and with standard output sent to a file, then returns both texts. The
// redirection works on the descriptor, not on the stdio stream, so the output of child processes
// such as flashcp is caught too. The raw log file stays behind for tests that want to see the
// prefixes.
template <typename F>
OUTPUT_S Capture(F fn)
{
    const char *pszLog = "/tmp/flash_test.log";
    // Removes the log of the previous call, so the text read back belongs to this call alone.
    unlink(pszLog);
    EXPECT_EQ(UPDATE_LogOpen(pszLog), 0);
    // Text still buffered by stdio would otherwise be flushed into the capture file later and be
    // taken for output of fn.
    fflush(stdout);
    int fdSaved = dup(STDOUT_FILENO);
    int fdOut = open("/tmp/flash_test.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fdOut, STDOUT_FILENO);
    close(fdOut);
    fn();
    // Must come before descriptor 1 is restored; otherwise the buffered end of fn's output would
    // go to the real console and be missing from strOut.
    fflush(stdout);
    dup2(fdSaved, STDOUT_FILENO);
    close(fdSaved);
    UPDATE_LogClose();
    OUTPUT_S st;
    // Removes each prefix wherever it stands, so "2000-01-01 00:00:00[update_nvram 12]Failed"
    // becomes "Failed". The source line number goes with it, and moving code in the updater does
    // not break the expected logs.
    st.strLog = std::regex_replace(ReadText(pszLog), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\[update\w* \d+\])"),
                                   "");
    st.strOut = ReadText("/tmp/flash_test.out");
    return st;
}

bool Has(const std::string &strText, const std::string &strPart) { return strText.find(strPart) != std::string::npos; }

// The writer given the image of the kind ulBit on pszDev, as the install plan (PACKAGE)
// or the single-image update (SYSTEM) gives it.
int32_t Write(FLASH_TOOLS_E enTools, uint32_t ulBit, const char *pszDev, const char *pszSource, uint32_t ulFlashType,
              uint32_t ulFileOffset, uint32_t ulFileLen, uint32_t ulFlashOffset)
{
    const FLASH_WRITE_STEP_S stWrite = {UPDATE_FindImageKind(ulBit), pszDev, ulFlashType, ulFileOffset, ulFileLen,
                                        ulFlashOffset};
    return UPDATE_WriteFlash(&stWrite, pszSource, enTools, nullptr);
}

// ---- Board 12's NOR: the updater's own applets from /tmp/busybox ----------------------

class WriterNor : public testing::Test {
protected:
    void SetUp() override
    {
        // Sets the global profile pointer again for every test, since the NAND fixture points it
        // at its own modified copy.
        ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0);
        // The writer starts its applets as /tmp/busybox, so the updater's binary has to be there
        // under that name before any write.
        ASSERT_EQ(Sh("cp /usr/bin/update /tmp/busybox"), 0);
        // A 4096-byte head, a slice of 1 MiB and a 4096-byte tail. The tail makes a copy that runs
        // past the requested length visible, as it would overwrite the pattern behind the slice.
        m_strPkg = RandomBytes(PKG_HEAD + 1048576 + 4096);
        WriteAll(PKG, m_strPkg);
        SetCmdline("console=ttyS0 root=/dev/mtdblock5 rootfstype=squashfs");
        ClearBench();
    }
    std::string m_strPkg;
};

TEST_F(WriterNor, ProgramSliceGoesToItsChipOffsetThroughMtd0)
{
    std::string strBefore = Dump("mtd4", 1966080);
    int32_t lRet = -1;
    OUTPUT_S st = Capture([&] { lRet = Write(FLASH_TOOLS_E::PACKAGE, UPDATE_TYPE_PROGRAM, "/dev/mtd5", PKG, 1, 4096, 1048576, 2752512); });
    EXPECT_EQ(lRet, 0);
    EXPECT_EQ(st.strLog, "Begin write flash, mtd:/dev/mtd5\n"
                         "/tmp/busybox flashcp -p /tmp/update_progress.log -g 4096 -l 1048576 -o 2752512 /tmp/Program.bin /dev/mtd0\n"
                         "Write flash over.");
    EXPECT_TRUE(Has(st.strOut, "\rVerifying kb: 1016/1024 (99%) \n")) << "flashcp's own progress reaches the console";
    std::string strMtd5 = Dump("mtd5", 1048576 + 65536);
    EXPECT_TRUE(strMtd5.substr(0, 1048576) == m_strPkg.substr(4096, 1048576)) << "the slice at the start of mtd5";
    EXPECT_TRUE(strMtd5.substr(1048576) == ShOut("bench_pattern 3801088 65536")) << "the pattern after it";
    EXPECT_TRUE(Dump("mtd4", 1966080) == strBefore) << "the kernel partition before it is untouched";
}

TEST_F(WriterNor, ConfigurationIsErasedNotWritten)
{
    Sh("umount /var/runtime 2>/dev/null");
    int32_t lRet = -1;
    OUTPUT_S st = Capture([&] { lRet = Write(FLASH_TOOLS_E::PACKAGE, UPDATE_TYPE_CONFIG, "/dev/mtd3", PKG, 1, 4096, 8192, 393216); });
    EXPECT_EQ(lRet, 0);
    EXPECT_EQ(st.strLog, "Begin write flash, mtd:/dev/mtd3\n/tmp/busybox flash_eraseall /dev/mtd3\nWrite flash over.");
    EXPECT_EQ(Dump("mtd3", 393216), std::string(393216, '\xff'));
    EXPECT_TRUE(Dump("mtd4", 65536) == ShOut("bench_pattern 786432 65536")) << "the kernel after it keeps the pattern";
    EXPECT_TRUE(Dump("mtd2", 65536) == ShOut("bench_pattern 327680 65536")) << "the environment before it too";
}

TEST_F(WriterNor, SingleImagesUseTheSystemTools)
{
    const std::string strImg = RandomBytes(200000);
    WriteAll("/tmp/program.img", strImg);
    int32_t lRet = -1;
    OUTPUT_S st = Capture([&] { lRet = Write(FLASH_TOOLS_E::SYSTEM, UPDATE_TYPE_PROGRAM, "/dev/mtd5", "/tmp/program.img", 1, 0, 200000, 0); });
    EXPECT_EQ(lRet, 0);
    EXPECT_EQ(st.strLog, "Begin write flash, mtd:/dev/mtd5\n"
                         "/bin/busybox flashcp -g 0 -l 200000 -o 0 /tmp/program.img /dev/mtd5\nWrite flash over.");
    EXPECT_EQ(Journal(), std::vector<std::string>({"busybox flashcp -g 0 -l 200000 -o 0 /tmp/program.img /dev/mtd5 => 0"}));
    EXPECT_TRUE(Dump("mtd5", 200000) == strImg);

    // The configuration erase is the bare tool name, found on the search path.
    ClearBench();
    st = Capture([&] { lRet = Write(FLASH_TOOLS_E::SYSTEM, UPDATE_TYPE_CONFIG, "/dev/mtd3", "/tmp/program.img", 1, 0, 200000, 0); });
    EXPECT_EQ(lRet, 0);
    EXPECT_EQ(st.strLog, "Begin write flash, mtd:/dev/mtd3\nflash_eraseall /dev/mtd3\nWrite flash over.");
    EXPECT_EQ(Journal(), std::vector<std::string>({"flash_eraseall /dev/mtd3 => 0"}));
}

// ---- Root file system probes ----------------------------------------------------------

TEST(Probes, KernelCommandLine)
{
    // Expected answers of the three probes, where 0 means the root type was found and -1 that it
    // was not.
    struct CASE_S {
        std::string strCmdline;
        int lYaffs2, lJffs2, lSquashfs;
    } astCases[] = {
        {"console=ttyS0 root=/dev/mtdblock5 rootfstype=squashfs", -1, -1, 0},
        {"console=ttyS0 root=/dev/mtdblock5 rootfstype=yaffs2", 0, -1, -1},
        {"console=ttyS0 root=/dev/mtdblock5 rootfstype=jffs2", -1, 0, -1},
        {"console=ttyS0 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs", -1, -1, -1},
        {"mtdparts=x:jffs2data rootfstype=squashfs", -1, 0, 0},  // a plain substring search
        {std::string(250, 'x') + "jffs2", -1, 0, -1},            // ends at character 255
        {std::string(251, 'x') + "jffs2", -1, -1, -1},           // beyond the first 255
        {"", -1, -1, -1},
    };
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(c.strCmdline);
        SetCmdline(c.strCmdline);
        EXPECT_EQ(UPDATE_IsYaffs2Root(), c.lYaffs2);
        EXPECT_EQ(UPDATE_IsJffs2Root(), c.lJffs2);
        EXPECT_EQ(UPDATE_IsSquashfsRoot(), c.lSquashfs);
    }
    // The command line is state of the device and not of the test, so a usual one is put back for
    // whatever runs next.
    SetCmdline("console=ttyS0 root=/dev/mtdblock5 rootfstype=squashfs");
}

// The probe sees the table in pieces of 49 characters and finds the mount only if it lies within
// one piece. With 40 letters and a blank in front, "ubi1_0 /var/runtime" covers characters 41 to
// 59 and is cut after "ubi1_0 /", so the answer is -1. With 48 letters and a blank it starts
// exactly at the second piece and is found.
TEST(Probes, UbiRuntimeMountIn49CharacterPieces)
{
    const std::string strLine = "ubi1_0 /var/runtime ubifs rw,relatime 0 0\n";
    struct CASE_S {
        const char *pszName;
        std::string strMounts;
        int lRet;
    } astCases[] = {
        {"first line", strLine + "proc /proc proc rw 0 0\n", 0},
        {"later line", "proc /proc proc rw 0 0\nnone /tmp tmpfs rw 0 0\n" + strLine, 0},
        {"split by a piece boundary", std::string(40, 'a') + " " + strLine, -1},
        {"inside the second piece", std::string(48, 'a') + " " + strLine, 0},
        {"other volume", "ubi0_0 /var/runtime ubifs rw 0 0\n", -1},
    };
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(c.pszName);
        SetMounts(c.strMounts);
        EXPECT_EQ(UPDATE_IsUbiRuntimeMounted(), c.lRet);
    }
    SetMounts("");
    EXPECT_EQ(UPDATE_IsUbiRuntimeMounted(), -1) << "the kernel's table holds no UBI volume here";
}

// Without /proc (a private mount namespace with an empty tmpfs on it) every probe says
// "no" and the counter finds nothing.
TEST(Probes, WithoutTheKernelFiles)
{
    // The statement runs in a child process, so its private namespace and the hidden /proc end
    // with it. Making the mounts private first keeps the tmpfs from spreading to the parent's
    // namespace, where it would hide /proc from the remaining tests.
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
                fprintf(stderr, "no private /proc\n");
                _exit(2);
            }
            OUTPUT_S st = Capture([] {
                // The chain stops at the first unexpected answer. The later calls are then skipped
                // and their messages are missing from the log.
                bool bOk = UPDATE_IsSquashfsRoot() == -1 && UPDATE_IsYaffs2Root() == -1 &&
                           UPDATE_IsUbiRuntimeMounted() == -1 && UPDATE_CountMtd() == 0 && UPDATE_KillJffs2Gc() == 0;
                if (!bOk) {
                    fprintf(stderr, "a probe answered yes\n");
                }
            });
            const std::string strWant = "fopen /proc/mounts is error \r\n"
                                        "Failed to open No such file or directory\n"
                                        "Failed to open No such file or directory\n";
            fprintf(stderr, "%s", st.strLog == strWant && st.strOut == strWant ? "as expected" : st.strLog.c_str());
            _exit(0);
        },
        testing::ExitedWithCode(0), "as expected$");
}

TEST(Probes, PackageOnTheFatStickAndInRam)
{
    ASSERT_EQ(Sh("cp /usr/bin/update /mnt/usb/Program.bin && cp /usr/bin/update /tmp/Program.bin"), 0);
    OUTPUT_S st = Capture([] {
        EXPECT_EQ(UPDATE_IsFileInRam("/mnt/usb/Program.bin"), 0);
        EXPECT_EQ(UPDATE_NeedRelocatePackage("/mnt/usb/Program.bin"), 1);
    });
    const std::string strNeither = "update file /mnt/usb/Program.bin in fs 0x4d44 (neither 0x1021994 nor 0x858458f6).\n";
    // The same line twice, one from each call: the relocation check makes the file system test
    // again and reports it again. 0x4d44 is the number statfs() gives for FAT.
    EXPECT_EQ(st.strLog, strNeither + strNeither);
    EXPECT_EQ(st.strOut, strNeither + strNeither);
    char szDir[512];
    EXPECT_EQ(UPDATE_GetPackageDir("/mnt/usb/Program.bin", szDir, sizeof(szDir)), 0);
    // The directory keeps its closing slash, so a file name can be appended directly.
    EXPECT_STREQ(szDir, "/mnt/usb/");

    // tmpfs and ramfs have different file system numbers, so each needs a mount of its own to be
    // tested.
    ASSERT_EQ(Sh("mkdir -p /mnt/ram && mount -t ramfs none /mnt/ram && cp /tmp/Program.bin /mnt/ram/"), 0);
    st = Capture([] {
        EXPECT_EQ(UPDATE_IsFileInRam("/tmp/Program.bin"), 1);      // tmpfs
        EXPECT_EQ(UPDATE_IsFileInRam("/mnt/ram/Program.bin"), 1);  // ramfs
        EXPECT_EQ(UPDATE_NeedRelocatePackage("/mnt/ram/Program.bin"), 0);
        EXPECT_EQ(UPDATE_NeedRelocatePackage("/tmp/Program.bin"), 0);
    });
    EXPECT_EQ(st.strLog, "");
    Sh("umount /mnt/ram");
}

TEST(Probes, Jffs2CollectorsStoppedForEveryMtd)
{
    // jffs2 on mtd3 as the scenario mounted it (again, if a test before took it away).
    ASSERT_EQ(Sh("grep -q ' /var/runtime jffs2 ' /proc/mounts || { flash_erase -q -j /dev/mtd3 0 0 && "
                 "mount -t jffs2 /dev/mtdblock3 /var/runtime; }"),
              0);
    ASSERT_EQ(Sh("pidof jffs2_gcd_mtd3 > /dev/null"), 0) << "its collector thread runs";
    EXPECT_EQ(UPDATE_CountMtd(), 8);  // mtd0 (the chip) to mtd7; the header line is not counted
    int lRet = -1;
    // The call issues one killall for each counted MTD without checking whether a collector
    // exists, and returns the status of the last. The thread of mtd3 is therefore stopped although
    // the result is 1, from the command for mtd7.
    OUTPUT_S st = Capture([&] { lRet = UPDATE_KillJffs2Gc(); });
    std::string strWant;
    for (int i = 0; i < 8; i++) {
        strWant += "kill cmd killall -9 jffs2_gcd_mtd" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(st.strLog, strWant);
    EXPECT_EQ(lRet, 1) << "the last command found no thread";
    // The signal is handled by the thread in its own time, so the test polls for up to 50 x 0.1 s
    // = 5 s before it judges.
    for (int i = 0; i < 50 && Sh("pidof jffs2_gcd_mtd3 > /dev/null") == 0; i++) {
        usleep(100000);
    }
    EXPECT_NE(Sh("pidof jffs2_gcd_mtd3 > /dev/null"), 0) << "the collector of mtd3 ended";
}

// ---- NVRAM store ----------------------------------------------------------------------

TEST(Nvram, StoresAndReportsARefusal)
{
    ClearBench();
    NVRAM_ITEM_S stItem;
    // The bench reports whether the bytes behind the two strings are zero ("pad=zero"), so the
    // structure must be cleared before the names are copied in.
    memset(&stItem, 0, sizeof(stItem));
    strcpy(stItem.szItemName, "sync_mmap");
    strcpy(stItem.szItemValue, "1");
    EXPECT_EQ(UPDATE_SetNvram(&stItem), 0);
    // Makes the next store fail with errno 13, whose text is the "Permission denied" expected
    // below.
    Sh("bench_nvram_fail 'fail 1 13'");
    int lRet = 0;
    OUTPUT_S st = Capture([&] { lRet = UPDATE_SetNvram(&stItem); });
    EXPECT_EQ(lRet, -1);
    EXPECT_EQ(st.strLog, "Failed to set nvram value(1) of sync_mmap, errno(Permission denied)\n");
    EXPECT_EQ(st.strOut, st.strLog);
    // One line for each attempt: the first stored, the second refused. A third line would mean
    // that the refusal had been retried.
    EXPECT_EQ(ShOut("bench_nvram"), "stored sync_mmap=1 pad=zero\nrefused sync_mmap=1 pad=zero errno=13\n");
    // Reads the raw file that Capture left behind, because the source tag checked here has been
    // stripped from strLog.
    EXPECT_TRUE(std::regex_search(ReadText("/tmp/flash_test.log"), std::regex(R"(\[update_nvram \d+\]Failed)")));
}

// ---- NAND: board 13's layout with a TV-configuration and a web-control device ---------

// Board 13's profile, and the devices of two kinds board 13 lacks put on partitions
// the bench has: the TV configuration on /dev/mtd6, the web control on /dev/mtd7.
BOARD_PROFILE_S g_stNandProfile;

// The writer chooses its tool and options by the root type found in these lines. The fixture sets
// none of them, so each NAND test has to call SetCmdline() before it writes.
constexpr char UBI_CMDLINE[] = "console=ttyS0 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs";
constexpr char YAFFS2_CMDLINE[] = "console=ttyS0 root=/dev/mtdblock5 rootfstype=yaffs2";
constexpr char JFFS2_CMDLINE[] = "console=ttyS0 root=/dev/mtdblock5 rootfstype=jffs2";
constexpr char SQUASHFS_CMDLINE[] = "console=ttyS0 root=/dev/mtdblock5 rootfstype=squashfs";

class WriterNand : public testing::Test {
protected:
    // Builds the board by hand rather than through UPDATE_InitBoardProfile(): it looks up profile
    // 13, changes a copy and points the global at that copy. The copy has static storage because
    // the global pointer still refers to it after the fixture is gone.
    void SetUp() override
    {
        const BOARD_PROFILE_DIR_S *pstDir = UPDATE_GetBoardProfile(13);
        ASSERT_NE(pstDir, nullptr);
        // A copy by value, so that the two replaced devices do not alter the profile table itself.
        g_stNandProfile = *pstDir->pstProfile;
        g_stNandProfile.astImageDev[SLOT_TVCONFIG] = {11, "/dev/mtd6"};
        g_stNandProfile.astImageDev[SLOT_ACTIVEX] = {5, "/dev/mtd7"};
        g_pstBoardProfile = &g_stNandProfile;
        ASSERT_EQ(Sh("cp /usr/bin/update /tmp/busybox"), 0);
        // The package ends exactly with the slice, so everything behind the head is what has to
        // reach the flash.
        m_strPkg = RandomBytes(PKG_HEAD + SLICE);
        WriteAll(PKG, m_strPkg);
        SetMounts("");
        ClearBench();
    }
    std::string m_strPkg;
};

struct NAND_CASE_S {
    const char *pszName;
    bool bImage;            // the single-image update's tools (else the package's)
    const char *pszCmdline;
    uint32_t ulBit;         // the kind written
    const char *pszDev;
    const char *pszWrite;   // the write command as logged
    const char *pszMarker;  // "MTD_PROGRAM", "MTD_BOOTLOAD" or "" (none printed)
    bool bNvram;            // "sync_mmap" stored
};

// GoogleTest finds this by argument lookup and prints the case name; without it a failing row
// would be shown as the raw bytes of the structure.
void PrintTo(const NAND_CASE_S &c, std::ostream *pOut) { *pOut << c.pszName; }

class WriterNandRows : public WriterNand, public testing::WithParamInterface<NAND_CASE_S> {};

TEST_P(WriterNandRows, EraseThenTheWriteOfTheTable)
{
    const NAND_CASE_S &c = GetParam();
    SetCmdline(c.pszCmdline);
    const char *pszSource = c.bImage ? "/tmp/image.bin" : PKG;
    const uint32_t ulOffset = c.bImage ? 0 : PKG_HEAD;
    if (c.bImage) {
        WriteAll(pszSource, m_strPkg.substr(PKG_HEAD));
    }
    int32_t lRet = -1;
    OUTPUT_S st = Capture([&] {
        lRet = Write(c.bImage ? FLASH_TOOLS_E::SYSTEM : FLASH_TOOLS_E::PACKAGE, c.ulBit, c.pszDev, pszSource,
                     FLASH_TYPE_NAND, ulOffset, SLICE, 0);
    });
    EXPECT_EQ(lRet, 0);
    const std::string strErase = std::string(c.bImage ? "/bin/busybox" : "/tmp/busybox") + " flash_eraseall " + c.pszDev;
    EXPECT_EQ(st.strLog, std::string("Begin write flash, mtd:") + c.pszDev + "\n" + strErase + "\n" + c.pszWrite +
                             "\nWrite flash over.");
    // The doubles saw the write (and, for single images, the system busybox's erase).
    std::string strTool = c.pszWrite;
    strTool = strTool.substr(strTool.rfind('/', strTool.find(' ')) + 1);
    std::vector<std::string> vecWant;
    if (c.bImage) {
        vecWant.push_back(std::string("busybox flash_eraseall ") + c.pszDev + " => 0");
    }
    vecWant.push_back(strTool + " => 0");
    EXPECT_EQ(Journal(), vecWant);
    if (*c.pszMarker != '\0') {
        EXPECT_TRUE(Has(st.strOut, c.pszMarker)) << st.strOut;
        EXPECT_LT(st.strOut.find(c.pszMarker), st.strOut.find(c.pszWrite)) << "printed before the command";
    } else {
        EXPECT_FALSE(Has(st.strOut, "MTD_")) << st.strOut;
    }
    EXPECT_EQ(ShOut("bench_nvram"), c.bNvram ? "stored sync_mmap=1 pad=zero\n" : "");
}

#define NW(opt, dev, off) "/usr/sbin/nandwrite " opt " " dev " -g " off " -l 262144 -m "
INSTANTIATE_TEST_SUITE_P(
    Table, WriterNandRows,
    testing::Values(
        NAND_CASE_S{"ProgramOnYaffs2", false, YAFFS2_CMDLINE, UPDATE_TYPE_PROGRAM, "/dev/mtd5", NW("-o", "/dev/mtd5", "4096") "/tmp/Program.bin", "MTD_PROGRAM", false},
        NAND_CASE_S{"WebControlOnYaffs2", false, YAFFS2_CMDLINE, UPDATE_TYPE_ACTIVEX, "/dev/mtd7", NW("-o", "/dev/mtd7", "4096") "/tmp/Program.bin", "MTD_PROGRAM", false},
        NAND_CASE_S{"ProgramOnJffs2", false, JFFS2_CMDLINE, UPDATE_TYPE_PROGRAM, "/dev/mtd5", NW("-p", "/dev/mtd5", "4096") "/tmp/Program.bin", "", false},
        NAND_CASE_S{"ProgramOnSquashfs", false, SQUASHFS_CMDLINE, UPDATE_TYPE_PROGRAM, "/dev/mtd5", NW("-p", "/dev/mtd5", "4096") "/tmp/Program.bin", "", false},
        NAND_CASE_S{"ProgramOnUbi", false, UBI_CMDLINE, UPDATE_TYPE_PROGRAM, "/dev/mtd5", NW("-p", "/dev/mtd5", "4096") "/tmp/Program.bin", "", false},
        NAND_CASE_S{"KernelOnYaffs2", false, YAFFS2_CMDLINE, UPDATE_TYPE_KERNEL, "/dev/mtd4", NW("-p", "/dev/mtd4", "4096") "/tmp/Program.bin", "", false},
        NAND_CASE_S{"BootLoaderOnUbi", false, UBI_CMDLINE, UPDATE_TYPE_UBOOT, "/dev/mtd1",
                    "/usr/sbin/nandwrite_mboot -g 4096 -l 262144 -m /tmp/Program.bin", "MTD_BOOTLOAD", false},
        NAND_CASE_S{"BootLoaderOnJffs2", false, JFFS2_CMDLINE, UPDATE_TYPE_UBOOT, "/dev/mtd1", NW("-p", "/dev/mtd1", "4096") "/tmp/Program.bin", "", false},
        NAND_CASE_S{"TvConfigOnUbi", false, UBI_CMDLINE, UPDATE_TYPE_TVCONFIG, "/dev/mtd6",
                    "/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 4096 -s 262144 /tmp/Program.bin", "MTD_BOOTLOAD", true},
        NAND_CASE_S{"TvConfigOnSquashfs", false, SQUASHFS_CMDLINE, UPDATE_TYPE_TVCONFIG, "/dev/mtd6", NW("-p", "/dev/mtd6", "4096") "/tmp/Program.bin", "", false},
        NAND_CASE_S{"ImageProgramOnJffs2", true, JFFS2_CMDLINE, UPDATE_TYPE_PROGRAM, "/dev/mtd5", NW("-o", "/dev/mtd5", "0") "/tmp/image.bin", "", false},
        NAND_CASE_S{"ImageKernelOnUbi", true, UBI_CMDLINE, UPDATE_TYPE_KERNEL, "/dev/mtd4", NW("-p", "/dev/mtd4", "0") "/tmp/image.bin", "", false},
        NAND_CASE_S{"ImageBootLoaderOnUbi", true, UBI_CMDLINE, UPDATE_TYPE_UBOOT, "/dev/mtd1", NW("-p", "/dev/mtd1", "0") "/tmp/image.bin", "", false},
        NAND_CASE_S{"ImageTvConfigOnUbi", true, UBI_CMDLINE, UPDATE_TYPE_TVCONFIG, "/dev/mtd6", NW("-p", "/dev/mtd6", "0") "/tmp/image.bin", "", false}),
    [](const testing::TestParamInfo<NAND_CASE_S> &info) { return std::string(info.param.pszName); });

TEST_F(WriterNand, EraseIsRealAndTheSliceLandsInFlash)
{
    SetCmdline(YAFFS2_CMDLINE);
    ASSERT_EQ(Sh("head -c 131072 /dev/urandom > /tmp/junk && mtd_debug write /dev/mtd4 131072 131072 /tmp/junk > /dev/null"), 0);
    EXPECT_EQ(Write(FLASH_TOOLS_E::PACKAGE, UPDATE_TYPE_KERNEL, "/dev/mtd4", PKG, FLASH_TYPE_NAND, PKG_HEAD, 200000, 0), 0);
    std::string strMtd4 = Dump("mtd4", 4 * 131072);
    EXPECT_TRUE(strMtd4.substr(0, 200000) == m_strPkg.substr(PKG_HEAD, 200000)) << "the slice from the start";
    EXPECT_EQ(strMtd4.substr(262144), std::string(262144, '\xff')) << "the rest of the partition erased";
}

TEST_F(WriterNand, ConfigurationErasedWhereNoUbiRuntime)
{
    SetCmdline(JFFS2_CMDLINE);
    ASSERT_EQ(Sh("head -c 131072 /dev/urandom > /tmp/junk && mtd_debug write /dev/mtd3 0 131072 /tmp/junk > /dev/null"), 0);
    int32_t lRet = -1;
    OUTPUT_S st = Capture([&] { lRet = Write(FLASH_TOOLS_E::PACKAGE, UPDATE_TYPE_CONFIG, "/dev/mtd3", PKG, FLASH_TYPE_NAND, PKG_HEAD, SLICE, 0); });
    EXPECT_EQ(lRet, 0);
    EXPECT_EQ(st.strLog, "Begin write flash, mtd:/dev/mtd3\n/tmp/busybox flash_eraseall /dev/mtd3\nWrite flash over.");
    EXPECT_EQ(Journal(), std::vector<std::string>()) << "nothing written";
    EXPECT_EQ(Dump("mtd3", 131072), std::string(131072, '\xff'));
}

// On UBI the configuration is cleared file by file: no erase, no write, status 0 even
// when the removal fails.
TEST_F(WriterNand, ConfigurationClearedThroughVarRuntimeOnUbi)
{
    ASSERT_EQ(Sh("head -c 131072 /dev/urandom > /tmp/junk && mtd_debug write /dev/mtd3 0 131072 /tmp/junk > /dev/null"), 0);
    const std::string strFlash = Dump("mtd3", 131072);
    struct CASE_S {
        const char *pszName;
        const char *pszCmdline;
        const char *pszMounts;
        bool bReadOnly;  // /var/runtime cannot be cleared
    } astCases[] = {
        {"ubi runtime mount on a jffs2 root", JFFS2_CMDLINE, "ubi1_0 /var/runtime ubifs rw,relatime 0 0\n", false},
        {"ubi system", UBI_CMDLINE, "", false},
        {"removal fails", JFFS2_CMDLINE, "ubi1_0 /var/runtime ubifs rw,relatime 0 0\n", true},
    };
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(c.pszName);
        SetCmdline(c.pszCmdline);
        SetMounts(c.pszMounts);
        ASSERT_EQ(Sh("mkdir -p /var/runtime && mount -t tmpfs none /var/runtime && mkdir /var/runtime/log && "
                     "echo x > /var/runtime/cfg && echo y > /var/runtime/log/rec"),
                  0);
        if (c.bReadOnly) {
            ASSERT_EQ(Sh("mount -o remount,ro /var/runtime"), 0);
        }
        int32_t lRet = -1;
        OUTPUT_S st = Capture([&] { lRet = Write(FLASH_TOOLS_E::PACKAGE, UPDATE_TYPE_CONFIG, "/dev/mtd3", PKG, FLASH_TYPE_NAND, PKG_HEAD, SLICE, 0); });
        EXPECT_EQ(lRet, 0);
        EXPECT_TRUE(std::regex_match(st.strLog, std::regex("Begin write flash, mtd:/dev/mtd3\nrm -rf /var/runtime/\\*\n"
                                                           "(rm: .*\n)*rm -rf /var/runtime/\\*\\.")))
            << st.strLog;
        EXPECT_EQ(ShOut("ls -A /var/runtime | wc -l"), c.bReadOnly ? "2\n" : "0\n");
        Sh("umount /var/runtime");
    }
    SetMounts("");
    EXPECT_EQ(Journal(), std::vector<std::string>());
    EXPECT_TRUE(Dump("mtd3", 131072) == strFlash) << "the configuration's flash was not erased";
}

TEST_F(WriterNand, EraseFailureEndsTheWriteWithItsStatus)
{
    SetCmdline(JFFS2_CMDLINE);
    // The updater's own applet fails for real: a NAND device that cannot report bad blocks.
    ASSERT_EQ(Sh("echo 'type=nand size=1048576 erasesize=131072 badquery=95' > /proc/boardsim/faultmtd"), 0);
    const std::string strDev = "/dev/" + ShOut("cut -d' ' -f1 /proc/boardsim/faultmtd | tr -d '\\n'");
    int32_t lRet = 0;
    OUTPUT_S st = Capture([&] { lRet = Write(FLASH_TOOLS_E::PACKAGE, UPDATE_TYPE_KERNEL, strDev.c_str(), PKG, FLASH_TYPE_NAND, PKG_HEAD, SLICE, 0); });
    EXPECT_EQ(lRet, 1);
    EXPECT_EQ(st.strLog, "Begin write flash, mtd:" + strDev + "\n/tmp/busybox flash_eraseall " + strDev +
                             "\nErase flash failed, err=1\nErase flash failed.");
    EXPECT_FALSE(Has(st.strOut, "err=1")) << "the status goes to the log only";
    EXPECT_TRUE(Has(st.strOut, "Erase flash failed."));
    EXPECT_EQ(Journal(), std::vector<std::string>()) << "no write attempted";
    EXPECT_EQ(ShOut("sed 's/.* erases=\\([0-9]*\\).*/\\1/' /proc/boardsim/faultmtd"), "0\n");
    Sh("echo remove > /proc/boardsim/faultmtd");

    // The system busybox's erase of a single image, failing on demand.
    Sh("bench_fail busybox 'next 1 1'");
    WriteAll("/tmp/image.bin", m_strPkg);
    st = Capture([&] { lRet = Write(FLASH_TOOLS_E::SYSTEM, UPDATE_TYPE_PROGRAM, "/dev/mtd5", "/tmp/image.bin", FLASH_TYPE_NAND, 0, SLICE, 0); });
    EXPECT_EQ(lRet, 1);
    EXPECT_EQ(st.strLog, "Begin write flash, mtd:/dev/mtd5\n/bin/busybox flash_eraseall /dev/mtd5\n"
                         "Erase flash failed, err=1\nErase flash failed.");
    EXPECT_EQ(Journal(), std::vector<std::string>({"busybox flash_eraseall /dev/mtd5 => 1"}));
}

TEST_F(WriterNand, AlwaysFailingWriteRunsTenTimesOneSecondApart)
{
    SetCmdline(JFFS2_CMDLINE);
    Sh("bench_fail nandwrite always");
    int32_t lRet = 0;
    OUTPUT_S st = Capture([&] { lRet = Write(FLASH_TOOLS_E::PACKAGE, UPDATE_TYPE_KERNEL, "/dev/mtd4", PKG, FLASH_TYPE_NAND, PKG_HEAD, SLICE, 0); });
    EXPECT_EQ(lRet, -1);
    const std::string strCmd = "/usr/sbin/nandwrite -p /dev/mtd4 -g 4096 -l 262144 -m /tmp/Program.bin";
    std::string strWant = "Begin write flash, mtd:/dev/mtd4\n/tmp/busybox flash_eraseall /dev/mtd4\n" + strCmd + "\n";
    for (int i = 0; i < 10; i++) {
        strWant += "NAND flash write failed[" + std::to_string(i) + "].\n";
    }
    strWant += "NAND flash write final failed.";
    EXPECT_EQ(st.strLog, strWant);
    EXPECT_EQ(Journal(), std::vector<std::string>(10, "nandwrite -p /dev/mtd4 -g 4096 -l 262144 -m /tmp/Program.bin => 1"));
    std::vector<double> vecTimes = JournalTimes();
    ASSERT_EQ(vecTimes.size(), 10u);
    for (size_t i = 1; i < vecTimes.size(); i++) {
        double dGap = vecTimes[i] - vecTimes[i - 1];
        EXPECT_GE(dGap, 0.95) << "pause before attempt " << i;
        EXPECT_LT(dGap, 2.0) << "pause before attempt " << i;
    }
}

TEST_F(WriterNand, TvConfigurationCountsWrittenWhenTheNvramRefuses)
{
    SetCmdline(UBI_CMDLINE);
    Sh("bench_nvram_fail 'fail 1 5'");
    int32_t lRet = -1;
    OUTPUT_S st = Capture([&] { lRet = Write(FLASH_TOOLS_E::PACKAGE, UPDATE_TYPE_TVCONFIG, "/dev/mtd6", PKG, FLASH_TYPE_NAND, PKG_HEAD, SLICE, 0); });
    EXPECT_EQ(lRet, 0);
    EXPECT_EQ(st.strLog, "Begin write flash, mtd:/dev/mtd6\n/tmp/busybox flash_eraseall /dev/mtd6\n"
                         "/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 4096 -s 262144 /tmp/Program.bin\n"
                         "Failed to set nvram value(1) of sync_mmap, errno(Input/output error)\n"
                         "Write flash over.");
    EXPECT_EQ(ShOut("bench_nvram"), "refused sync_mmap=1 pad=zero errno=5\n");
    EXPECT_TRUE(ReadText("/var/bench/ubi/ubi0_0") == m_strPkg.substr(PKG_HEAD, SLICE)) << "the volume holds the slice";
}

}  // namespace
