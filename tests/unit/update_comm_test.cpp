// SPDX-License-Identifier: Apache-2.0
// The words handed to a package's updater and the hard link that keeps a package alive.
#include "base/update_log.h"
#include "flash/board_profile.h"
#include "procedures/update_comm.h"
#include "pkg_test_util.h"
#include "support/log_capture.h"
#include "test_capture.h"
#include "support/update_types.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

std::string EncodeType(unsigned int ulType, int lFallback, const char *pszStart = "")
{
    char szPara[UPDATE_PARA_SIZE] = {};
    snprintf(szPara, sizeof(szPara), "%s", pszStart);
    UPDATE_EncodeType(ulType, lFallback, szPara);
    return szPara;
}

TEST(EncodeType, ExactValuesGiveTheirWordAndOthersTheFallback)
{
    ASSERT_EQ(UPDATE_SelectBoardProfile(12, &g_pstBoardProfile), 0);
    const struct {
        unsigned int ulType;
        const char *pszWithFallback0;  // the install procedure's hand-over
        const char *pszWithFallback1;  // the hand-over of unrecognised arguments
    } astCases[] = {
        {UPDATE_TYPE_KERNEL, "uImage ", "uImage "},
        {UPDATE_TYPE_PROGRAM, "program ", "program "},
        {UPDATE_TYPE_UBOOT, "uboot ", "uboot "},
        {UPDATE_TYPE_CONFIG, "config ", "config "},
        {UPDATE_TYPE_ACTIVEX, "activex ", "activex "},
        {UPDATE_TYPE_SLAVE_UBOOT, "slaveuboot ", "slaveuboot "},
        {UPDATE_TYPE_SLAVE_KERNEL, "slavekernel ", "slavekernel "},
        {UPDATE_TYPE_SLAVE_PROGRAM, "slaveprogram ", "slaveprogram "},
        {UPDATE_TYPE_ALL, "all ", "all "},
        {BOARD12_ALL, "all ", "all "},  // "all" as the parser gives it on board 12 (its mask applied)
        {UPDATE_TYPE_PROGRAM | UPDATE_TYPE_OEM, "all ", ""},    // part of it
        {UPDATE_TYPE_LOGO, "all ", ""},    // boot logo has no word
        {UPDATE_TYPE_TVCONFIG, "all ", ""},   // nor has TV configuration
        {UPDATE_TYPE_UPDATE, "all ", ""},    // the hand-over bit alone
        {UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM, "all ", ""},     // a combination
        {0, "all ", ""},
        {UPDATE_TYPE_ALL | UPDATE_TYPE_UPDATE, "all ", ""},   // "all" with the hand-over bit is not "all"
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.ulType);
        EXPECT_EQ(EncodeType(stCase.ulType, 0), stCase.pszWithFallback0);
        EXPECT_EQ(EncodeType(stCase.ulType, 1), stCase.pszWithFallback1);
    }
    // Appends to what is there.
    EXPECT_EQ(EncodeType(UPDATE_TYPE_PROGRAM, 0, "x "), "x program ");
}

TEST(EncodeFlags, ForceThenRebootOrWait)
{
    const struct {
        unsigned int ulForce;
        unsigned int ulReboot;
        const char *pszWords;
    } astCases[] = {
        {0, 0, " -w"}, {1, 0, " -f -w"}, {0, 1, " -r"}, {1, 1, " -f -r"}, {2, 2, " -w"},
    };
    for (const auto &stCase : astCases) {
        char szPara[UPDATE_PARA_SIZE] = "all ";
        UPDATE_EncodeFlags(stCase.ulForce, stCase.ulReboot, szPara);
        EXPECT_EQ(std::string(szPara), std::string("all ") + stCase.pszWords);
    }
}

TEST(EncodePara, WordsOfTheHandOverOfUnrecognisedArguments)
{
    ASSERT_EQ(UPDATE_SelectBoardProfile(12, &g_pstBoardProfile), 0);
    const struct {
        const char *pszWhat;
        uint16_t UpdateType;
        uint16_t ForceFlag;
        uint16_t RebootFlag;
        const char *pszUnknown;
        const char *pszWords;
    } astCases[] = {
        // -local /mnt -web all on board 12 (0x83 plus the hand-over bit).
        {"all with an unknown option", BOARD12_ALL_HANDOVER, 0, 1, "-web ", "all -web "},
        // The same with uImage and -wait.
        {"uImage, wait", UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE, 0, 0, "-web ", "uImage -w -web "},
        {"forced program, wait", UPDATE_TYPE_PROGRAM | UPDATE_TYPE_UPDATE, 1, 0, "-a -b ", "program -f -w -a -b "},
        {"whole all set", UPDATE_TYPE_ALL, 0, 1, "", "all "},
        {"unknown words kept as they are", UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE, 0, 1, "'q' $(id) ",
         "uImage 'q' $(id) "},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        UPDATE_REQUEST_S stReq = {};
        stReq.UpdateType = stCase.UpdateType;
        stReq.ForceFlag = stCase.ForceFlag;
        stReq.RebootFlag = stCase.RebootFlag;
        char szPara[UPDATE_PARA_SIZE];
        memset(szPara, 'x', sizeof(szPara));  // cleared first
        UPDATE_EncodePara(&stReq, stCase.pszUnknown, szPara);
        EXPECT_STREQ(szPara, stCase.pszWords);
    }
}

TEST(EncodePara, TheInstallProcedureWordsOfAFullUpdate)
{
    // The run's bits without 0x40 and fallback 0, then force and reboot value 0.
    char szPara[UPDATE_PARA_SIZE] = {};
    UPDATE_EncodeType(BOARD12_ALL, 0, szPara);
    UPDATE_EncodeFlags(0, 0, szPara);
    EXPECT_STREQ(szPara, "all  -w");

    char szForced[UPDATE_PARA_SIZE] = {};
    UPDATE_EncodeType(UPDATE_TYPE_KERNEL, 0, szForced);
    UPDATE_EncodeFlags(1, 0, szForced);
    EXPECT_STREQ(szForced, "uImage  -f -w");
}

TEST(EncodePara, LongUnknownArgumentsAreCutAtTheField)
{
    UPDATE_REQUEST_S stReq = {};
    stReq.UpdateType = UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE;
    stReq.RebootFlag = 1;
    std::string strLong(700, 'a');
    char szPara[UPDATE_PARA_SIZE];
    // Cut, and said so: the caller hands nothing over then.
    EXPECT_EQ(UPDATE_EncodePara(&stReq, strLong.c_str(), szPara), -1);
    EXPECT_EQ(strlen(szPara), UPDATE_PARA_SIZE - 1);
    EXPECT_EQ(std::string(szPara, 7), "uImage ");
}

// A forwarded word cut by the field could be one the parser knows: blanks fill the field
// so that only "-tftp" of "-tftpxyz" would fit, and the launch line would end
// "'-tftp' -loop" (the package's updater fetching by TFTP from "-loop"). Refused whole.
TEST(EncodePara, AForwardedWordCutByTheFieldIsRefused)
{
    UPDATE_REQUEST_S stReq = {};
    stReq.UpdateType = UPDATE_TYPE_UBOOT | UPDATE_TYPE_UPDATE;
    stReq.RebootFlag = 1;
    const std::string strFits = std::string(UPDATE_PARA_SIZE - 1 - strlen("uboot ") - strlen("-tftp"), ' ');
    char szPara[UPDATE_PARA_SIZE];
    EXPECT_EQ(UPDATE_EncodePara(&stReq, (strFits + "-tftpxyz ").c_str(), szPara), -1);
    EXPECT_EQ(UPDATE_EncodePara(&stReq, (strFits + "-tftp").c_str(), szPara), 0);
    EXPECT_EQ(std::string(szPara), "uboot " + strFits + "-tftp");
}

TEST(LinkPackage, MakesASecondNameOrFailsWithItsMessage)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_TRUE(WriteFile(dir / "Program.bin", std::string("package")));

    UPDATE_LINK_S stLink = {};
    snprintf(stLink.szLinkName, sizeof(stLink.szLinkName), "%s", (dir / "lnAll.bin").c_str());
    snprintf(stLink.szPkgName, sizeof(stLink.szPkgName), "%s", (dir / "Program.bin").c_str());
    int lRet = -2;
    LOG_CAPTURE_S out = CaptureLog([&] { lRet = UPDATE_LinkPackage(&stLink); });
    EXPECT_EQ(lRet, 0);
    EXPECT_NE(out.strLog.find("[update_comm "), std::string::npos) << out.strLog;
    EXPECT_NE(out.strLog.find("create hard link " + (dir / "lnAll.bin") + " success\n"), std::string::npos)
        << out.strLog;
    EXPECT_EQ(out.strOut, "");  // logged only
    struct stat stPkg = {}, stLn = {};
    ASSERT_EQ(stat((dir / "Program.bin").c_str(), &stPkg), 0);
    ASSERT_EQ(stat((dir / "lnAll.bin").c_str(), &stLn), 0);
    EXPECT_EQ(stPkg.st_ino, stLn.st_ino);
    EXPECT_EQ(stLn.st_nlink, 2u);

    // The link name exists already, and the package is missing: both refused.
    for (const char *pszPkg : {"Program.bin", "missing/Program.bin"}) {
        snprintf(stLink.szPkgName, sizeof(stLink.szPkgName), "%s", (dir / pszPkg).c_str());
        if (std::string(pszPkg) != "Program.bin") {
            snprintf(stLink.szLinkName, sizeof(stLink.szLinkName), "%s", (dir / "lnOther.bin").c_str());
        }
        out = CaptureLog([&] { lRet = UPDATE_LinkPackage(&stLink); });
        EXPECT_EQ(lRet, -1);
        std::string strMsg = std::string("failed to create hard link ") + stLink.szLinkName + " for " +
                             stLink.szPkgName + ", error ";
        EXPECT_NE(out.strOut.find(strMsg), std::string::npos) << out.strOut;
        EXPECT_NE(out.strLog.find(strMsg), std::string::npos) << out.strLog;
    }
}

}  // namespace
