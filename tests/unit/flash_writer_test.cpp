// SPDX-License-Identifier: Apache-2.0
// The partition writer's retry loop with the recording machine: attempts, pauses and
// messages. The writer's commands run the board's flash tools and are shown on the
// simulated device (tests/device/flash); here the recording machine answers for the tool.
#include "flash/board_profile.h"
#include "flash/flash_progress.h"
#include "flash/flash_writer.h"
#include "flash/image_kind.h"

#include "base/update_log.h"
#include "private_tmp.h"
#include "support/board_scope.h"
#include "support/machine_record.h"
#include "support/log_capture.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

namespace {

// The write of an image of the kind ulBit, as the install plan gives it.
FLASH_WRITE_STEP_S Step(uint32_t ulBit, const char *pszDev, uint32_t ulFlashType, uint32_t ulFileOffset,
                        uint32_t ulFileLen, uint32_t ulFlashOffset)
{
    return {UPDATE_FindImageKind(ulBit), pszDev, ulFlashType, ulFileOffset, ulFileLen, ulFlashOffset};
}

struct RETRY_CASE_S {
    const char *pszName;
    uint32_t ulFlashType;
    int lSucceedAt;  // run number that exits 0; 0: every run exits 3
    int lRuns;
    int lResult;
    const char *pszLastFailure;  // last failure message, "" when none
    bool bFinal;                 // the final-failure message is there
};

void PrintTo(const RETRY_CASE_S &c, std::ostream *pOut) { *pOut << c.pszName; }

class WriterRetry : public testing::TestWithParam<RETRY_CASE_S> {};

TEST_P(WriterRetry, AttemptsPausesAndMessages)
{
    const RETRY_CASE_S &c = GetParam();
    MACHINE_ResetRecord();
    int lRun = 0;
    MACHINE_SetCommandAnswer([&lRun, &c](const MACHINE_CALL_S &) {
        MACHINE_ANSWER_S stAnswer;
        stAnswer.lStatus = ++lRun == c.lSucceedAt ? 0 : 3;
        return stAnswer;
    });

    const std::string strCmd = "/tmp/busybox flashcp -g 0 -l 4096 -o 65536 /tmp/Program.bin /dev/mtd0";
    int32_t lRet = 0;
    const LOG_CAPTURE_S stRun = CaptureLog([&] { lRet = UPDATE_RunWriteRetried(strCmd.c_str(), c.ulFlashType); });

    EXPECT_EQ(lRet, c.lResult);
    // Each run is the command split into its words, one pause of a second between two runs.
    std::vector<std::string> vecWant;
    for (int i = 0; i < c.lRuns; ++i) {
        if (i > 0) {
            vecWant.push_back("sleep 1");
        }
        vecWant.push_back("argv " + strCmd);
    }
    EXPECT_EQ(MACHINE_RecordedLines(), vecWant);
    for (const MACHINE_CALL_S &stCall : MACHINE_RecordedCalls()) {
        if (stCall.strOp == "argv") {
            EXPECT_EQ(stCall.vecArgv.size(), 10u);
        }
    }
    const std::string strMessages = LogMessages(stRun.strLog);
    EXPECT_EQ(strMessages.find(strCmd + "\n"), 0u) << strMessages;  // the command, once, first
    if (*c.pszLastFailure != '\0') {
        EXPECT_NE(strMessages.find(c.pszLastFailure), std::string::npos) << strMessages;
    }
    const char *pszFinal = c.ulFlashType == FLASH_TYPE_NOR ? "NOR flash write final failed." : "NAND flash write final failed.";
    EXPECT_EQ(strMessages.find(pszFinal) != std::string::npos, c.bFinal) << strMessages;
    EXPECT_EQ(stRun.strOut, strMessages);  // every message is echoed too
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterRetry,
    testing::Values(
        RETRY_CASE_S{"NorAlwaysFails", FLASH_TYPE_NOR, 0, 10, -1, "NOR flash write failed[9] error [3]\n", true},
        RETRY_CASE_S{"NandAlwaysFails", FLASH_TYPE_NAND, 0, 10, -1, "NAND flash write failed[9].\n", true},
        RETRY_CASE_S{"NorThirdRunSucceeds", FLASH_TYPE_NOR, 3, 3, 0, "NOR flash write failed[1] error [3]\n", false},
        RETRY_CASE_S{"NandFirstRunSucceeds", FLASH_TYPE_NAND, 1, 1, 0, "", false},
        RETRY_CASE_S{"TenthRunSucceeds", FLASH_TYPE_NAND, 10, 10, 0, "NAND flash write failed[8].\n", false}),
    [](const testing::TestParamInfo<RETRY_CASE_S> &info) { return std::string(info.param.pszName); });

// A command longer than the runner takes reaches it whole and is refused there (nothing
// runs), ten times like any failing write; it is never cut into a shorter command.
TEST(Writer, OverlongCommandIsRefusedNotCut)
{
    ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0);
    const std::string strSource = "/nonexistent/" + std::string(500, 'p') + "/Program.bin";
    const std::string strCmd =
        "/tmp/busybox flashcp -p /tmp/update_progress.log -g 4096 -l 1048576 -o 2752512 " + strSource + " /dev/mtd0";
    MACHINE_ResetRecord();
    int32_t lRet = 0;
    const LOG_CAPTURE_S stRun = CaptureLog(
        [&] {
            const FLASH_WRITE_STEP_S stWrite = Step(UPDATE_TYPE_PROGRAM, "/dev/mtd5", FLASH_TYPE_NOR, 4096, 1048576, 2752512);
            lRet = UPDATE_WriteFlash(&stWrite, strSource.c_str(), FLASH_TOOLS_E::PACKAGE, nullptr);
        });
    EXPECT_EQ(lRet, -1);
    std::string strWant = "Begin write flash, mtd:/dev/mtd5\n" + strCmd + "\n";
    for (int i = 0; i < 10; i++) {
        strWant += "Invalid argument: cmd len " + std::to_string(strCmd.size()) + "\n";
        strWant += "NOR flash write failed[" + std::to_string(i) + "] error [-1]\n";
    }
    strWant += "NOR flash write final failed.";
    EXPECT_EQ(LogMessages(stRun.strLog), strWant);
    // Nothing runs; the nine pauses between the ten refusals are all the writer waits.
    EXPECT_EQ(MACHINE_RecordedLines({"sleep", "argv", "system"}), std::vector<std::string>(9, "sleep 1"));
}

using WriterBlocks = PrivateTmpTest;

std::vector<uint32_t> g_vecPublished;
void RecordRate(uint32_t ulRate) { g_vecPublished.push_back(ulRate); }

// A package's NOR image goes through flashcp's block copy (-p with the progress file) as a
// polled flash tool; the blocks it reports become the step's value between its start and
// its end: rising with the blocks, never falling when a retry starts over, and never the
// end value itself (the step publishes that). A stale file of an earlier image is gone
// before the first attempt.
TEST_F(WriterBlocks, BlockCopyRaisesTheStepValueAcrossRetries)
{
    ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0);
    MACHINE_ResetRecord();
    ASSERT_EQ(FLASH_WriteProgress(FLASH_PROGRESS_FILE, 10, 10), 0);  // the last image's
    // Each attempt leaves its last block count; the first two fail.
    const std::vector<std::pair<const char *, int>> vecAttempts = {{"5 10", 1}, {"2 10", 1}, {"10 10", 0}};
    size_t ulAttempt = 0;
    std::vector<std::string> vecSeenAtStart;
    MACHINE_SetCommandAnswer([&](const MACHINE_CALL_S &stCall) {
        if (stCall.strOp != "argv") {
            return MACHINE_ANSWER_S();  // the root file system probes
        }
        FLASH_PROGRESS_S stOld = {};
        vecSeenAtStart.push_back(FLASH_ReadProgress(FLASH_PROGRESS_FILE, &stOld) ? "file" : "none");
        const auto &stAttempt = vecAttempts.at(std::min(ulAttempt++, vecAttempts.size() - 1));
        std::string strText = stAttempt.first;
        uint32_t ulDone = static_cast<uint32_t>(std::stoul(strText));
        EXPECT_EQ(FLASH_WriteProgress(FLASH_PROGRESS_FILE, ulDone, 10), 0);
        MACHINE_ANSWER_S stAnswer;
        stAnswer.lStatus = stAttempt.second;
        return stAnswer;
    });
    g_vecPublished.clear();
    const WRITE_PROGRESS_S stStep = {20, 60, RecordRate};
    int32_t lRet = -1;
    CaptureLog([&] {
        const FLASH_WRITE_STEP_S stWrite = Step(UPDATE_TYPE_PROGRAM, "/dev/mtd5", FLASH_TYPE_NOR, 4096, 655360, 2752512);
        lRet = UPDATE_WriteFlash(&stWrite, "/tmp/Program.bin", FLASH_TOOLS_E::PACKAGE, &stStep);
    });
    EXPECT_EQ(lRet, 0);
    EXPECT_EQ(vecSeenAtStart.front(), "none");
    EXPECT_EQ(g_vecPublished, (std::vector<uint32_t>{40}));  // 5 of 10: 20 + 40 * 5 / 10; 2 of 10 and 10 of 10 not
    std::vector<std::string> vecArgv = MACHINE_RecordedLines({"argv"});
    ASSERT_EQ(vecArgv.size(), 3u);
    EXPECT_EQ(vecArgv[0],
              "argv /tmp/busybox flashcp -p /tmp/update_progress.log -g 4096 -l 655360 -o 2752512 /tmp/Program.bin "
              "/dev/mtd0");
}

// The single-image update keeps the board tool's command line and publishes nothing.
TEST_F(WriterBlocks, SingleImageKeepsItsCommandLine)
{
    ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0);
    MACHINE_ResetRecord();
    const FLASH_WRITE_STEP_S stWrite = Step(UPDATE_TYPE_PROGRAM, "/dev/mtd5", FLASH_TYPE_NOR, 0, 4096, 0);
    CaptureLog([&] { EXPECT_EQ(UPDATE_WriteFlash(&stWrite, "/tmp/program.img", FLASH_TOOLS_E::SYSTEM, nullptr), 0); });
    EXPECT_EQ(MACHINE_RecordedLines({"argv", "sleep_ms"}),
              (std::vector<std::string>{"argv /bin/busybox flashcp -g 0 -l 4096 -o 0 /tmp/program.img /dev/mtd5"}));
}

}  // namespace

namespace {

// What the package writer starts on the NAND board 8 for the boot loader and the
// configuration partition, by the root file system the kernel command line names: a
// squashfs root is no UBI system (the boot loader goes through the plain page write,
// the configuration is erased), a UBI system writes the boot loader with its own tool
// and clears the configuration file by file, never erasing it.
TEST(Writer, BootLoaderAndConfigurationByRootFileSystem)
{
    BoardScope stBoard(8u);
    ASSERT_NE(g_pstBoardProfile, nullptr);
    ASSERT_EQ(g_pstBoardProfile->ulFlashType, FLASH_TYPE_NAND);
    const std::string strUboot = g_pstBoardProfile->astImageDev[SLOT_UBOOT].pszDevPath;
    const std::string strConfig = g_pstBoardProfile->astImageDev[SLOT_CONFIG].pszDevPath;
    const std::string strErase = "/tmp/busybox flash_eraseall ";
    const struct {
        const char *pszName;
        const char *pszCmdline;
        uint32_t ulBit;
        std::string strDev;
        std::vector<std::string> vecRun;
    } astCases[] = {
        {"boot loader, squashfs root", "root=/dev/mtdblock4 rootfstype=squashfs\n", UPDATE_TYPE_UBOOT, strUboot,
         {strErase + strUboot, "/usr/sbin/nandwrite -p " + strUboot + " -g 8192 -l 4096 -m /tmp/Program.bin"}},
        {"boot loader, UBI system", "ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs\n", UPDATE_TYPE_UBOOT, strUboot,
         {strErase + strUboot, "/usr/sbin/nandwrite_mboot -g 8192 -l 4096 -m /tmp/Program.bin"}},
        {"configuration, squashfs root", "root=/dev/mtdblock4 rootfstype=squashfs\n", UPDATE_TYPE_CONFIG, strConfig,
         {strErase + strConfig}},
        {"configuration, yaffs2 root", "root=/dev/mtdblock4 rootfstype=yaffs2\n", UPDATE_TYPE_CONFIG, strConfig, {strErase + strConfig}},
        {"configuration, UBI system", "ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs\n", UPDATE_TYPE_CONFIG, strConfig,
         {"rm -rf /var/runtime/*"}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        MACHINE_ResetRecord();
        MACHINE_SetBoardFile("/proc/mounts", "rootfs / rootfs rw 0 0\n");
        const std::string strCmdline = stCase.pszCmdline;
        MACHINE_SetCommandAnswer([strCmdline](const MACHINE_CALL_S &stCall) {
            MACHINE_ANSWER_S stAnswer;
            if (stCall.strArg == "cat /proc/cmdline") {
                stAnswer.strOutput = strCmdline;
            }
            return stAnswer;
        });
        StdoutCapture stOut;
        const FLASH_WRITE_STEP_S stWrite = Step(stCase.ulBit, stCase.strDev.c_str(), FLASH_TYPE_NAND, 8192, 4096, 0);
        EXPECT_EQ(UPDATE_WriteFlash(&stWrite, "/tmp/Program.bin", FLASH_TOOLS_E::PACKAGE, nullptr), 0);
        stOut.Stop();
        std::vector<std::string> vecRun;
        for (const MACHINE_CALL_S &stCall : MACHINE_RecordedCalls()) {
            if (stCall.strOp == "argv" || stCall.strOp == "system") {
                vecRun.push_back(stCall.strArg);
            }
        }
        EXPECT_EQ(vecRun, stCase.vecRun);
    }
}

}  // namespace
