#include "flash/board_profile.h"
#include "frontend/info.h"
#include "base/update_log.h"
#include "package/compat.h"
#include "package/ver_cmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const char g_szUsageHead[] =
    "Update v2.01\n"
    "update software of device.\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n"
    "\n"
    "PROTOCOL:\n"
    "        -tftp           load remote file with tftp protocol\n"
    "        -ftp            load remote file with  ftp protocol\n"
    "        -local          load file from local path\n"
    "        -vantor        load file from cloud\n"
    "FILE:\n"
    "        all             update uImage, program and webctrl of device\n"
    "        uImage          update uImage  of device\n"
    "        program         update program of device\n"
    "        config          update config of device\n"
    "        u-boot          update u-boot  of device\n"
    "        activex         update activex and logo of device\n";

const char g_szSlaveUboot[] = "        slaveuboot      update slave uboot of device\n";
const char g_szSlaveKernel[] = "        slavekernel     update slave kernel of device\n";
const char g_szSlaveProgram[] = "        slaveprogram    update slave program of device\n";

const char g_szUsageTail[] =
    "OPTION:\n"
    "        -username ftp username to be used\n"
    "        -password ftp password to be used\n"
    "        -reboot   reboot  device after update\n"
    "        -wait     not reboot device after update\n"
    "        -force    force update and ignore version\n"
    "        -path     path of files in tftp or ftp server\n"
    "        -help     print help\n";

std::string CaptureUsage(const BOARD_PROFILE_S *pstProfile)
{
    const BOARD_PROFILE_S *pstSaved = g_pstBoardProfile;
    g_pstBoardProfile = pstProfile;
    testing::internal::CaptureStdout();
    UPDATE_Usage();
    std::string strOut = testing::internal::GetCapturedStdout();
    g_pstBoardProfile = pstSaved;
    return strOut;
}

}  // namespace

TEST(Usage, BuildBoardTextExactly)
{
    const BOARD_PROFILE_S *pst = nullptr;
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
        {0x0, ""},
        {0xdf, ""},
        {0x8ff, ""},
        {0x100, g_szSlaveUboot},
        {0x200, g_szSlaveKernel},
        {0x400, g_szSlaveProgram},
        {0x500, std::string(g_szSlaveUboot) + g_szSlaveProgram},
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

// The report shows what the device's readers deliver, under fixed labels, in fixed order.
TEST(ShowVersion, ReportLinesInOrder)
{
    UPDATE_LogClose();
    char szPub[VER_FIELD_SIZE] = "Unknown";
    char szNew[VER_FIELD_SIZE] = "Unknown";
    char szInn[VER_FIELD_SIZE] = "Unknown";
    char szDate[VER_FIELD_SIZE] = "Unknown";
    char szTime[VER_FIELD_SIZE] = "Unknown";
    char szBoard[BOARD_TEXT_SIZE] = "Unknown";
    char szUboot[BOARD_TEXT_SIZE] = "Unknown";
    testing::internal::CaptureStdout();
    int lVersionRet = UPDATE_ReadVersionFile(szPub, szNew, szInn, szDate, szTime);
    std::string strReaderOut = testing::internal::GetCapturedStdout();
    UPDATE_AppendBuildDate(szDate, szNew, sizeof(szNew));
    UPDATE_GetBoardType(szBoard);
    UPDATE_GetUbootRev(szUboot);
    if (lVersionRet != 0) {
        // Without a version file every version field reads "Unknown".
        EXPECT_STREQ(szPub, "Unknown");
        EXPECT_STREQ(szInn, "Unknown");
        EXPECT_STREQ(szNew, "Unknown.000000");
    }

    testing::internal::CaptureStdout();
    UPDATE_ShowVersion(20);
    std::string strReport = testing::internal::GetCapturedStdout();
    EXPECT_EQ(strReport, strReaderOut + "Current version: " + szPub + "\n" + "New Pub version: " + szNew + "\n" +
                             "Inerversion: " + szInn + "\n" + "Board type: " + szBoard + "\n" +
                             "Uboot version: " + szUboot + "\n" + "Build date: " + szDate + " " + szTime + "\n");

    testing::internal::CaptureStdout();
    UPDATE_ShowVersion(0);
    std::string strInner = testing::internal::GetCapturedStdout();
    EXPECT_EQ(strInner, strReaderOut + "Inerversion: " + szInn + "\n");

    testing::internal::CaptureStdout();
    UPDATE_ShowVersion(30);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), strReaderOut);
}
