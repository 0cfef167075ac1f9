// SPDX-License-Identifier: Apache-2.0
// The update procedures on the recording machine: the worker, the install procedure and
// the single-image update run against fixtures of the board (its files and the answers
// of its commands) in a private /tmp, and every command they start is checked as it was
// recorded, in order, with the progress values they publish. Nothing is started: the
// device scenarios (tests/device/procedures) show the same procedures on the simulated
// recorder.
#include "base/update_log.h"
#include "custom/update_custom.h"
#include "base/update_status.h"
#include "flash/board_profile.h"
#include "frontend/handover.h"
#include "frontend/request.h"
#include "own_program.h"
#include "package/compat.h"
#include "package/updater_elf.h"
#include "pkg_test_util.h"
#include "private_tmp.h"
#include "procedures/install_package.h"
#include "procedures/single_image.h"
#include "procedures/update_worker.h"
#include "retrieval/download_stat.h"
#include "support/machine_record.h"
#include "test_capture.h"
#include "tests/support/arg_vector.h"
#include "support/update_types.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Every value the rate file took, in order: the writer renames a file of its own over
// it, so each rename is one published value.
std::mutex g_mtxRates;
std::vector<std::string> g_vecRates;

}  // namespace

extern "C" int rename(const char *pszFrom, const char *pszTo) noexcept
{
    if (pszTo != nullptr && strcmp(pszTo, "/tmp/update_rate.log") == 0) {
        std::lock_guard<std::mutex> lock(g_mtxRates);
        g_vecRates.push_back(ReadText(pszFrom));
    }
    using RenameFn = int (*)(const char *, const char *);
    static RenameFn pfnRename = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
    return pfnRename(pszFrom, pszTo);
}

namespace {

constexpr char PKG_DIR[] = "/tmp/pkg";
constexpr char PKG[] = "/tmp/pkg/Program.bin";
constexpr char LOADER_CMD[] = "ls -l /lib/ | grep 'ld-' | grep -v '>' | awk '{print $NF}'";
constexpr char JFFS2_CMDLINE[] = "console=ttyS0 root=/dev/mtdblock2 rootfstype=jffs2\n";
constexpr char YAFFS2_CMDLINE[] = "console=ttyS0 root=/dev/mtdblock4 rootfstype=yaffs2\n";
constexpr char UBI_CMDLINE[] = "console=ttyS0 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs\n";
constexpr char MTD_FILE[] = "dev:    size   erasesize  name\n"
                            "mtd0: 01000000 00010000 \"chip\"\n"
                            "mtd1: 00040000 00010000 \"uboot\"\n";

std::vector<std::string> Rates()
{
    std::lock_guard<std::mutex> lock(g_mtxRates);
    return g_vecRates;
}

// The image of entry i: 4 KiB of its own pattern; the package's updater (entry 8) is an
// executable for this machine of that size.
Bytes Image(uint32_t ulIndex)
{
    if (ulIndex == 8) {
        const ELF_IDENTITY_S stHost = UPDATE_ElfHostIdentity();
        return ElfProgram(stHost.ucClass, stHost.ucData, stHost.usMachine, 4096, 100 + ulIndex);
    }
    return Pattern(4096, 100 + ulIndex);
}

// The flash offset of entry i: the start of its partition on board 12 (boot loader,
// kernel, program); 0 for the others, which no NOR write of these tests places.
uint32_t FlashOffsetOf(uint32_t ulIndex)
{
    switch (ulIndex) {
    case 3:
        return 0xc0000;
    case 4:
        return 0x2a0000;
    default:
        return 0;
    }
}

// A package for NVR12 with ulCount table entries: entry i is Image(i) when i is in
// vecImages, else empty, the table changed by fnChange when given (the CRC covers the
// data after the head only, so it still matches). The version text carries the data CRC
// as its fourth component.
Bytes MakePackage(uint32_t ulCount, const std::vector<uint32_t> &vecImages, const std::string &strPub = "B1234P02",
                  const std::string &strInner = "R7",
                  const std::function<void(std::vector<TestEntry> *)> &fnChange = nullptr)
{
    std::vector<TestEntry> vecEntries(ulCount);
    Bytes data;
    for (uint32_t ulIndex : vecImages) {
        Bytes image = Image(ulIndex);
        vecEntries[ulIndex] = {"image" + std::to_string(ulIndex), static_cast<uint32_t>(image.size()),
                               static_cast<uint32_t>(4096 + data.size()), FlashOffsetOf(ulIndex)};
        data.insert(data.end(), image.begin(), image.end());
    }
    if (fnChange) {
        fnChange(&vecEntries);
    }
    Bytes body = MakeHead("", "", ulCount, vecEntries);
    body.insert(body.end(), data.begin(), data.end());
    const uint32_t ulCrc = RefPackageCrc(body);
    Bytes pkg = MakeHead(strInner + "$rc1$" + strPub + "$" + std::to_string(ulCrc), "NVR12", ulCount, vecEntries);
    pkg.insert(pkg.end(), data.begin(), data.end());
    return pkg;
}

// The flashcp line of the NOR writer for entry ulIndex of a MakePackage package read
// from pszSource (a worker's run reads the package from its own copy).
std::string FlashcpLine(uint32_t ulIndex, uint32_t ulOffsetInData, const char *pszSource = PKG)
{
    return "argv /tmp/busybox flashcp -p /tmp/update_progress.log -g " + std::to_string(4096 + ulOffsetInData) +
           " -l 4096 -o " + std::to_string(FlashOffsetOf(ulIndex)) + " " + pszSource + " /dev/mtd0";
}

// The board's answers: its kernel command line, its board type, the loader listing; and
// the flash tool's answer when the test names one.
struct BOARD_S {
    const char *pszCmdline = JFFS2_CMDLINE;
    int lFlashStatus = 0;            // status of every flashcp / nandwrite / ubiupdatevol / flash_eraseall run
    int lFetchFailures = 0;          // fetches (tftp, ftpget) that fail before one succeeds
    std::string strFetchedFile;      // written by a successful fetch
    std::function<void(const MACHINE_CALL_S &)> fnOnCall;  // called for every program started, before its answer
};

class Procedures : public PrivateTmpTest {
protected:
    void SetUp() override
    {
        PrivateTmpTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");  // no library of the updater outside RAM
        {
            std::lock_guard<std::mutex> lock(g_mtxRates);
            g_vecRates.clear();
        }
        UPDATE_ClearStatus();
        UPDATE_ClearDownloadStat();
        m_stVersion = VERSION_STATE_S{};
        ASSERT_EQ(UPDATE_SelectBoardProfile(12, &g_pstBoardProfile), 0);
        // What an earlier test of this process left in the private /tmp.
        ASSERT_EQ(system("rm -rf /tmp/pkg /tmp/busybox /tmp/uImage /tmp/oem /tmp/Program.bin /tmp/update.log"), 0);
        ASSERT_EQ(mkdir(PKG_DIR, 0755), 0);
        // The applet host is there already: no copy of the test program is made.
        ASSERT_TRUE(WriteFile("/tmp/busybox", std::string("#!/bin/sh\n")));
        ASSERT_EQ(chmod("/tmp/busybox", 0755), 0);
        MACHINE_SetBoardFile("/proc/mtd", MTD_FILE);
        MACHINE_SetBoardFile("/proc/mounts", "rootfs / rootfs rw 0 0\n/dev/mtdblock3 /var/runtime jffs2 rw 0 0\n");
        MACHINE_SetBoardFile("/.version", "PUB:B1234P01\nINN:R6$rc0\n");
        Answer(BOARD_S());
        // The update record of a full update goes to /var/runtime/log: a /var of this
        // process's own.
        ASSERT_EQ(mount("tmpfs", "/var", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
        ASSERT_EQ(system("mkdir -p /var/runtime/log /var/log"), 0);
        ASSERT_EQ(UPDATE_LogOpen("/tmp/update.log"), 0);
    }
    void TearDown() override { UPDATE_LogClose(); }

    void Answer(const BOARD_S &stBoard)
    {
        m_stBoard = stBoard;
        MACHINE_SetCommandAnswer([this](const MACHINE_CALL_S &stCall) {
            if (m_stBoard.fnOnCall) {
                m_stBoard.fnOnCall(stCall);
            }
            MACHINE_ANSWER_S stAnswer;
            const std::string &strArg = stCall.strArg;
            if (strArg == "cat /proc/cmdline") {
                stAnswer.strOutput = m_stBoard.pszCmdline;
            } else if (strArg == "cat /proc/board_type") {
                stAnswer.strOutput = "NVR12\n";
            } else if (strArg == LOADER_CMD) {
                stAnswer.strOutput = "ld-uClibc-0.9.33.so\n";
            } else if (stCall.strOp == "argv") {
                stAnswer.lStatus = m_stBoard.lFlashStatus;
            } else if (strArg.rfind("tftp ", 0) == 0 || strArg.rfind("ftpget ", 0) == 0) {
                if (m_lFetches++ < m_stBoard.lFetchFailures) {
                    stAnswer.lStatus = 1;
                } else {
                    WriteFile("/tmp/uImage", m_stBoard.strFetchedFile);
                }
            }
            return stAnswer;
        });
    }

    // A fresh record with the board files of a NOR board whose root is not in flash,
    // and no progress value seen yet.
    static void FreshBoard()
    {
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");  // no library of the updater outside RAM
        MACHINE_SetBoardFile("/proc/mtd", MTD_FILE);
        MACHINE_SetBoardFile("/proc/mounts", "rootfs / rootfs rw 0 0\n");
        MACHINE_SetBoardFile("/.version", "PUB:B1234P01\nINN:R6$rc0\n");
        std::lock_guard<std::mutex> lock(g_mtxRates);
        g_vecRates.clear();
    }

    // The package at PKG and the install task for its table.
    void Install(const Bytes &pkg)
    {
        ASSERT_TRUE(WriteFile(PKG, pkg));
        m_pstTable.reset(UPDATE_GetFileStruct(PKG, &m_stTask.ulFileNum));
        ASSERT_TRUE(m_pstTable);
        m_stTask.pstReq = &m_stReq;
        m_stTask.pszPkgPath = PKG;
        m_stTask.pstFileStruct = m_pstTable.get();
        m_stTask.ulCrc = RefPackageCrc(pkg);
        m_stTask.pucDigest = m_aucDigest;
        m_stTask.pstVersion = &m_stVersion;
    }

    // Parses an update request as the command line gives it.
    void Request(std::vector<std::string> vecWords)
    {
        vecWords.insert(vecWords.begin(), "update");
        ArgVector stArgv(std::move(vecWords));
        m_stReq = UPDATE_REQUEST_S{};
        char szUnknown[UPDATE_UNKNOWN_ARGS_SIZE] = {};
        ASSERT_EQ(UPDATE_ParseArgs(stArgv.Count(), stArgv.Get(), &m_stReq, szUnknown), 0);
    }

    // The commands started (shell lines, vectors, commands read), in order.
    static std::vector<std::string> Commands() { return MACHINE_RecordedLines({"system", "argv"}); }

    BOARD_S m_stBoard;
    int m_lFetches = 0;
    UPDATE_REQUEST_S m_stReq = {};
    UPDATE_TASK_S m_stTask = {};
    VERSION_STATE_S m_stVersion = {};  // what a validity check would have found: nothing
    HeapBuffer<SUB_IMAGE_S> m_pstTable;
    unsigned char m_aucDigest[UPDATE_DIGEST_SIZE] = {};
};

}  // namespace


namespace {

const std::vector<std::string> KILL_GC = {"system killall -9 jffs2_gcd_mtd0", "system killall -9 jffs2_gcd_mtd1"};
// Published by every direct installation that writes all it was asked for: the forced
// boot loader's step, then the program's, the TV configuration's, the boot loader's and
// the slave boards' steps, whether each ran or not.
const std::vector<std::string> DIRECT_RATES = {"60", "65", "70", "80", "85", "90", "95"};

std::vector<std::string> Join(std::vector<std::vector<std::string>> vecParts)
{
    std::vector<std::string> vecAll;
    for (const auto &vecPart : vecParts) {
        vecAll.insert(vecAll.end(), vecPart.begin(), vecPart.end());
    }
    return vecAll;
}

std::vector<std::string> Times(int lCount, const std::vector<std::string> &vecLines)
{
    std::vector<std::string> vecAll;
    for (int i = 0; i < lCount; ++i) {
        vecAll.insert(vecAll.end(), vecLines.begin(), vecLines.end());
    }
    return vecAll;
}

// One request and package of the install procedure's table, its fields set by name.
struct INSTALL_CASE_S {
    const char *pszName = "";
    uint32_t ulBoard = 12;
    const char *pszCmdline = "";
    const char *pszWord = "";
    uint32_t ulCount = 0;             // table entries of the package
    std::vector<uint32_t> vecImages;  // entries that hold an image
    int lFlashStatus = 0;             // exit status of every flash tool run
    int lRet = 0;
    std::vector<std::string> vecCommands;
    std::vector<std::string> vecRates;

    explicit INSTALL_CASE_S(const char *pszCaseName) : pszName(pszCaseName) {}
    INSTALL_CASE_S &Board(uint32_t ulId, const char *pszLine)
    {
        ulBoard = ulId;
        pszCmdline = pszLine;
        return *this;
    }
    INSTALL_CASE_S &Word(const char *psz) { pszWord = psz; return *this; }
    INSTALL_CASE_S &Package(uint32_t ulEntries, std::vector<uint32_t> vecWith)
    {
        ulCount = ulEntries;
        vecImages = std::move(vecWith);
        return *this;
    }
    INSTALL_CASE_S &FlashStatus(int l) { lFlashStatus = l; return *this; }
    INSTALL_CASE_S &Returns(int l) { lRet = l; return *this; }
    INSTALL_CASE_S &Commands(std::vector<std::string> vec) { vecCommands = std::move(vec); return *this; }
    INSTALL_CASE_S &Rates(std::vector<std::string> vec) { vecRates = std::move(vec); return *this; }
};

// The install procedure's direct installation on the NOR board 12 and the NAND board 8,
// for a table of requests and packages: the exact programs it starts, in order (the
// writer's row for each kind among them), and every progress value it publishes.
TEST_F(Procedures, InstallCommandsAndProgressByRequest)
{
    const std::string strKernel = FlashcpLine(3, 4096);   // entries 2, 3, 4: kernel after entry 2
    const std::string strProgram = FlashcpLine(4, 8192);
    const std::vector<std::string> vecStart = {"system rm -rf /tmp/oem"};
    const std::vector<std::string> vecNorStart = Join({vecStart, KILL_GC});
    const INSTALL_CASE_S astCases[] = {
        INSTALL_CASE_S("kernel").Board(12, JFFS2_CMDLINE).Word("uImage").Package(8, {2, 3, 4})
            .Commands(Join({vecNorStart, {strKernel}})).Rates(DIRECT_RATES),
        INSTALL_CASE_S("program").Board(12, JFFS2_CMDLINE).Word("program").Package(8, {2, 3, 4})
            .Commands(Join({vecNorStart, {strProgram}})).Rates(DIRECT_RATES),
        INSTALL_CASE_S("all: kernel, then program").Board(12, JFFS2_CMDLINE).Word("all").Package(8, {2, 3, 4})
            .Commands(Join({vecNorStart, {strKernel, strProgram}})).Rates(DIRECT_RATES),
        INSTALL_CASE_S("configuration: read-only remount, then the erase").Board(12, JFFS2_CMDLINE).Word("config")
            .Package(8, {2, 3, 4})
            .Commands(Join({vecNorStart,
                            {"system mount -o remount,ro -t jffs2 /dev/mtdblock3 /var/runtime",
                             "argv /tmp/busybox flash_eraseall /dev/mtd3"}}))
            .Rates(DIRECT_RATES),
        // The kernel's entry 3 is the table's count: absent, nothing is written.
        INSTALL_CASE_S("kernel entry at the table's count").Board(12, JFFS2_CMDLINE).Word("uImage").Package(3, {2})
            .Commands(vecNorStart).Rates(DIRECT_RATES),
        INSTALL_CASE_S("kernel entry of length 0").Board(12, JFFS2_CMDLINE).Word("uImage").Package(8, {2, 4})
            .Commands(vecNorStart).Rates(DIRECT_RATES),
        // Ten attempts, then the kernel's failure ends the run before the program.
        INSTALL_CASE_S("kernel write failing").Board(12, JFFS2_CMDLINE).Word("all").Package(8, {2, 3, 4})
            .FlashStatus(1).Returns(-1).Commands(Join({vecNorStart, Times(10, {strKernel})})).Rates({}),
        // Board 8 (NAND, UBI system): the TV configuration is erased and written with
        // ubiupdatevol; no collector is stopped for it.
        INSTALL_CASE_S("TV configuration alone on board 8").Board(8, UBI_CMDLINE).Word("tvconfig")
            .Package(12, {2, 3, 4, 11})
            .Commands(Join({vecStart,
                            {"argv /tmp/busybox flash_eraseall /dev/mtd9",
                             "argv /usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 16384 -s 4096 /tmp/pkg/Program.bin"}}))
            .Rates(DIRECT_RATES),
        // The program's row: a plain page write on UBI, the program row on yaffs2.
        INSTALL_CASE_S("program on board 8, UBI").Board(8, UBI_CMDLINE).Word("program").Package(12, {2, 3, 4, 11})
            .Commands(Join({vecStart, KILL_GC,
                            {"argv /tmp/busybox flash_eraseall /dev/mtd5",
                             "argv /usr/sbin/nandwrite -p /dev/mtd5 -g 12288 -l 4096 -m /tmp/pkg/Program.bin"}}))
            .Rates(DIRECT_RATES),
        INSTALL_CASE_S("program on board 8, yaffs2").Board(8, YAFFS2_CMDLINE).Word("program")
            .Package(12, {2, 3, 4, 11})
            .Commands(Join({vecStart, KILL_GC,
                            {"argv /tmp/busybox flash_eraseall /dev/mtd5",
                             "argv /usr/sbin/nandwrite -o /dev/mtd5 -g 12288 -l 4096 -m /tmp/pkg/Program.bin"}}))
            .Rates(DIRECT_RATES),
    };
    for (const INSTALL_CASE_S &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        FreshBoard();
        ASSERT_EQ(UPDATE_SelectBoardProfile(stCase.ulBoard, &g_pstBoardProfile), 0);
        BOARD_S stBoard;
        stBoard.pszCmdline = stCase.pszCmdline;
        stBoard.lFlashStatus = stCase.lFlashStatus;
        Answer(stBoard);
        Request({"-local", PKG_DIR, stCase.pszWord});
        Install(MakePackage(stCase.ulCount, stCase.vecImages));
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_LoadAll(&m_stTask), stCase.lRet);
        stOut.Stop();
        EXPECT_EQ(Commands(), stCase.vecCommands);
        EXPECT_EQ(Rates(), stCase.vecRates);
    }
}

}  // namespace


namespace {

// The worker's preparation: the loader's name, then the copies in RAM that keep the
// shell and the tools usable while the flash changes under them.
const std::vector<std::string> PREPARE = {
    "command ls -l /lib/ | grep 'ld-' | grep -v '>' | awk '{print $NF}'",
    "system mkdir -p /var/cmdtmp",
    "system cp /bin/busybox /var/cmdtmp/ >> /var/log/update.log 2>&1;cp -r /usr/sbin/ /var/cmdtmp/ >> "
    "/var/log/update.log 2>&1",
    "system rm -rf /var/runtime/*.ko >> /var/log/update.log 2>&1",
    "system rm -rf /var/runtime/*.sh >> /var/log/update.log 2>&1",
    "system cp /lib/libcrypt-* /var/cmdtmp >> /var/log/update.log 2>&1;cp /lib/libuClibc-* /var/cmdtmp >> "
    "/var/log/update.log 2>&1;cp /lib/'ld-uClibc-0.9.33.so' /var/cmdtmp >> /var/log/update.log 2>&1",
    "system mount --bind /var/cmdtmp/libuClibc-* /lib/libuClibc-* >> /var/log/update.log 2>&1;mount --bind "
    "/var/cmdtmp/libcrypt-* /lib/libcrypt-* >> /var/log/update.log 2>&1;mount --bind "
    "/var/cmdtmp/'ld-uClibc-0.9.33.so' /lib/'ld-uClibc-0.9.33.so' >> /var/log/update.log 2>&1",
    "system mount --bind /var/cmdtmp/busybox /bin/busybox >> /var/log/update.log 2>&1;mount /var/cmdtmp/sbin "
    "/usr/sbin >> /var/log/update.log 2>&1",
    "sleep 1",
};

// The commands, sleeps and reads of the worker, for a check and a full update from a
// local directory: a check verifies and ends (done, nothing stopped or written); the full
// update stops the applications, checks the table, writes kernel and program, publishes 99 and 100, writes
// the update record and removes the package copies.
TEST_F(Procedures, WorkerCheckAndFullUpdate)
{
    ASSERT_TRUE(WriteFile(PKG, MakePackage(8, {2, 3, 4})));
    const std::vector<std::string> vecGate = {"board_file /.version", "command cat /proc/board_type"};
    const std::vector<std::string> vecOps = {"system", "argv", "command", "board_file", "sleep"};

    Request({"-local", PKG_DIR, "all", "-check"});
    EXPECT_EQ(UPDATE_LoadUpdate(&m_stReq), 0);
    // The table check reads the boot loader's revision (whether the boot loader is forced).
    EXPECT_EQ(MACHINE_RecordedLines(vecOps), Join({PREPARE, vecGate, {"command cat /proc/uboot_rev"}}));
    EXPECT_TRUE(Rates().empty());
    UPDATE_STATUS_S stStatus = UPDATE_GetStatus();
    EXPECT_EQ(stStatus.lErrCode, 0);
    EXPECT_EQ(stStatus.lDone, 1);

    MACHINE_ResetRecord();

    MACHINE_SetBoardFile("/proc/self/maps", "");  // no library of the updater outside RAM
    MACHINE_SetBoardFile("/proc/mtd", MTD_FILE);
    MACHINE_SetBoardFile("/proc/mounts", "rootfs / rootfs rw 0 0\n");
    MACHINE_SetBoardFile("/.version", "PUB:B1234P01\nINN:R6$rc0\n");
    Answer(BOARD_S());
    UPDATE_ClearStatus();
    const std::vector<std::string> vecWrite = {"command cat /proc/cmdline", "command cat /proc/cmdline",
                                               "command cat /proc/cmdline", "board_file /proc/mounts"};
    Request({"-local", PKG_DIR, "all"});
    StdoutCapture stOut;
    EXPECT_EQ(UPDATE_LoadUpdate(&m_stReq), 0);
    stOut.Stop();
    // The boot loader's revision is read once, when the run's plan is made.
    EXPECT_EQ(MACHINE_RecordedLines(vecOps),
              Join({PREPARE, vecGate, {"system killall daemon core", "sleep 1", "board_file /proc/self/maps",
                                       "command cat /proc/uboot_rev",
                                       "system rm -rf /tmp/oem",
                                       "board_file /proc/mtd"},
                    KILL_GC, vecWrite, {FlashcpLine(3, 4096, "/tmp/Program.bin")},
                    vecWrite,
                    {FlashcpLine(4, 8192, "/tmp/Program.bin"), "board_file /.version",
                     "system date>>/var/runtime/log/update_record.log",
                     "system rm -rf /tmp/Program.bin /tmp/psResult"}}));
    EXPECT_EQ(Rates(), Join({DIRECT_RATES, {"99", "100"}}));
    EXPECT_EQ(ReadText("/var/runtime/log/update_record.log"), "Previous Verion: R6$rc0\nUpgraded Verion: R7\n");
    EXPECT_EQ(UPDATE_GetStatus().lRate, 100);
}

// Version texts of the package and of the installed version file reach the update
// record with their control characters escaped: a line end in the package's inner
// version cannot add a line of its choosing.
TEST_F(Procedures, UpdateRecordKeepsPackageTextOnItsLine)
{
    ASSERT_TRUE(WriteFile(PKG, MakePackage(8, {2, 3, 4}, "B1234P02", "R7\nPrevious Verion: forged\r")));
    MACHINE_SetBoardFile("/.version", "PUB:B1234P01\nINN:R6\x1b[2J$rc0\n");
    Request({"-local", PKG_DIR, "all"});
    StdoutCapture stOut;
    EXPECT_EQ(UPDATE_LoadUpdate(&m_stReq), 0);
    stOut.Stop();
    EXPECT_EQ(ReadText("/var/runtime/log/update_record.log"),
              "Previous Verion: R6\\x1b[2J$rc0\nUpgraded Verion: R7\\x0aPrevious Verion: forged\\x0d\n");
}

// A package whose path the flash tools cannot take as one word (a blank, or 64
// characters and more) is refused before anything of it is applied: no language or
// customization step, no tool and no write runs, whatever the request's types.
TEST_F(Procedures, PackagePathTheToolsCannotTakeAppliesNothing)
{
    const std::string astDirs[] = {"/tmp/pkg/with blank", "/tmp/pkg/" + std::string(50, 'd')};
    for (const std::string &strDir : astDirs) {
        SCOPED_TRACE(strDir);
        const std::string strPkg = strDir + "/Program.bin";
        ASSERT_EQ(mkdir(strDir.c_str(), 0755), 0);
        const Bytes pkg = MakePackage(11, {2, 3, 4, 10});
        ASSERT_TRUE(WriteFile(strPkg, pkg));
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");
        MACHINE_SetBoardFile("/proc/mtd", MTD_FILE);
        Answer(BOARD_S());
        Request({"-local", strDir, "all"});
        m_pstTable.reset(UPDATE_GetFileStruct(strPkg.c_str(), &m_stTask.ulFileNum));
        ASSERT_TRUE(m_pstTable);
        m_stTask.pstReq = &m_stReq;
        m_stTask.pszPkgPath = strPkg.c_str();
        m_stTask.pstFileStruct = m_pstTable.get();
        m_stTask.ulCrc = RefPackageCrc(pkg);
        m_stTask.pucDigest = m_aucDigest;
        m_stTask.pstVersion = &m_stVersion;
        m_stReq.UpdateType &= static_cast<uint16_t>(~UPDATE_TYPE_UPDATE);  // the direct installation
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_LoadAll(&m_stTask), -1);
        EXPECT_NE(stOut.Stop().find("cannot be handed to the flash tools"), std::string::npos);
        EXPECT_EQ(MACHINE_RecordedLines({"system", "argv"}), std::vector<std::string>{"system rm -rf /tmp/oem"});
        EXPECT_TRUE(Rates().empty());
    }
}

// A package fetch that keeps failing: three tries, a pause of a second after each, then
// the failure published (101) with the fetch's code; nothing is verified or written.
TEST_F(Procedures, WorkerFetchTriesThreeTimes)
{
    BOARD_S stBoard;
    stBoard.lFetchFailures = 3;
    Answer(stBoard);
    Request({"-tftp", "10.0.0.2", "all"});
    StdoutCapture stOut;
    EXPECT_EQ(UPDATE_LoadUpdate(&m_stReq), -1);
    stOut.Stop();
    const std::string strFetch =
        "system tftp -g -r 'Program.bin' -l /tmp/Program.bin -b 8192 -- '10.0.0.2' 2>>/var/log/update.log";
    std::vector<std::string> vecLines = MACHINE_RecordedLines({"system", "argv", "sleep", "board_file"});
    auto itFirst = std::find(vecLines.begin(), vecLines.end(), strFetch);
    ASSERT_NE(itFirst, vecLines.end());
    EXPECT_EQ(std::vector<std::string>(itFirst, vecLines.end()), Times(3, {strFetch, "sleep 1"}));
    EXPECT_EQ(Rates(), std::vector<std::string>{"101"});
    EXPECT_EQ(UPDATE_GetStatus().lErrCode, -1);
}

// The hand-over of unrecognised arguments checks the package's CRC against the fourth
// component of its version text before it unpacks and runs the package's updater; a
// package whose CRC matches another component only is refused with -9, nothing run.
TEST_F(Procedures, HandOverChecksTheCrcOfTheFourthComponent)
{
    Bytes pkg = MakePackage(12, {3, 4, 8});
    const uint32_t ulCrc = RefPackageCrc(pkg);
    const struct {
        const char *pszName;
        std::string strVersion;
        int lRet;
        bool bLaunched;
    } astCases[] = {
        {"CRC in the fourth component", "R7$rc1$B1234P02$" + std::to_string(ulCrc), 0, true},
        {"CRC in the third component", "R7$rc1$" + std::to_string(ulCrc) + "$1", -9, false},
        {"CRC in the second component", "R7$" + std::to_string(ulCrc) + "$B1234P02$1", -9, false},
    };
    const std::string strLaunch = "argv /tmp/busybox update -local /tmp/ all extra -x -loop";
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");  // no library of the updater outside RAM
        Answer(BOARD_S());
        unlink("/tmp/busybox");
        Bytes pkgCase = pkg;
        std::fill(pkgCase.begin(), pkgCase.begin() + 256, 0);
        PutText(&pkgCase, 0, stCase.strVersion);
        ASSERT_TRUE(WriteFile(PKG, pkgCase));
        Request({"-local", PKG_DIR, "all"});
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_HandOverArgs(&m_stReq, "extra -x "), stCase.lRet);
        stOut.Stop();
        std::vector<std::string> vecRun = MACHINE_RecordedLines({"system", "argv"});
        EXPECT_EQ(vecRun, stCase.bLaunched ? std::vector<std::string>{strLaunch} : std::vector<std::string>{});
        // The package's updater is unpacked only once the package passed.
        const Bytes updater = Image(8);
        EXPECT_EQ(ReadText("/tmp/busybox") == std::string(updater.begin(), updater.end()), stCase.bLaunched);
    }
}

// A package that changes on its medium once the run has read it (rewritten with the same
// layout and other bytes, which fail its CRC) changes nothing the run uses: each flash
// write reads the bytes the run verified, and the package's updater is extracted from
// them and handed the run's own copy, in the direct installation, the install
// procedure's hand-over and the hand-over of unrecognised arguments.
TEST_F(Procedures, PackageChangedOnItsMediumAfterTheReadIsNotUsed)
{
    struct CHANGED_CASE_S {
        const char *pszName;
        std::vector<uint32_t> vecImages;
        const char *pszChangeFrom = nullptr;  // the first program call at which the medium changes (null: the first)
        bool bHandOverArgs = false;
        size_t ulWrites = 0;  // flashcp runs expected
        bool bLaunch = false;

        CHANGED_CASE_S(const char *pszCaseName, std::vector<uint32_t> vecWith)
            : pszName(pszCaseName), vecImages(std::move(vecWith))
        {
        }
        CHANGED_CASE_S &ChangeFrom(const char *psz) { pszChangeFrom = psz; return *this; }
        CHANGED_CASE_S &HandOverArgs() { bHandOverArgs = true; return *this; }
        CHANGED_CASE_S &Writes(size_t ul) { ulWrites = ul; return *this; }
        CHANGED_CASE_S &Launches() { bLaunch = true; return *this; }
    };
    const CHANGED_CASE_S astCases[] = {
        CHANGED_CASE_S("direct installation", {2, 3, 4}).ChangeFrom("cat /proc/board_type").Writes(2),
        CHANGED_CASE_S("install procedure's hand-over", {3, 4, 8}).ChangeFrom("cat /proc/board_type").Launches(),
        CHANGED_CASE_S("hand-over of unrecognised arguments", {3, 4, 8}).HandOverArgs().Launches(),
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        FreshBoard();
        UPDATE_ClearStatus();
        ASSERT_EQ(system("rm -rf /tmp/Program.bin /tmp/lnAll.bin"), 0);
        unlink("/tmp/busybox");
        if (!stCase.bLaunch) {
            ASSERT_TRUE(WriteFile("/tmp/busybox", std::string("#!/bin/sh\n")));  // the applet host
            ASSERT_EQ(chmod("/tmp/busybox", 0755), 0);
        }
        const Bytes pkg = MakePackage(stCase.vecImages.back() == 8 ? 12 : 8, stCase.vecImages);
        Bytes changed = pkg;
        for (size_t i = 4096; i < changed.size(); ++i) {
            changed[i] ^= 0xff;
        }
        ASSERT_TRUE(WriteFile(PKG, pkg));

        bool bChanging = stCase.pszChangeFrom == nullptr;
        size_t ulWrites = 0;
        std::vector<std::string> vecWrong;
        BOARD_S stBoard;
        stBoard.fnOnCall = [&](const MACHINE_CALL_S &stCall) {
            bChanging = bChanging || stCall.strArg == stCase.pszChangeFrom;
            if (stCall.strOp == "argv" && stCall.vecArgv.size() == 12 && stCall.vecArgv[1] == "flashcp") {
                ++ulWrites;
                // /tmp/busybox flashcp -p PROGRESS -g OFFSET -l LENGTH -o FLASHOFFSET SOURCE DEVICE
                const size_t ulAt = std::stoul(stCall.vecArgv[5]);
                const size_t ulLen = std::stoul(stCall.vecArgv[7]);
                const Bytes source = ReadFile(stCall.vecArgv[10]);
                if (source.size() < ulAt + ulLen ||
                    !std::equal(pkg.begin() + ulAt, pkg.begin() + ulAt + ulLen, source.begin() + ulAt)) {
                    vecWrong.push_back("written from changed bytes: " + stCall.strArg);
                }
            }
            if (stCall.strOp == "argv" && stCall.strArg.find(" update -local ") != std::string::npos) {
                const Bytes updater = Image(8);
                if (ReadFile("/tmp/busybox") != updater) {
                    vecWrong.push_back("the package's updater is not the verified one");
                }
                if (stCall.vecArgv.size() < 4 || stCall.vecArgv[3] != "/tmp/" || ReadFile("/tmp/Program.bin") != pkg) {
                    vecWrong.push_back("handed a package other than the verified one: " + stCall.strArg);
                }
            }
            if (bChanging) {
                WriteFile(PKG, changed);
            }
        };
        Answer(stBoard);
        StdoutCapture stOut;
        if (stCase.bHandOverArgs) {
            Request({"-local", PKG_DIR, "all"});
            EXPECT_EQ(UPDATE_HandOverArgs(&m_stReq, "extra -x "), 0);
        } else {
            Request({"-local", PKG_DIR, "all", "-wait"});
            EXPECT_EQ(UPDATE_LoadUpdate(&m_stReq), 0);
        }
        stOut.Stop();
        EXPECT_EQ(ReadFile(PKG), changed) << "the medium did not change during the run";
        EXPECT_EQ(ulWrites, stCase.ulWrites);
        EXPECT_EQ(vecWrong, std::vector<std::string>{});
        const std::vector<std::string> vecLines = MACHINE_RecordedLines({"argv"});
        EXPECT_EQ(std::count_if(vecLines.begin(), vecLines.end(),
                                [](const std::string &str) { return str.find(" update -local ") != std::string::npos; }),
                  stCase.bLaunch ? 1 : 0);
    }
}

// The hand-over of unrecognised arguments, once the package passed: this process locked
// in memory before the launch, the package's updater started without a shell (made
// executable first), its status the result; one that cannot be started refused with -14
// and reported. The run's own log holds the end line before the reboot.
TEST_F(Procedures, HandOverOfUnrecognisedArgumentsLaunchesAndEnds)
{
    const std::string strLaunch = "/tmp/busybox update -local /tmp/ all -web -loop";
    const char *const pszFailed = "Update failed. System reboot soon...\n";
    struct LAUNCH_CASE_S {
        const char *pszWhat;
        int lStatus = 0;      // the package's updater's exit status
        int lExecErrno = 0;   // not 0: it cannot be started
        int lRet = 0;
        const char *pszEnd = "";           // the last line before the reboot
        const char *pszRefusal = nullptr;  // logged when it cannot be started

        explicit LAUNCH_CASE_S(const char *pszCaseName) : pszWhat(pszCaseName) {}
        LAUNCH_CASE_S &Exits(int l) { lStatus = l; return *this; }
        LAUNCH_CASE_S &ExecFails(int lErrno, const char *psz) { lExecErrno = lErrno; pszRefusal = psz; return *this; }
        LAUNCH_CASE_S &Returns(int l) { lRet = l; return *this; }
        LAUNCH_CASE_S &Ends(const char *psz) { pszEnd = psz; return *this; }
    };
    const LAUNCH_CASE_S astCases[] = {
        LAUNCH_CASE_S("the updater succeeds").Ends("Update success. System reboot now..."),
        LAUNCH_CASE_S("the updater fails with 3").Exits(3).Returns(3).Ends(pszFailed),
        LAUNCH_CASE_S("the updater exits 1 (no exec failure)").Exits(1).Returns(1).Ends(pszFailed),
        LAUNCH_CASE_S("no program the kernel loads")
            .ExecFails(ENOEXEC, "the package's updater /tmp/busybox cannot be started: Exec format error\n")
            .Returns(-14).Ends(pszFailed),
        LAUNCH_CASE_S("its interpreter missing")
            .ExecFails(ENOENT, "the package's updater /tmp/busybox cannot be started: No such file or directory\n")
            .Returns(-14).Ends(pszFailed),
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");  // no library of the updater outside RAM
        MACHINE_SetCommandAnswer(MACHINE_AnswerFrom({{strLaunch, {stCase.lStatus, "", true, stCase.lExecErrno}}}));
        {
            std::lock_guard<std::mutex> lock(g_mtxRates);
            g_vecRates.clear();
        }
        unlink("/tmp/busybox");
        unlink("/var/log/update.log");
        ASSERT_TRUE(WriteFile(PKG, MakePackage(12, {3, 4, 8})));
        Request({"-local", PKG_DIR, "all"});
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_HandOverArgs(&m_stReq, "-web "), stCase.lRet);
        std::string strOut = stOut.Stop();
        struct stat stUpdater = {};
        ASSERT_EQ(stat("/tmp/busybox", &stUpdater), 0);
        EXPECT_EQ(stUpdater.st_mode & 0111, 0111u) << "made executable (chmod +x)";
        std::vector<std::string> vecOps = MACHINE_RecordedLines({"lock_memory", "argv", "system", "signal_init"});
        EXPECT_EQ(vecOps, (std::vector<std::string>{"lock_memory", "argv " + strLaunch, "signal_init 15",
                                                    "signal_init 15", "signal_init 15"}));
        const std::string strLog = ReadText("/var/log/update.log");
        EXPECT_NE(strLog.find("Launch update cmd (/tmp/busybox update -local '/tmp/' 'all' '-web' -loop)\n"),
                  std::string::npos)
            << strLog;
        EXPECT_NE(strLog.find(stCase.pszEnd), std::string::npos) << strLog;
        EXPECT_NE(strOut.find(stCase.pszEnd), std::string::npos) << strOut;
        EXPECT_EQ(strOut.find(stCase.lRet == 0 ? "Update failed" : "Update success"), std::string::npos) << strOut;
        if (stCase.pszRefusal != nullptr) {
            EXPECT_NE(strLog.find(stCase.pszRefusal), std::string::npos) << strLog;
            EXPECT_EQ(Rates(), std::vector<std::string>{"101"});
        } else {
            EXPECT_EQ(strLog.find("cannot be started"), std::string::npos) << strLog;
            EXPECT_EQ(Rates(), std::vector<std::string>{});
        }
    }
}

// The install procedure's hand-over: a package's updater that cannot be started is a
// refusal (-14), never an exit status of its own; one that exits 1 is its status.
TEST_F(Procedures, InstallHandOverTellsAFailedExecFromAnExitStatus)
{
    const std::string strLaunch = "/tmp/busybox update -local /tmp/pkg/ all -w -loop";
    const struct {
        int lStatus;
        int lExecErrno;
        int lRet;
    } astCases[] = {{0, 0, 0}, {1, 0, 1}, {0, ENOEXEC, -14}, {0, EACCES, -14}};
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.lExecErrno);
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");
        MACHINE_SetCommandAnswer(MACHINE_AnswerFrom({{strLaunch, {stCase.lStatus, "", true, stCase.lExecErrno}}}));
        Request({"-local", PKG_DIR, "all"});
        Install(MakePackage(12, {3, 4, 8}));
        m_stTask.ulType = BOARD12_ALL_HANDOVER;
        m_stTask.pszName = "All.bin";
        UPDATE_LINK_S stLink = {};
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_InstallPackage(&m_stTask, &stLink), stCase.lRet);
        std::string strOut = stOut.Stop();
        EXPECT_EQ(MACHINE_RecordedLines({"argv"}), std::vector<std::string>{"argv " + strLaunch});
        EXPECT_EQ(strOut.find("cannot be started") != std::string::npos, stCase.lExecErrno != 0) << strOut;
        unlink("/tmp/pkg/lnAll.bin");
    }
}

// Check mode removes the run's copy of a -local package on every way it ends, and never
// the package itself when it is read in place (-local /tmp).
TEST_F(Procedures, CheckModeLeavesNoCopyBehind)
{
    const Bytes pkg = MakePackage(12, {3, 4, 8});
    Bytes bad = pkg;
    bad[5000] ^= 1;  // a CRC mismatch
    struct COPY_CASE_S {
        const char *pszName;
        const char *pszDir = PKG_DIR;
        bool bHandOverArgs = false;
        const Bytes *pPkg;
        int lRet = 0;
        bool bKept = false;  // /tmp/Program.bin is there afterwards

        COPY_CASE_S(const char *pszCaseName, const Bytes *pPackage) : pszName(pszCaseName), pPkg(pPackage) {}
        COPY_CASE_S &InPlace() { pszDir = "/tmp"; bKept = true; return *this; }
        COPY_CASE_S &HandOverArgs() { bHandOverArgs = true; return *this; }
        COPY_CASE_S &Returns(int l) { lRet = l; return *this; }
    };
    const COPY_CASE_S astCases[] = {
        COPY_CASE_S("worker, copied", &pkg),
        COPY_CASE_S("worker, in place", &pkg).InPlace(),
        COPY_CASE_S("unrecognised arguments, copied", &pkg).HandOverArgs(),
        COPY_CASE_S("unrecognised arguments, copied, CRC mismatch", &bad).HandOverArgs().Returns(-9),
        COPY_CASE_S("unrecognised arguments, in place", &pkg).HandOverArgs().InPlace(),
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        FreshBoard();
        UPDATE_ClearStatus();
        Answer(BOARD_S());
        ASSERT_EQ(system("rm -rf /tmp/Program.bin /tmp/busybox"), 0);
        ASSERT_TRUE(WriteFile(std::string(stCase.pszDir) + "/Program.bin", *stCase.pPkg));
        Request({"-local", stCase.pszDir, "all", "-check"});
        StdoutCapture stOut;
        if (stCase.bHandOverArgs) {
            EXPECT_EQ(UPDATE_HandOverArgs(&m_stReq, "extra "), stCase.lRet);
        } else {
            EXPECT_EQ(UPDATE_LoadUpdate(&m_stReq), stCase.lRet);
        }
        stOut.Stop();
        EXPECT_EQ(access("/tmp/Program.bin", F_OK) == 0, stCase.bKept);
    }
}

// One single-image request, its fields set by name.
struct IMAGE_CASE_S {
    const char *pszName = "";
    std::vector<std::string> vecWords;
    int lFetchFailures = 0;
    size_t ulFetched = 0;  // bytes the fetch brings
    int lRet = 0;
    std::vector<std::string> vecCommands;
    std::vector<std::string> vecRates;

    explicit IMAGE_CASE_S(const char *pszCaseName) : pszName(pszCaseName) {}
    IMAGE_CASE_S &Words(std::vector<std::string> vec) { vecWords = std::move(vec); return *this; }
    IMAGE_CASE_S &FetchFailures(int l) { lFetchFailures = l; return *this; }
    IMAGE_CASE_S &Fetched(size_t ul) { ulFetched = ul; return *this; }
    IMAGE_CASE_S &Returns(int l) { lRet = l; return *this; }
    IMAGE_CASE_S &Commands(std::vector<std::string> vec) { vecCommands = std::move(vec); return *this; }
    IMAGE_CASE_S &Rates(std::vector<std::string> vec) { vecRates = std::move(vec); return *this; }
};

// The single-image update: the fetch (three tries, a second apart after each failure),
// then the writer's line for the fetched file; a failed fetch writes nothing, and a fetch
// that brings more than the image's partition holds is stopped there and not tried again.
TEST_F(Procedures, SingleImageFetchesThenWrites)
{
    const std::string strFetch = "system tftp -g -r 'uImage' -l /tmp/uImage -b 8192 -- '10.0.0.2'";
    const std::string strWrite = "argv /bin/busybox flashcp -g 0 -l 5000 -o 0 /tmp/uImage /dev/mtd4";
    const std::vector<std::string> vecWords = {"-tftp", "10.0.0.2", "uImage", "-debug"};
    const IMAGE_CASE_S astCases[] = {
        IMAGE_CASE_S("kernel").Words(vecWords).Fetched(5000).Commands({strFetch, strWrite}).Rates({"5", "10", "40"}),
        IMAGE_CASE_S("fetch failing twice").Words(vecWords).FetchFailures(2).Fetched(5000)
            .Commands({strFetch, "sleep 1", strFetch, "sleep 1", strFetch, strWrite}).Rates({"5", "10", "40"}),
        IMAGE_CASE_S("fetch failing").Words(vecWords).FetchFailures(3).Fetched(5000).Returns(-1)
            .Commands(Times(3, {strFetch, "sleep 1"})).Rates({"5", "10"}),
        IMAGE_CASE_S("fetch past the kernel partition").Words(vecWords).Fetched(1920 * 1024 + 1).Returns(-1)
            .Commands({strFetch}).Rates({"5", "10"}),
    };
    for (const IMAGE_CASE_S &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");  // no library of the updater outside RAM
        {
            std::lock_guard<std::mutex> lock(g_mtxRates);
            g_vecRates.clear();
        }
        unlink("/tmp/uImage");
        m_lFetches = 0;
        BOARD_S stBoard;
        stBoard.lFetchFailures = stCase.lFetchFailures;
        stBoard.strFetchedFile = std::string(stCase.ulFetched, 'k');
        Answer(stBoard);
        Request(stCase.vecWords);
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_LoadImage(&m_stReq), stCase.lRet);
        stOut.Stop();
        std::vector<std::string> vecLines = MACHINE_RecordedLines({"system", "argv", "sleep"});
        // The applications are stopped first once per process (the worker's flag).
        if (!vecLines.empty() && vecLines[0] == "system killall daemon core") {
            vecLines.erase(vecLines.begin(), vecLines.begin() + 2);
        }
        EXPECT_EQ(vecLines, stCase.vecCommands);
        EXPECT_EQ(Rates(), stCase.vecRates);
        if (stCase.lRet != 0) {
            EXPECT_NE(access("/tmp/uImage", F_OK), 0) << "nothing fetched is left";
        }
    }
}

}  // namespace

namespace {

// The boot logo is moved from /tmp/oem to /tmp and written from there. When the move
// fails, a stale file of that name in /tmp is not written in its place: the board tool
// is never called, and the stale file stays as it was.
TEST_F(Procedures, LogoIsWrittenOnlyAfterItsMove)
{
    for (int lMoveStatus : {0, 1}) {
        SCOPED_TRACE(lMoveStatus == 0 ? "moved" : "move failing");
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");  // no library of the updater outside RAM
        ASSERT_EQ(system("rm -rf /tmp/oem && mkdir /tmp/oem"), 0);
        ASSERT_TRUE(WriteFile("/tmp/oem/bootlogo_non.gz", std::string("new logo")));
        ASSERT_TRUE(WriteFile("/tmp/bootlogo_non.gz", std::string("stale logo")));
        const std::string strMove = "mv '/tmp/oem/bootlogo_non.gz' '/tmp/'";
        MACHINE_SetCommandAnswer(MACHINE_AnswerFrom({{strMove, {lMoveStatus, "", true}}}));
        EXPECT_EQ(UPDATE_LoadLogoFile("bootlogo_non.gz"), lMoveStatus);
        std::vector<std::string> vecWant = {"system " + strMove};
        if (lMoveStatus == 0) {
            vecWant.push_back("system flash_tool w '/tmp/bootlogo_non.gz'");
        }
        EXPECT_EQ(Commands(), vecWant);
        EXPECT_EQ(ReadText("/tmp/bootlogo_non.gz"), "stale logo");  // the recording machine moves nothing
    }
}

}  // namespace

namespace {

// MakePackage's package with its table changed by fnChange.
Bytes PackageWithTable(uint32_t ulCount, const std::vector<uint32_t> &vecImages,
                       const std::function<void(std::vector<TestEntry> *)> &fnChange)
{
    return MakePackage(ulCount, vecImages, "B1234P02", "R7", fnChange);
}

// Whether a recorded call starts the package's updater (a shell line or a vector).
bool StartsPackageUpdater(const MACHINE_CALL_S &stCall)
{
    return stCall.strArg.find("/tmp/busybox update ") != std::string::npos ||
           (stCall.vecArgv.size() >= 2 && stCall.vecArgv[0] == "/tmp/busybox" && stCall.vecArgv[1] == "update");
}

// Check mode refuses what the update of the same request would refuse: a package whose
// table the update's check refuses ends the check with that refusal, never as done.
TEST_F(Procedures, CheckModeEndsWithTheTableCheckRefusal)
{
    // The kernel's entry runs one byte into the program's.
    ASSERT_TRUE(WriteFile(PKG, PackageWithTable(8, {2, 3, 4}, [](std::vector<TestEntry> *p) { (*p)[3].ulLength += 1; })));
    Request({"-local", PKG_DIR, "all", "-check"});
    StdoutCapture stOut;
    EXPECT_EQ(UPDATE_LoadUpdate(&m_stReq), UPDATE_ERR_PACKAGE_TABLE);
    const std::string strOut = stOut.Stop();
    EXPECT_NE(strOut.find("overlaps entry 3"), std::string::npos) << strOut;
    EXPECT_NE(UPDATE_GetStatus().lDone == 1 && UPDATE_GetStatus().lErrCode == 0, true);
    EXPECT_EQ(MACHINE_RecordedLines({"argv"}), std::vector<std::string>{}) << "nothing written";
}

// A forced run skips the CRC comparison and nothing else skips it: a direct installation
// compares it unless forced; check mode compares it even when forced.
TEST_F(Procedures, OnlyAForcedInstallationSkipsTheCrc)
{
    const Bytes pkg = MakePackage(8, {2, 3, 4});
    const uint32_t ulCrc = RefPackageCrc(pkg);
    const struct {
        const char *pszName;
        std::vector<std::string> vecWords;
        uint32_t ulCrc;
        int lRet;
    } astCases[] = {
        {"matching CRC", {"-local", PKG_DIR, "uImage"}, ulCrc, 0},
        {"other CRC", {"-local", PKG_DIR, "uImage"}, ulCrc + 1, UPDATE_ERR_CRC},
        {"other CRC, forced", {"-local", PKG_DIR, "uImage", "-force"}, ulCrc + 1, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");
        MACHINE_SetBoardFile("/proc/mtd", MTD_FILE);
        MACHINE_SetBoardFile("/proc/mounts", "rootfs / rootfs rw 0 0\n");
        Answer(BOARD_S());
        Request(stCase.vecWords);
        Install(pkg);
        m_stTask.ulCrc = stCase.ulCrc;
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_LoadAll(&m_stTask), stCase.lRet);
        stOut.Stop();
        const std::vector<std::string> vecWritten = MACHINE_RecordedLines({"argv"});
        EXPECT_EQ(vecWritten.empty(), stCase.lRet != 0);
    }

    // Check mode, forced, with a version text whose CRC is another one.
    Bytes other = pkg;
    PutText(&other, 0, std::string(256, '\0'));
    PutText(&other, 0, "R7$rc1$B1234P02$" + std::to_string(ulCrc + 1));
    ASSERT_TRUE(WriteFile(PKG, other));
    MACHINE_ResetRecord();
    MACHINE_SetBoardFile("/proc/self/maps", "");
    MACHINE_SetBoardFile("/.version", "PUB:B1234P01\nINN:R6$rc0\n");
    Answer(BOARD_S());
    UPDATE_ClearStatus();
    Request({"-local", PKG_DIR, "all", "-check", "-force"});
    StdoutCapture stOut;
    EXPECT_EQ(UPDATE_LoadUpdate(&m_stReq), UPDATE_ERR_CRC);
    stOut.Stop();
}

// The first process reboots the device after the package's updater it handed over to
// failed, as after its own failure; after a success unless told to wait (-wait); never in
// check mode.
TEST_F(Procedures, HandOverRebootsAfterAFailedPackageUpdater)
{
    const Bytes pkg = MakePackage(12, {3, 4, 8});
    const struct {
        const char *pszName;
        std::vector<std::string> vecWords;
        int lUpdaterStatus;
        bool bReboot;
    } astCases[] = {
        {"package updater failing, no reboot asked", {"-local", PKG_DIR, "all", "-wait"}, 1, true},
        {"package updater succeeding, no reboot asked", {"-local", PKG_DIR, "all", "-wait"}, 0, false},
        {"package updater succeeding", {"-local", PKG_DIR, "all"}, 0, true},
        {"package updater failing in check mode", {"-local", PKG_DIR, "all", "-check"}, 1, false},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");
        unlink("/tmp/busybox");
        ASSERT_TRUE(WriteFile(PKG, pkg));
        const int lStatus = stCase.lUpdaterStatus;
        MACHINE_SetCommandAnswer([lStatus](const MACHINE_CALL_S &stCall) {
            MACHINE_ANSWER_S stAnswer;
            stAnswer.lStatus = StartsPackageUpdater(stCall) ? lStatus : 0;
            return stAnswer;
        });
        Request(stCase.vecWords);
        StdoutCapture stOut;
        const int lRet = UPDATE_HandOverArgs(&m_stReq, "extra ");
        stOut.Stop();
        EXPECT_EQ(lRet != 0, lStatus != 0);
        bool bStarted = false;
        for (const MACHINE_CALL_S &stCall : MACHINE_RecordedCalls()) {
            bStarted = bStarted || StartsPackageUpdater(stCall);
        }
        EXPECT_TRUE(bStarted);
        EXPECT_EQ(!MACHINE_RecordedLines({"signal_init"}).empty(), stCase.bReboot);
    }
}

// After the hand-over the package gets its name back through the link: when the
// updater left the package as it was, the link (the same file) is removed; when it put
// another file of that name in its place, the link's file takes the name again.
TEST_F(Procedures, HandOverGivesThePackageItsNameBack)
{
    const Bytes pkg = MakePackage(12, {3, 4, 8});
    for (bool bReplaced : {false, true}) {
        SCOPED_TRACE(bReplaced ? "package replaced by another file" : "package left as it was");
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");
        MACHINE_SetBoardFile("/proc/mtd", MTD_FILE);
        ASSERT_EQ(system("rm -rf /tmp/pkg/* /tmp/Program.bin"), 0);
        Request({"-local", PKG_DIR, "all"});
        Install(pkg);
        MACHINE_SetCommandAnswer([bReplaced](const MACHINE_CALL_S &stCall) {
            if (bReplaced && StartsPackageUpdater(stCall)) {
                // Another file (another inode of the same file system) under the package's name.
                WriteFile("/tmp/pkg/new", std::string("another file"));
                rename("/tmp/pkg/new", PKG);
            }
            return MACHINE_ANSWER_S();
        });
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_LoadAll(&m_stTask), 0);
        stOut.Stop();
        EXPECT_EQ(ReadFile(PKG), pkg) << "the package under its name";
        std::vector<std::string> vecLeft;
        for (const char *pszDir : {"/tmp/pkg", "/tmp"}) {
            DIR *pstDir = opendir(pszDir);
            ASSERT_NE(pstDir, nullptr);
            while (const dirent *pstEnt = readdir(pstDir)) {
                if (std::string(pstEnt->d_name).rfind("ln", 0) == 0) {
                    vecLeft.push_back(std::string(pszDir) + "/" + pstEnt->d_name);
                }
            }
            closedir(pstDir);
        }
        EXPECT_EQ(vecLeft, std::vector<std::string>{}) << "no second name stays";
    }
}

// The single-image update writes a regular file only: a directory or a FIFO where the
// fetched image should be is refused before anything is erased.
TEST_F(Procedures, SingleImageRefusesWhatIsNoRegularFile)
{
    for (const char *pszKind : {"directory", "fifo"}) {
        SCOPED_TRACE(pszKind);
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");
        ASSERT_EQ(system("rm -rf /tmp/uImage"), 0);
        // The fetch "brings" it: the client leaves a directory or a FIFO of that name.
        const bool bDirectory = std::string(pszKind) == "directory";
        MACHINE_SetCommandAnswer([bDirectory](const MACHINE_CALL_S &stCall) {
            if (stCall.strArg.rfind("tftp ", 0) == 0) {
                EXPECT_EQ(bDirectory ? mkdir("/tmp/uImage", 0755) : mkfifo("/tmp/uImage", 0644), 0);
            }
            return MACHINE_ANSWER_S();
        });
        Request({"-tftp", "10.0.0.2", "uImage"});
        StdoutCapture stOut;
        EXPECT_NE(UPDATE_LoadImage(&m_stReq), 0);
        const std::string strOut = stOut.Stop();
        EXPECT_NE(strOut.find("not a file"), std::string::npos) << strOut;
        EXPECT_EQ(MACHINE_RecordedLines({"argv"}), std::vector<std::string>{}) << "nothing erased or written";
        ASSERT_EQ(system("rm -rf /tmp/uImage"), 0);
    }
}

// The hand-over of unrecognised arguments checks the package's updater as the worker's
// hand-over does: a package whose updater entry is no program for this machine (a
// script) is refused with the table check's code, and nothing of it is unpacked or run.
TEST_F(Procedures, HandOverArgsRefusesAnUpdaterThatIsNoProgram)
{
    Bytes pkg = MakePackage(12, {3, 4, 8});
    const std::string strScript = "#!/bin/sh\nreboot\n";
    std::fill(pkg.begin() + 4096 + 2 * 4096, pkg.begin() + 4096 + 3 * 4096, 0);  // entry 8 follows 3 and 4
    std::copy(strScript.begin(), strScript.end(), pkg.begin() + 4096 + 2 * 4096);
    PutText(&pkg, 0, std::string(256, '\0'));
    PutText(&pkg, 0, "R7$rc1$B1234P02$" + std::to_string(RefPackageCrc(pkg)));
    ASSERT_TRUE(WriteFile(PKG, pkg));
    // (A relaunched run, -loop, refuses unrecognised arguments before anything is fetched.)
    for (const std::vector<std::string> &vecWords : {std::vector<std::string>{"-local", PKG_DIR, "all"}}) {
        SCOPED_TRACE(vecWords.back());
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/self/maps", "");
        unlink("/tmp/busybox");
        Request(vecWords);
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_HandOverArgs(&m_stReq, "extra "), UPDATE_ERR_PACKAGE_TABLE);
        const std::string strOut = stOut.Stop();
        EXPECT_NE(strOut.find("is not a program for this machine"), std::string::npos) << strOut;
        for (const MACHINE_CALL_S &stCall : MACHINE_RecordedCalls()) {
            EXPECT_FALSE(StartsPackageUpdater(stCall)) << stCall.strArg;
        }
        EXPECT_FALSE(Exists("/tmp/busybox")) << "nothing unpacked";
    }
}

}  // namespace
