// SPDX-License-Identifier: Apache-2.0
#include "flash/board_profile.h"
#include "frontend/info.h"
#include "base/text_util.h"
#include "base/update_log.h"
#include "base/update_request.h"

#include "support/board_scope.h"
#include "support/machine_record.h"
#include "usage_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string CaptureUsage(const BOARD_PROFILE_S *pstProfile)
{
    BoardScope stBoard(pstProfile);
    testing::internal::CaptureStdout();
    UPDATE_Usage();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(Usage, BuildBoardTextExactly)
{
    const BOARD_PROFILE_S *pst = nullptr;
    // Fatal on failure, because pst could still be null and UPDATE_Usage would then run without a
    // profile.
    ASSERT_EQ(UPDATE_SelectBoardProfile(12, &pst), 0);
    EXPECT_EQ(CaptureUsage(pst), std::string(g_szUsageHead) + g_szUsageTail);
}

// The slave-board lines appear only for the bits the board accepts, in fixed order.
TEST(Usage, SlaveLinesFollowTheMask)
{
    const struct {
        uint32_t ulMask;
        std::string strSlave;
    } astCases[] = {
        {0, ""},
        {0xdf, ""},
        {0x8ff, ""},
        {UPDATE_TYPE_SLAVE_UBOOT, g_szSlaveUboot},
        {UPDATE_TYPE_SLAVE_KERNEL, g_szSlaveKernel},
        {UPDATE_TYPE_SLAVE_PROGRAM, g_szSlaveProgram},
        {UPDATE_TYPE_SLAVE_UBOOT | UPDATE_TYPE_SLAVE_PROGRAM, std::string(g_szSlaveUboot) + g_szSlaveProgram},
        {0x7ff, std::string(g_szSlaveUboot) + g_szSlaveKernel + g_szSlaveProgram},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.ulMask);
        BOARD_PROFILE_S stProfile = {};
        stProfile.ulUpdateMask = stCase.ulMask;
        EXPECT_EQ(CaptureUsage(&stProfile), std::string(g_szUsageHead) + stCase.strSlave + g_szUsageTail);
    }
    // Board 3 of the tables accepts all three.
    EXPECT_EQ(CaptureUsage(UPDATE_GetBoardProfile(3)->pstProfile),
              std::string(g_szUsageHead) + g_szSlaveUboot + g_szSlaveKernel + g_szSlaveProgram + g_szUsageTail);
}

// The report from fixed fixture files (tests/unit/fixtures/version_report): the lines under
// their labels in their order, "Unknown" where nothing can be read, the build date appended
// to the new version, only the first line of a board file.
TEST(ShowVersion, ReportLinesFromFixtures)
{
    MACHINE_ResetRecord();
    MACHINE_SetCommandAnswer(MACHINE_RunOnHost);  // cat of the fixture files
    // Messages still reach stdout with the log closed: the rows with a missing version file expect
    // "open version file error" there.
    UPDATE_LogClose();
    const std::string strDir = std::string(UPDATE_TEST_SOURCE_DIR) + "/tests/unit/fixtures/version_report/";
    const std::string strBoardCmd = "cat " + FUNC_ShellQuote(strDir + "board_type");
    const std::string strUbootCmd = "cat " + FUNC_ShellQuote(strDir + "uboot_rev");
    const std::string strNoBoardCmd = "cat " + FUNC_ShellQuote(strDir + "missing") + " 2>/dev/null";
    // Type 20 gives the full report, type 0 just the Inerversion line and type 30 nothing. The
    // suffix of the new version is the build date as two-digit year, month and day: 2026-10-11
    // gives .261011, and without a date it is .000000. The command members are references, so the
    // strings they bind to must outlive the table.
    const struct {
        unsigned short usInfoType;
        const char *pszVersionFile;
        const std::string &strBoardCmd;
        const std::string &strUbootCmd;
        const char *pszReport;
    } astCases[] = {
        {20, "version_full", strBoardCmd, strUbootCmd,
         "Current version: R3010P05\n"
         "New Pub version: R3010P04.261011\n"
         "Inerversion: V3.01.0042\n"
         "Board type: NVR-INFO-12\n"
         "Uboot version: U-Boot 2010.06 rev 7\n"
         "Build date: 2026-10-11 12:13:14\n"},
        {0, "version_full", strBoardCmd, strUbootCmd, "Inerversion: V3.01.0042\n"},
        {30, "version_full", strBoardCmd, strUbootCmd, ""},
        {20, "version_partial", strNoBoardCmd, strNoBoardCmd,
         "Current version: Unknown\n"
         "New Pub version: Unknown.000000\n"
         "Inerversion: V1.02\n"
         "Board type: Unknown\n"
         "Uboot version: Unknown\n"
         "Build date: Unknown Unknown\n"},
        {20, "missing", strBoardCmd, strNoBoardCmd,
         "open version file error\n"
         "Current version: Unknown\n"
         "New Pub version: Unknown.000000\n"
         "Inerversion: Unknown\n"
         "Board type: NVR-INFO-12\n"
         "Uboot version: Unknown\n"
         "Build date: Unknown Unknown\n"},
        {0, "missing", strBoardCmd, strUbootCmd, "open version file error\nInerversion: Unknown\n"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pszVersionFile) + " " + std::to_string(stCase.usInfoType));
        testing::internal::CaptureStdout();
        // The concatenated path is a temporary that lives until this call ends, long enough for
        // the pointer passed in.
        UPDATE_ShowVersionFrom(stCase.usInfoType, (strDir + stCase.pszVersionFile).c_str(),
                               stCase.strBoardCmd.c_str(), stCase.strUbootCmd.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), stCase.pszReport);
    }
}
