// SPDX-License-Identifier: Apache-2.0
#include "base/text_util.h"
#include "base/update_log.h"
#include "support/machine_record.h"
#include "package/compat.h"
#include "pkg_test_util.h"
#include "support/log_capture.h"
#include "test_capture.h"
#include "support/update_types.h"

#include <gtest/gtest.h>

namespace {

// Drives the package compatibility checks with tables of inputs and expected return codes:
// matching a board name against a '$'-separated list, reading a command's first line, the version
// gate that uses both, and the forced uboot decision. Where log text is checked, a temporary log
// is opened before the call and closed before it is read back, and stdout is captured around the
// call. The board command gets its answer from the MACHINE test support, which has to be set
// before the call. Names builds long lists for the first table: Names(1, 3) gives
// "board1$board2$board3".
std::string Names(int lFirst, int lCount)
{
    std::string strList;
    for (int i = lFirst; i < lFirst + lCount; ++i) {
        strList += (strList.empty() ? "" : "$") + ("board" + std::to_string(i));
    }
    return strList;
}

TEST(CheckCompatible, ListTable)
{
    const std::string str25(25, 'Q');
    const struct {
        const char *pszName;
        std::string strList;
        std::string strBoard;
        int lRet;
    } astCases[] = {
        {"middle name", "A$B$C", "B", 0},
        {"not listed", "A$B$C", "D", -1},
        {"first name", "A$B$C", "A", 0},
        {"last name", "A$B$C", "C", 0},
        {"prefix is not enough", "AB$C", "A", -1},
        {"board longer than the name", "A$B", "AB", -1},
        {"25-character board against its first 19", "X$" + str25.substr(0, 19), str25, 0},
        {"names differ after 19 characters", str25.substr(0, 19) + "ZZZ", str25, 0},
        {"64th name is examined", Names(1, 64), "board64", 0},
        {"65th name is not", Names(1, 65), "board65", -1},
        {"empty list, unknown board", "", "Unknown", -1},
        {"Unknown board listed", "A$Unknown", "Unknown", 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        char szList[1281] = {};
        UPDATE_CopyText(szList, stCase.strList);
        const LOG_CAPTURE_S stRun =
            CaptureLog([&] { EXPECT_EQ(UPDATE_CheckCompatible(szList, stCase.strBoard.c_str()), stCase.lRet); });
        std::string strOut = stRun.strOut;
        std::string strLog = stRun.strLog;
        if (stCase.lRet == 0) {
            EXPECT_NE(strLog.find("]Board Compatible\n"), std::string::npos) << strLog;
            EXPECT_EQ(strOut, "");
        } else {
            EXPECT_EQ(strOut, "Board type is not compatible.\n");
        }
    }
}

TEST(CheckCompatible, LogsEachExaminedNameCut)
{
    char szList[128];
    UPDATE_CopyText(szList, "first$ABCDEFGHIJKLMNOPQRSTUVWXYZ$last");
    const LOG_CAPTURE_S stRun = CaptureLog([&] { EXPECT_EQ(UPDATE_CheckCompatible(szList, "none"), -1); });
    std::string strLog = stRun.strLog;
    for (const char *pszName : {"first", "ABCDEFGHIJKLMNOPQRS", "last"}) {
        EXPECT_NE(strLog.find(std::string("]Get compatible board type: ") + pszName + ", pszBoardType: none\n"),
                  std::string::npos)
            << strLog;
    }
    // The list is read, never rewritten.
    EXPECT_STREQ(szList, "first$ABCDEFGHIJKLMNOPQRSTUVWXYZ$last");
}

// The board's answer to the command is read up to its first line end, at most 127
// characters of it; a command that prints nothing or cannot start gives "Unknown".
TEST(ReadCmdFirstLine, FirstLineWithoutItsEnd)
{
    const std::string str300(300, 'z');
    const struct {
        const char *pszName;
        MACHINE_ANSWER_S stAnswer;
        int lRet;
        std::string strOut;
    } astCases[] = {
        {"two lines", {0, "B\nsecond\n", true}, 0, "B"},
        {"one line", {0, "board-x\n", true}, 0, "board-x"},
        {"over-long line", {0, str300 + "\n", true}, 0, std::string(127, 'z')},
        {"nothing printed", {0, "", true}, -1, "Unknown"},
        {"missing board file", {1, "", true}, -1, "Unknown"},
        {"command cannot start", {0, "", false}, -1, "Unknown"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // The record is compared as a whole below, so entries left by an earlier row would make
        // that comparison fail.
        MACHINE_ResetRecord();
        MACHINE_SetCommandAnswer(MACHINE_AnswerFrom({{"cat /proc/board_type", stCase.stAnswer}}));
        char szOut[BOARD_TEXT_SIZE];
        // Filled with 'x', the buffer holds no terminator. The string compared below therefore
        // ends where the function itself wrote a zero byte, also in the "Unknown" rows.
        memset(szOut, 'x', sizeof(szOut));
        EXPECT_EQ(UPDATE_ReadCmdFirstLine("cat /proc/board_type", szOut), stCase.lRet);
        EXPECT_EQ(std::string(szOut), stCase.strOut);
        // Exactly one entry is expected: the command is run once, and a failed or empty answer
        // does not lead to a second try.
        EXPECT_EQ(MACHINE_RecordedLines(), std::vector<std::string>{"command cat /proc/board_type"});
    }
}

// One row of the version gate: what is installed, what the package says, the flags of the call,
// and the return code and checksum expected from it.
struct ValidCase {
    const char *pszName;
    const char *pszLocalPub;  // null: no version file
    // Fields separated by '$': the inner version, a field these tests do not check, the public
    // version and the decimal crcSum. In "inn$x$B1234P02$123" they are "inn", "x", "B1234P02" and
    // 123.
    std::string strVersion;
    const char *pszCompat;
    unsigned short ForceFlag;
    unsigned short CheckFlag;
    // The rows use 0x83 and 0xc3, which differ in bit 0x40 only. With that bit set and CheckFlag 0
    // an equal version is let through.
    unsigned short UpdateType;
    // 0 lets the update go on, -7 refuses it because of the version or a missing version file, and
    // -8 because the board is not listed.
    int lRet;
    unsigned int ulCrc;
};

TEST(CheckUpdateValid, GateTable)
{
    const ValidCase astCases[] = {
        {"newer package", "B1234P01", "inn$x$B1234P02$123", "A$BOARD", 0, 0, BOARD12_ALL, 0, 123},
        {"equal package", "B1234P02", "inn$x$B1234P02$123", "BOARD", 0, 0, BOARD12_ALL, -7, 123},
        {"older package", "B1234P03", "inn$x$B1234P02$1", "BOARD", 0, 0, BOARD12_ALL, -7, 1},
        {"older package forced", "B1234P03", "inn$x$B1234P02$1", "BOARD", 1, 0, BOARD12_ALL, 0, 1},
        {"incompatible board forced", "B1234P01", "inn$x$B1234P02$1", "OTHER", 1, 0, BOARD12_ALL, -8, 1},
        {"incompatible board", "B1234P01", "inn$x$B1234P02$1", "OTHER", 0, 0, BOARD12_ALL, -8, 1},
        {"equal, hand-over left to the package", "B1234P02", "inn$x$B1234P02$1", "BOARD", 0, 0, BOARD12_ALL_HANDOVER, 0,
         1},
        {"equal, hand-over in check mode", "B1234P02", "inn$x$B1234P02$1", "BOARD", 0, 1, BOARD12_ALL_HANDOVER, -7, 1},
        {"equal, test build", "B1234P02T", "inn$x$B1234P02T$1", "BOARD", 0, 0, BOARD12_ALL, 0, 1},
        {"no version file", nullptr, "inn$x$B1234P02$1", "BOARD", 1, 0, BOARD12_ALL, -7, 0},
        {"crcSum of an empty data range", "B1234P01", "inn$x$B1234P02$4294967295", "BOARD", 0, 0, BOARD12_ALL, 0,
         0xFFFFFFFFu},
        {"crcSum of eleven digits", "B1234P01", "inn$x$B1234P02$12345678901", "BOARD", 0, 0, BOARD12_ALL, 0,
         1234567890u},
        {"crcSum of -1", "B1234P01", "inn$x$B1234P02$-1", "BOARD", 0, 0, BOARD12_ALL, 0, 0xFFFFFFFFu},
        {"crcSum with trailing text", "B1234P01", "inn$x$B1234P02$ 42abc$more", "BOARD", 0, 0, BOARD12_ALL, 0, 42},
        {"crcSum missing", "B1234P01", "inn$x$B1234P02", "BOARD", 0, 0, BOARD12_ALL, 0, 0},
        {"version without '$'", "B1234P01", "inn", "BOARD", 0, 0, BOARD12_ALL, -7, 0},
    };
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    for (const ValidCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::string strVersionFile = dir / "version";
        unlink(strVersionFile.c_str());
        if (stCase.pszLocalPub != nullptr) {
            ASSERT_TRUE(WriteFile(strVersionFile, std::string("PUB:") + stCase.pszLocalPub + "\nINN:LOCALINN\n"));
        }
        char szVersion[256] = {};
        char szCompat[1281] = {};
        UPDATE_CopyText(szVersion, stCase.strVersion);
        UPDATE_CopyText(szCompat, stCase.pszCompat);
        unsigned int ulCrc = 0xABCDEF;
        VERSION_STATE_S stState;
        memset(&stState, 'x', sizeof(stState));
        int lRet = 0;
        const LOG_CAPTURE_S stRun = CaptureLog([&] {
            MACHINE_SetCommandAnswer(MACHINE_AnswerFrom({{"cat /proc/board_type", {0, "BOARD\n", true}}}));
            lRet =
                UPDATE_CheckUpdateValidFrom(strVersionFile.c_str(), "cat /proc/board_type", stCase.ForceFlag,
                                            stCase.CheckFlag, stCase.UpdateType, szVersion, szCompat, &ulCrc, &stState);
        });
        std::string strOut = stRun.strOut;
        std::string strLog = stRun.strLog;
        EXPECT_EQ(lRet, stCase.lRet) << strLog;
        if (stCase.pszLocalPub == nullptr) {
            EXPECT_NE(strLog.find("]get Currentversion failed!\n"), std::string::npos) << strLog;
            continue;
        }
        EXPECT_EQ(ulCrc, stCase.ulCrc);
        // The inputs stay as they were; what the check learnt is in the record.
        EXPECT_EQ(std::string(szVersion), stCase.strVersion);
        EXPECT_EQ(std::string(szCompat), stCase.pszCompat);
        EXPECT_STREQ(stState.szImageInnVersion, "inn");
        EXPECT_STREQ(stState.szLocalInnVersion, "LOCALINN");
        size_t ulDollar = stCase.strVersion.find('$');
        std::string strPub = ulDollar == std::string::npos
                                 ? ""
                                 : stCase.strVersion.substr(stCase.strVersion.find('$', ulDollar + 1) + 1);
        strPub = strPub.substr(0, strPub.find('$'));
        EXPECT_STREQ(stState.szImagePubVersion, strPub.c_str());
        if (stCase.lRet == -7) {
            EXPECT_NE(strOut.find("Local version bigger than or equal as update version, not need update!\n"),
                      std::string::npos)
                << strOut;
        }
        if (stCase.lRet == 0 && stCase.ForceFlag == 0) {
            EXPECT_NE(strLog.find("]BoardType:BOARD, \nLocal InnerVersion: LOCALINN, \nImage InnerVersion: inn, "
                                  "\nLocal PubVersion: " +
                                  std::string(stCase.pszLocalPub) + ", \nImage PubVersion: " + strPub + "\n"),
                      std::string::npos)
                << strLog;
        }
    }
}

TEST(CheckUpdateValid, LogsTheCrcConversion)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_TRUE(WriteFile(dir / "version", std::string("PUB:B1234\n")));
    char szVersion[256] = "i$s$B1234P01$12345678901";
    char szCompat[64] = "BOARD";
    unsigned int ulCrc = 0;
    const LOG_CAPTURE_S stRun = CaptureLog([&] {
        MACHINE_SetCommandAnswer(MACHINE_AnswerFrom({{"cat /proc/board_type", {0, "BOARD\n", true}}}));
        VERSION_STATE_S stState = {};
        UPDATE_CheckUpdateValidFrom((dir / "version").c_str(), "cat /proc/board_type", 0, 0, BOARD12_ALL, szVersion,
                                    szCompat, &ulCrc, &stState);
    });
    EXPECT_NE(stRun.strLog.find("]crcSum:1234567890, *puCrcNum:1234567890\n"), std::string::npos) << stRun.strLog;
}

struct UbootCase {
    const char *pszInn;
    const char *pszPub;
    const char *pszRev;
    int lRet;
    bool bPubMay;  // the package's version alone allows it (UPDATE_ImageMayForceUboot)
};

TEST(NeedForceUboot, DecisionTable)
{
    const UbootCase astCases[] = {
        {"QKTRV300R007B10", "B1218P80", "V205", 1, true},
        {"QKTRV300R007B10", "B1218P75", "V205", 0, false},
        {"QKTRV300R007B10", "B1218P76", "V205", 1, true},
        {"QKTRV300R007B10", "B1219P00", "V205", 1, true},
        {"QKTRV300R007B10", "B1217P99", "V205", 0, false},
        {"QKTRV300R004B02", "B1219", "xx06", 1, true},
        {"QKTRV300R004B03", "B1219", "xx07", 0, true},  // revision not below 07
        {"QKTRV300R007B09SP1", "B1219", "xx00", 1, true},  // INN starts with a listed version
        {"QKTRV300R007B12", "B1219", "Unknown", 0, true},
        {"QKTRV300R007B11", "B1219", "xx05", 0, true},  // not listed
        {"QKTRV300R007B1", "B1219", "xx05", 0, true},
        {"QKTRV300R007B10", "B12", "xx05", 0, false},  // positions 3-4 past the end
    };
    for (const UbootCase &stCase : astCases) {
        VERSION_STATE_S stState = {};
        UPDATE_CopyText(stState.szLocalInnVersion, stCase.pszInn);
        UPDATE_CopyText(stState.szImagePubVersion, stCase.pszPub);
        StdoutCapture cap;
        int lRet = UPDATE_NeedForceUbootWith(&stState, stCase.pszRev);
        std::string strOut = cap.Stop();
        EXPECT_EQ(lRet, stCase.lRet) << stCase.pszInn << " " << stCase.pszPub << " " << stCase.pszRev;
        EXPECT_EQ(UPDATE_ImageMayForceUboot(stCase.pszPub), stCase.bPubMay) << stCase.pszPub;
        EXPECT_EQ(strOut, lRet == 1 ? std::string("Local need to force update uboot version: ") + stCase.pszRev + "\n"
                                    : std::string());
    }
}

}  // namespace
