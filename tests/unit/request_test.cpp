// SPDX-License-Identifier: Apache-2.0
#include "flash/board_profile.h"
#include "frontend/request.h"
#include "base/update_log.h"
#include "support/board_scope.h"
#include "test_capture.h"
#include "update_config.h"
#include "tests/support/arg_vector.h"
#include "support/update_types.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// An argument vector with the program name in front, kept alive for the call.
class UpdateArgs : public ArgVector {
public:
    // WithProgram is static because it runs while the base class is still being initialised, when
    // no member of this object may be used yet.
    explicit UpdateArgs(const std::vector<std::string> &vecArgs) : ArgVector(WithProgram(vecArgs)) {}

private:
    static std::vector<std::string> WithProgram(const std::vector<std::string> &vecArgs)
    {
        // The walk over the arguments starts after this word, as it would after a real program
        // name. {"-local", "/d"} becomes update, -local, /d, and the start line checked in
        // LogParamsTest shows the same first word.
        std::vector<std::string> vecWords = {"update"};
        vecWords.insert(vecWords.end(), vecArgs.begin(), vecArgs.end());
        return vecWords;
    }
};

// Everything one parse produced, held by value so that it outlives the argument vector and the
// text buffer, which are local to Parse.
struct PARSED_S {
    int lRet;
    UPDATE_REQUEST_S stReq;
    std::string strUnknown;
};

// Runs the parser once on whichever board g_pstBoardProfile points to at that moment, so a
// BoardScope has to be in place before the call. Both outputs are filled with junk first, which
// makes any field the parser leaves alone visible: a skipped 16-bit field would read 0x5a5a
// (23130), a value no case expects.
PARSED_S Parse(const std::vector<std::string> &vecArgs)
{
    UpdateArgs args(vecArgs);
    PARSED_S st = {};
    memset(&st.stReq, 0x5a, sizeof(st.stReq));  // the parser must set every default itself
    char szUnknown[UPDATE_UNKNOWN_ARGS_SIZE];
    // With no zero byte in the buffer beforehand, the terminator looked for below can only come
    // from the parser. This also covers the common case of no unrecognised argument, where the
    // parser has to write an empty text.
    memset(szUnknown, 'x', sizeof(szUnknown));
    st.lRet = UPDATE_ParseArgs(args.Count(), args.Get(), &st.stReq, szUnknown);
    EXPECT_NE(memchr(szUnknown, '\0', sizeof(szUnknown)), nullptr);
    st.strUnknown = szUnknown;
    return st;
}

// Brackets around each word keep the boundaries visible in a failure trace: {"-p", ""} prints as
// [-p][], where joining with blanks would hide the empty word.
std::string Describe(const std::vector<std::string> &vecArgs)
{
    std::string str;
    for (const std::string &s : vecArgs) {
        str += "[" + s + "]";
    }
    return str;
}

}  // namespace

class ParseArgsTest : public ::testing::Test {
protected:
    // Each test starts on the build's own board. Tests that open no BoardScope parse with that
    // board's mask, so they check texts and results, not type bits.
    void SetUp() override { ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0); }
};

// Expected request after a parse; only the fields named here are compared besides the
// flags, which always are.
struct PARSE_CASE_S {
    std::vector<std::string> vecArgs;
    uint32_t ulBoardId;
    // A result of -1 has two causes, told apart by pszUnknown: a failed argument-count check
    // leaves it empty and the request at its defaults, while an unrecognised argument is listed
    // there and the rest of the line is still parsed.
    int lRet;
    // The type words' bits after the board mask, plus 0x40 for the hand-over. On board 12 "all"
    // gives 0x83, and 0x83 | 0x40 = 0xc3. The 0x40 is absent after -loop, after an information
    // request such as -version or -help, and when the count check fails.
    uint16_t usUpdateType;
    // 30 is the default and also what -help leaves; -version sets 20 and -innerversion 0. When
    // both are given the later one counts.
    uint16_t usInfoType;
    uint16_t usTransType;
    // Starts at 1 and is cleared by -wait. Because -local sets it again, "-w -local /d" ends at 1
    // but "-local /d -wait" at 0.
    uint16_t usRebootFlag;
    uint16_t usForceFlag;
    uint16_t usCheckFlag;
    uint16_t usDebugFlag;
    // Set by -local as well as by -path or -P, since both fill the local path; the later of them
    // supplies the text.
    uint16_t usPathFlag;
    const char *pszRemote;
    const char *pszLocalPath;
    const char *pszUnknown;
};

TEST_F(ParseArgsTest, RequestFields)
{
    const PARSE_CASE_S astCases[] = {
        // The typical local request: "all" masked to 0x83 on board 12, plus the hand-over bit.
        {{"-local", "/mnt/usb", "all"}, 12, 0, BOARD12_ALL_HANDOVER, 30, 3, 1, 0, 0, 0, 1, "", "/mnt/usb", ""},
        // A re-launched run never gets the hand-over bit.
        {{"-local", "/mnt/usb", "all", "-loop"}, 12, 0, BOARD12_ALL, 30, 3, 1, 0, 0, 0, 1, "", "/mnt/usb", ""},
        {{"all", "-loop"}, 12, 0, BOARD12_ALL, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-loop"}, 12, 0, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        // Board mask: a word for an image the board lacks adds nothing and is no error.
        {{"slaveuboot"}, 12, 0, UPDATE_TYPE_UPDATE, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"slaveuboot"}, 3, 0, UPDATE_TYPE_UPDATE | UPDATE_TYPE_SLAVE_UBOOT, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"activex", "-loop"}, 12, 0, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"activex", "-loop"}, 3, 0, UPDATE_TYPE_ACTIVEX, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"all", "-loop"}, 6, 0, UPDATE_TYPE_ALL, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"all", "uboot", "config", "-loop"}, 12, 0, BOARD12_ALL | UPDATE_TYPE_UBOOT | UPDATE_TYPE_CONFIG, 30, 0, 1, 0, 0, 0,
         0, "", "", ""},
        // Reboot flag: later overrides earlier; -local sets it.
        {{"-wait", "-reboot", "all"}, 12, 0, BOARD12_ALL_HANDOVER, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-local", "/d", "-wait"}, 12, 0, UPDATE_TYPE_UPDATE, 30, 3, 0, 0, 0, 0, 1, "", "/d", ""},
        {{"-local", "/d", "-w", "-r"}, 12, 0, UPDATE_TYPE_UPDATE, 30, 3, 1, 0, 0, 0, 1, "", "/d", ""},
        {{"-local", "/d"}, 12, 0, UPDATE_TYPE_UPDATE, 30, 3, 1, 0, 0, 0, 1, "", "/d", ""},
        {{"-w", "-local", "/d"}, 12, 0, UPDATE_TYPE_UPDATE, 30, 3, 1, 0, 0, 0, 1, "", "/d", ""},
        // Flags, long and short.
        {{"-local", "/d", "-force", "-check", "-debug"}, 12, 0, UPDATE_TYPE_UPDATE, 30, 3, 1, 1, 1, 1, 1, "", "/d", ""},
        {{"-local", "/d", "-f", "-c", "-d"}, 12, 0, UPDATE_TYPE_UPDATE, 30, 3, 1, 1, 1, 1, 1, "", "/d", ""},
        // Transfers; a later transfer overrides an earlier one.
        {{"-tftp", "10.0.0.1", "all"}, 12, 0, BOARD12_ALL_HANDOVER, 30, 0, 1, 0, 0, 0, 0, "10.0.0.1", "", ""},
        {{"-ftp", "10.0.0.2", "-P", "fw", "all"}, 12, 0, BOARD12_ALL_HANDOVER, 30, 1, 1, 0, 0, 0, 1, "10.0.0.2", "fw", ""},
        {{"-tftp", "1.1.1.1", "-ftp", "2.2.2.2", "all"}, 12, 0, BOARD12_ALL_HANDOVER, 30, 1, 1, 0, 0, 0, 0, "2.2.2.2", "", ""},
        {{"-local", "/a", "-local", "/b"}, 12, 0, UPDATE_TYPE_UPDATE, 30, 3, 1, 0, 0, 0, 1, "", "/b", ""},
        {{"-local", "/a", "-path", "/srv"}, 12, 0, UPDATE_TYPE_UPDATE, 30, 3, 1, 0, 0, 0, 1, "", "/srv", ""},
        // A value is taken whatever it looks like.
        {{"-local", "-wait"}, 12, 0, UPDATE_TYPE_UPDATE, 30, 3, 1, 0, 0, 0, 1, "", "-wait", ""},
        {{"-local", "/d", "-path", "all"}, 12, 0, UPDATE_TYPE_UPDATE, 30, 3, 1, 0, 0, 0, 1, "", "all", ""},
        // Information requests and their order against type words.
        {{"-version"}, 12, 0, 0, 20, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-ver"}, 12, 0, 0, 20, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-v"}, 12, 0, 0, 20, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-innerversion"}, 12, 0, 0, 0, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-i"}, 12, 0, 0, 0, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-help"}, 12, 0, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-h"}, 12, 0, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"all", "-version"}, 12, 0, 0, 20, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-version", "all"}, 12, 0, BOARD12_ALL, 20, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-version", "-i"}, 12, 0, 0, 0, 0, 1, 0, 0, 0, 0, "", "", ""},
        // "0" and "1" are accepted and do nothing.
        {{"all", "0", "1"}, 12, 0, BOARD12_ALL_HANDOVER, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        // Unrecognised arguments are collected in order and the walk goes on.
        {{"-local", "/d", "-web", "x", "-fix", "all"}, 12, -1, BOARD12_ALL_HANDOVER, 30, 3, 1, 0, 0, 0, 1, "", "/d", "-web x -fix "},
        {{"ALL"}, 12, -1, UPDATE_TYPE_UPDATE, 30, 0, 1, 0, 0, 0, 0, "", "", "ALL "},
        {{"-Local", "/d"}, 12, -1, UPDATE_TYPE_UPDATE, 30, 0, 1, 0, 0, 0, 0, "", "", "-Local /d "},
        {{"--help"}, 12, -1, UPDATE_TYPE_UPDATE, 30, 0, 1, 0, 0, 0, 0, "", "", "--help "},
        {{"-version", "bogus"}, 12, -1, 0, 20, 0, 1, 0, 0, 0, 0, "", "", "bogus "},
        // An option needing a value that is the last argument is unrecognised.
        {{"all", "-path"}, 12, -1, BOARD12_ALL_HANDOVER, 30, 0, 1, 0, 0, 0, 0, "", "", "-path "},
        {{"all", "-p"}, 12, -1, BOARD12_ALL_HANDOVER, 30, 0, 1, 0, 0, 0, 0, "", "", "-p "},
        {{"-local", "/d", "-tftp"}, 12, -1, UPDATE_TYPE_UPDATE, 30, 3, 1, 0, 0, 0, 1, "", "/d", "-tftp "},
        {{"-ftp"}, 12, -1, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        // Argument-count checks on the first argument: the request stays at its defaults.
        {{"-tftp", "10.0.0.1"}, 12, -1, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-tftp", "1.1.1.1", "a", "b", "c", "d", "e", "f", "g", "h"}, 12, -1, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-tftp", "1.1.1.1", "all", "0", "0", "0", "0", "0", "0"}, 12, 0, BOARD12_ALL_HANDOVER, 30, 0, 1, 0, 0, 0, 0, "1.1.1.1", "", ""},
        {{"-ftp", "1.1.1.1"}, 12, -1, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-ftp", "1.1.1.1", "all", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, 12, 0, BOARD12_ALL_HANDOVER, 30, 1, 1, 0, 0, 0, 0, "1.1.1.1", "", ""},
        {{"-ftp", "1.1.1.1", "all", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, 12, -1, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-local"}, 12, -1, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-web"}, 12, -1, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-web", "x"}, 12, -1, UPDATE_TYPE_UPDATE, 30, 0, 1, 0, 0, 0, 0, "", "", "-web x "},
        {{"-vantor", "http://h/p"}, 12, -1, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-vantor", "http://h/p", "all"}, 12, 0, BOARD12_ALL_HANDOVER, 30, 5, 1, 0, 0, 0, 0, "", "", ""},
        {{"-vantor", "u", "all", "0", "0", "0", "0", "0", "0", "0"}, 12, -1, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-fix"}, 12, -1, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        {{"-fix", "a"}, 12, -1, UPDATE_TYPE_UPDATE, 30, 0, 1, 0, 0, 0, 0, "", "", "-fix a "},
        {{"-fix", "a", "b"}, 12, -1, 0, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
        // Other first arguments have no count check.
        {{"all"}, 12, 0, BOARD12_ALL_HANDOVER, 30, 0, 1, 0, 0, 0, 0, "", "", ""},
    };
    for (const PARSE_CASE_S &stCase : astCases) {
        SCOPED_TRACE(Describe(stCase.vecArgs) + " board " + std::to_string(stCase.ulBoardId));
        BoardScope board(stCase.ulBoardId);
        PARSED_S st = Parse(stCase.vecArgs);
        EXPECT_EQ(st.lRet, stCase.lRet);
        EXPECT_EQ(st.stReq.UpdateType, stCase.usUpdateType);
        EXPECT_EQ(st.stReq.InfoType, stCase.usInfoType);
        EXPECT_EQ(st.stReq.TransType, stCase.usTransType);
        EXPECT_EQ(st.stReq.RebootFlag, stCase.usRebootFlag);
        EXPECT_EQ(st.stReq.ForceFlag, stCase.usForceFlag);
        EXPECT_EQ(st.stReq.CheckFlag, stCase.usCheckFlag);
        EXPECT_EQ(st.stReq.DebugFlag, stCase.usDebugFlag);
        EXPECT_EQ(st.stReq.PathFlag, stCase.usPathFlag);
        EXPECT_STREQ(st.stReq.RemoteAddr, stCase.pszRemote);
        EXPECT_STREQ(st.stReq.LocalPath, stCase.pszLocalPath);
        EXPECT_EQ(st.strUnknown, stCase.pszUnknown);
    }
}

// Every type word with a mask that accepts everything, so the word's own bits show.
TEST_F(ParseArgsTest, TypeWords)
{
    BOARD_PROFILE_S stAllBits = {};
    stAllBits.ulUpdateMask = 0xffff;
    BoardScope board(&stAllBits);
    const struct {
        const char *pszWord;
        uint16_t usBits;
    } astWords[] = {
        {"uImage", UPDATE_TYPE_KERNEL}, {"program", UPDATE_TYPE_PROGRAM}, {"program.img", UPDATE_TYPE_PROGRAM},
        {"u-boot", UPDATE_TYPE_UBOOT}, {"u-boot.bin", UPDATE_TYPE_UBOOT}, {"uboot", UPDATE_TYPE_UBOOT},
        {"config", UPDATE_TYPE_CONFIG}, {"config.img", UPDATE_TYPE_CONFIG}, {"activex", UPDATE_TYPE_ACTIVEX},
        {"activex.img", UPDATE_TYPE_ACTIVEX}, {"slaveuboot", UPDATE_TYPE_SLAVE_UBOOT}, {"slavekernel", UPDATE_TYPE_SLAVE_KERNEL},
        {"slaveprogram", UPDATE_TYPE_SLAVE_PROGRAM}, {"tvconfig", UPDATE_TYPE_TVCONFIG}, {"tvconfig.img", UPDATE_TYPE_TVCONFIG},
        {"all", UPDATE_TYPE_ALL},
    };
    for (const auto &stWord : astWords) {
        SCOPED_TRACE(stWord.pszWord);
        PARSED_S st = Parse({stWord.pszWord, "-loop"});
        EXPECT_EQ(st.lRet, 0);
        EXPECT_EQ(st.stReq.UpdateType, stWord.usBits);
    }
    // Words that look close but are not type words.
    for (const char *pszWord : {"uimage", "Program", "u_boot", "kernel", "bootlogo", "oem", "All"}) {
        SCOPED_TRACE(pszWord);
        PARSED_S st = Parse({pszWord, "-loop"});
        EXPECT_EQ(st.lRet, -1);
        EXPECT_EQ(st.stReq.UpdateType, 0);
        EXPECT_EQ(st.strUnknown, std::string(pszWord) + " ");
    }
}

TEST_F(ParseArgsTest, TextDefaultsAndCutting)
{
    PARSED_S stDefault = Parse({"all"});
    EXPECT_STREQ(stDefault.stReq.UserName, "admin");
    EXPECT_STREQ(stDefault.stReq.Password, UPDATE_DEFAULT_FTP_PASSWORD);
    EXPECT_STREQ(stDefault.stReq.CloudUrl, "");

    const std::string str40(40, 'u');
    const std::string str600(600, 'l');
    const std::string str300(300, 'c');
    // -p and -P differ only in case but fill different fields, the password and the path. Each
    // text is one character shorter than its field at most, leaving room for the terminator: 31 of
    // 40 are kept for the address, user and password, and 511 of 600 for the path. Cutting is not
    // an error, so the parse still returns 0.
    PARSED_S st = Parse({"-ftp", str40, "-u", str40, "-p", str40, "-P", str600, "all"});
    EXPECT_EQ(st.lRet, 0);
    EXPECT_EQ(std::string(st.stReq.RemoteAddr), str40.substr(0, 31));
    EXPECT_EQ(std::string(st.stReq.UserName), str40.substr(0, 31));
    EXPECT_EQ(std::string(st.stReq.Password), str40.substr(0, 31));
    EXPECT_EQ(std::string(st.stReq.LocalPath), str600.substr(0, 511));

    PARSED_S stUrl = Parse({"-vantor", str300, "all"});
    EXPECT_EQ(std::string(stUrl.stReq.CloudUrl), str300.substr(0, 255));

    PARSED_S stLong = Parse({"-username", "bob", "-password", "pw", "all"});
    EXPECT_STREQ(stLong.stReq.UserName, "bob");
    EXPECT_STREQ(stLong.stReq.Password, "pw");

    // Exactly at the limit nothing is lost.
    const std::string str31(31, 'x');
    // Together with the 40-character case this pins the limit from both sides: 31 characters
    // survive whole.
    PARSED_S stEdge = Parse({"-u", str31, "all"});
    EXPECT_EQ(std::string(stEdge.stReq.UserName), str31);
}

// A value that does not fit where it goes is refused by the request check, before
// anything is fetched, naming the option: cut, it would name another server or package.
// The password's value is never shown. The first such value is the one named.
TEST_F(ParseArgsTest, ValuesThatDoNotFitAreRefused)
{
    const std::string strSecret = "s3cr3t-" + std::string(25, 'p');  // 32 characters
    std::vector<std::string> vecUnknown;
    for (int i = 0; i < 40; ++i) {
        vecUnknown.push_back("unrecognised-argument-" + std::to_string(i));  // 990 characters with the blanks
    }
    std::vector<std::string> vecUnknownAll = vecUnknown;
    vecUnknownAll.push_back("all");
    const std::string strQuotes(130, '\'');  // 130 characters, 520 once quoted for the shell
    const struct {
        std::vector<std::string> vecArgs;
        int lCheck;
        const char *pszOutput;  // the start of what the check prints; "" when it prints nothing
    } astCases[] = {
        {{"-ftp", std::string(32, '1'), "all"}, -1,
         "value of -ftp too long (32 characters, at most 31): request refused\n"},
        {{"-tftp", "10.0.0.1", "-u", std::string(32, 'u'), "all"}, -1,
         "value of -u too long (32 characters, at most 31)"},
        {{"-ftp", "10.0.0.1", "-username", std::string(31, 'u'), "all"}, 0, ""},
        {{"-ftp", "10.0.0.1", "-password", strSecret, "all"}, -1,
         "value of -password too long (32 characters, at most 31): request refused\n"},
        {{"-local", std::string(500, 'd'), "all"}, -1, "value of -local too long (500 characters, at most 499)"},
        {{"-local", std::string(499, 'd'), "all"}, 0, ""},
        {{"-tftp", "10.0.0.1", "-P", std::string(600, 'l'), "all"}, -1,
         "value of -P too long (600 characters, at most 499)"},
        {{"-vantor", "http://10.0.2.2/" + std::string(259, 'x'), "all"}, -1,
         "value of -vantor too long (275 characters, at most 255)"},
        {{"-vantor", std::string(255, 'x'), "all"}, 0, ""},
        // A later value does not make an earlier one whole.
        {{"-u", std::string(40, 'u'), "-vantor", std::string(300, 'c'), "-u", "bob", "all"}, -1,
         "value of -u too long (40 characters, at most 31)"},
        {vecUnknownAll, -1, "unrecognised arguments too long (990 characters, at most 511): request refused\n"},
        // Every value fits, but the fetch command built from them would not.
        {{"-tftp", "10.0.0.1", "-path", strQuotes, "all"}, -1, "load cmd too long (610 characters): tftp -g -r "},
    };
    UPDATE_LogClose();
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(Describe(stCase.vecArgs).substr(0, 120));
        PARSED_S st = Parse(stCase.vecArgs);
        // What the fields hold is still cut to them.
        EXPECT_LT(strlen(st.stReq.RemoteAddr), sizeof(st.stReq.RemoteAddr));
        EXPECT_LT(strlen(st.stReq.LocalPath), sizeof(st.stReq.LocalPath));
        EXPECT_LT(strlen(st.stReq.CloudUrl), sizeof(st.stReq.CloudUrl));
        testing::internal::CaptureStdout();
        int lRet = UPDATE_CheckRequest(&st.stReq);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lRet, stCase.lCheck);
        EXPECT_EQ(strOut.rfind(stCase.pszOutput, 0), 0u) << strOut;
        if (*stCase.pszOutput == '\0') {
            EXPECT_EQ(strOut, "");
        }
        EXPECT_EQ(strOut.find("s3cr3t"), std::string::npos) << strOut;
    }
}

TEST_F(ParseArgsTest, UnrecognisedBufferIsCutAt511)
{
    std::vector<std::string> vecArgs;
    std::string strAll;
    for (int i = 0; i < 40; ++i) {
        std::string strArg = "unrecognised-argument-" + std::to_string(i);
        vecArgs.push_back(strArg);
        strAll += strArg + " ";
    }
    // Guards the test itself, since a shorter text would never reach the cut. The words for 0 to 9
    // take 24 characters each with their blank and the other thirty take 25, so the total is 240 +
    // 750 = 990.
    ASSERT_GT(strAll.size(), 511u);
    PARSED_S st = Parse(vecArgs);
    EXPECT_EQ(st.lRet, -1);
    // The cut falls inside a word instead of dropping it: arguments 0 to 19 fill 240 + 250 = 490
    // characters, and the remaining 21 hold "unrecognised-argument" from argument 20.
    EXPECT_EQ(st.strUnknown, strAll.substr(0, 511));

    // A single over-long argument is cut as well.
    PARSED_S stOne = Parse({std::string(700, 'z')});
    // The word alone exceeds the buffer, so the blank that normally follows it is lost too.
    EXPECT_EQ(stOne.strUnknown, std::string(511, 'z'));
}

// Stdout is where UPDATE_Log echoes while the log stream is closed.
struct ADDR_CASE_S {
    const char *pszAddr;
    int lRet;
    const char *pszOutput;
};

TEST(CheckIpAddr, ShapeAndMessages)
{
    const ADDR_CASE_S astCases[] = {
        {"192.168.1.10", 0, ""},
        {"0.0.0.0", 0, ""},
        {"999.1.1.1", 0, ""},
        {"1.22.333.4", 0, ""},
        {"192.168.1", -1, "ip address  error(i)\n"},
        {"1.2.3.4.5", -1, "ip address  error(i)\n"},
        {"1.1.1.1234", -1, "ip address  error(i)\n"},
        {"1.1.1.", -1, "ip address  error(i)\n"},
        {"", -1, "ip address  error(i)\n"},
        {"12345", -1, "ip address  error(i)\n"},
        {"192..1.1", -1, "ip address  error(j)\n"},
        {"1234.1.1.1", -1, "ip address  error(j)\n"},
        {".1.1.1", -1, "ip address  error(j)\n"},
        {"1.1.1.1.", -1, "ip address  error(i)\n"},
        {"192.168.1.x", -1, ""},
        {" 1.1.1.1", -1, ""},
        {"1.1.1.1 ", -1, ""},
        {"1.1.1.-1", -1, ""},
    };
    // The log has to be closed before the captures below, otherwise the messages would not arrive
    // on stdout. Other tests in the same process may have left it open.
    UPDATE_LogClose();
    for (const ADDR_CASE_S &stCase : astCases) {
        SCOPED_TRACE(stCase.pszAddr);
        testing::internal::CaptureStdout();
        int lRet = FUNC_CheckIpAddr(stCase.pszAddr);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lRet, stCase.lRet);
        EXPECT_EQ(strOut, stCase.pszOutput);
    }
    EXPECT_EQ(FUNC_CheckIpAddr(nullptr), -1);
}

TEST(CheckRequest, TransfersAndAddresses)
{
    ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0);
    const struct {
        uint16_t usTransType;
        const char *pszRemote;
        int lRet;
        const char *pszOutput;  // nullptr: the usage text
    } astCases[] = {
        {UPDATE_TRANS_LOCAL, "", 0, ""},
        {UPDATE_TRANS_LOCAL, "not an address", 0, ""},
        {UPDATE_TRANS_CLOUD, "", 0, ""},
        {UPDATE_TRANS_TFTP, "10.0.0.1", 0, ""},
        {UPDATE_TRANS_FTP, "10.0.0.1", 0, ""},
        {UPDATE_TRANS_TFTP, "", -1, nullptr},
        {UPDATE_TRANS_FTP, "", -1, nullptr},
        {UPDATE_TRANS_TFTP_ALIAS, "", -1, nullptr},  // fetched by the TFTP client: needs a server
        {UPDATE_TRANS_TFTP, "192.168.1.x", -1, "invalid remote address: 192.168.1.x\n"},
        {UPDATE_TRANS_FTP, "192.168.1", -1, "ip address  error(i)\ninvalid remote address: 192.168.1\n"},
        {UPDATE_TRANS_TFTP, "192..1.1", -1, "ip address  error(j)\ninvalid remote address: 192..1.1\n"},
    };
    UPDATE_LogClose();
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::to_string(stCase.usTransType) + " " + stCase.pszRemote);
        UPDATE_REQUEST_S stReq = {};
        stReq.TransType = stCase.usTransType;
        strcpy(stReq.RemoteAddr, stCase.pszRemote);
        testing::internal::CaptureStdout();
        int lRet = UPDATE_CheckRequest(&stReq);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lRet, stCase.lRet);
        if (stCase.pszOutput == nullptr) {
            EXPECT_EQ(strOut.rfind("Update " UPDATE_VERSION "\nupdate software of device.\n", 0), 0u) << strOut;
            EXPECT_NE(strOut.find("        -help     print help\n"), std::string::npos);
        } else {
            EXPECT_EQ(strOut, stCase.pszOutput);
        }
    }
}

TEST(GetFilePath, RemoteAndLocalNames)
{
    const std::string strLong(505, 'd');
    const struct {
        uint16_t usPathFlag;
        uint16_t usTransType;
        std::string strLocalPath;
        std::string strRemote;
        std::string strLocal;
    } astCases[] = {
        {1, UPDATE_TRANS_TFTP, "fw/nvr", "fw/nvr/Program.bin", "/tmp/Program.bin"},
        {1, UPDATE_TRANS_FTP, "/srv/fw", "/srv/fw/Program.bin", "/tmp/Program.bin"},
        // A local package is copied to the run's own file and used from there; the HTTP
        // download lands there whatever directory the request names.
        {1, UPDATE_TRANS_LOCAL, "/mnt/usb", "/mnt/usb/Program.bin", "/tmp/Program.bin"},
        {1, UPDATE_TRANS_CLOUD, "/data", "/data/Program.bin", "/tmp/Program.bin"},
        {1, UPDATE_TRANS_LOCAL, "/mnt/usb/", "/mnt/usb//Program.bin", "/tmp/Program.bin"},
        // The TFTP alias lands its package where TFTP does.
        {1, UPDATE_TRANS_TFTP_ALIAS, "/srv", "/srv/Program.bin", "/tmp/Program.bin"},
        {0, UPDATE_TRANS_CLOUD, "ignored", "/tmp/Program.bin", "/tmp/Program.bin"},
        {0, UPDATE_TRANS_TFTP, "ignored", "Program.bin", "/tmp/Program.bin"},
        {0, UPDATE_TRANS_FTP, "", "Program.bin", "/tmp/Program.bin"},
        {0, UPDATE_TRANS_LOCAL, "", "Program.bin", "/tmp/Program.bin"},
        // Cut at 511 characters.
        {1, UPDATE_TRANS_LOCAL, strLong, strLong + "/Progr", "/tmp/Program.bin"},
        {1, UPDATE_TRANS_TFTP, std::string(511, 'e'), std::string(511, 'e'), "/tmp/Program.bin"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::to_string(stCase.usPathFlag) + "/" + std::to_string(stCase.usTransType) + " " +
                     stCase.strLocalPath.substr(0, 20));
        UPDATE_REQUEST_S stReq = {};
        stReq.PathFlag = stCase.usPathFlag;
        stReq.TransType = stCase.usTransType;
        strcpy(stReq.LocalPath, stCase.strLocalPath.c_str());
        char szRemote[UPDATE_FILE_PATH_SIZE];
        char szLocal[UPDATE_FILE_PATH_SIZE];
        memset(szRemote, 'x', sizeof(szRemote));
        memset(szLocal, 'x', sizeof(szLocal));
        UPDATE_GetFilePath(&stReq, szRemote, szLocal);
        ASSERT_NE(memchr(szRemote, '\0', sizeof(szRemote)), nullptr);
        ASSERT_NE(memchr(szLocal, '\0', sizeof(szLocal)), nullptr);
        EXPECT_EQ(std::string(szRemote), stCase.strRemote);
        EXPECT_EQ(std::string(szLocal), stCase.strLocal);
    }
}

// The start lines never carry the password, neither in the log file nor on stdout.
class LogParamsTest : public ::testing::Test {
protected:
    // The temporary file must exist before the log is opened on its path. The fixture, and with it
    // the file, is new for each test, and TearDown closes the log before the file object is
    // destroyed.
    void SetUp() override
    {
        ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0);
        ASSERT_GE(m_stLog.Fd(), 0);
        ASSERT_EQ(UPDATE_LogOpen(m_stLog.Path().c_str()), 0);
    }
    void TearDown() override { UPDATE_LogClose(); }
    std::string LogText()
    {
        // The log is a buffered stream while Read looks at the file, so lines still in the buffer
        // would be missing without the flush.
        fflush(UPDATE_LogStream());
        return m_stLog.Read();
    }
    TempFile m_stLog;
};

// The start line masks exactly the value the parser took for -p or -password: a "-p"
// that is itself the value of another option masks nothing, a password that looks like an
// option is still masked, and so is every password given.
TEST_F(LogParamsTest, PasswordValueIsMaskedAndNothingElse)
{
    const struct {
        std::vector<std::string> vecArgs;
        int lParse;              // result of UPDATE_ParseArgs
        std::string strSecret;   // never in the output or the log; "" for none
        std::string strCmdLine;  // the start line after "Start update process: "
        std::string strParams;   // the second line, "" when not checked
    } astCases[] = {
        {{"-ftp", "10.0.0.1", "-u", "bob", "-p", "s3cr3tPW", "all"},
         0,
         "s3cr3tPW",
         "update -ftp 10.0.0.1 -u bob -p ****** all ",
         "TransType:1, UpdateType:195, ForceFlag:0, remote:10.0.0.1, user:bob, password:******\n"},
        {{"-ftp", "10.0.0.1", "-password", "Hunter2xyz", "-f", "uImage"},
         0,
         "Hunter2xyz",
         "update -ftp 10.0.0.1 -password ****** -f uImage ",
         "TransType:1, UpdateType:65, ForceFlag:1, remote:10.0.0.1, user:admin, password:******\n"},
        // The default password is not shown either.
        {{"-tftp", "10.0.0.9", "all"},
         0,
         UPDATE_DEFAULT_FTP_PASSWORD,
         "update -tftp 10.0.0.9 all ",
         "TransType:0, UpdateType:195, ForceFlag:0, remote:10.0.0.9, user:admin, password:******\n"},
        // A password that is also an option word is still masked.
        {{"-ftp", "10.0.0.1", "-p", "-wait", "all"},
         0,
         "-wait",
         "update -ftp 10.0.0.1 -p ****** all ",
         "TransType:1, UpdateType:195, ForceFlag:0, remote:10.0.0.1, user:admin, password:******\n"},
        // "-p" as the value of another option: the type word after it stays visible.
        {{"-local", "-p", "all"},
         0,
         "",
         "update -local -p all ",
         "TransType:3, UpdateType:195, ForceFlag:0, remote:, user:admin, password:******\n"},
        {{"-ftp", "10.0.0.1", "-u", "-p", "uImage"},
         0,
         "",
         "update -ftp 10.0.0.1 -u -p uImage ",
         "TransType:1, UpdateType:65, ForceFlag:0, remote:10.0.0.1, user:-p, password:******\n"},
        {{"-ftp", "10.0.0.1", "-u", "-password", "-p", "pw9", "all"},
         0,
         "pw9",
         "update -ftp 10.0.0.1 -u -password -p ****** all ",
         "TransType:1, UpdateType:195, ForceFlag:0, remote:10.0.0.1, user:-password, password:******\n"},
        // Every password option is masked, the last one counts.
        {{"-ftp", "10.0.0.1", "-p", "first1", "-password", "second2", "all"},
         0,
         "first1",
         "update -ftp 10.0.0.1 -p ****** -password ****** all ",
         "TransType:1, UpdateType:195, ForceFlag:0, remote:10.0.0.1, user:admin, password:******\n"},
        // A password option as the last argument takes no value: nothing to mask.
        {{"-ftp", "10.0.0.1", "all", "-p"}, -1, "", "update -ftp 10.0.0.1 all -p ", ""},
        // "-password" as the path: the argument after it is not a password.
        {{"-ftp", "10.0.0.1", "-path", "-password", "keep.bin"},
         -1,
         "",
         "update -ftp 10.0.0.1 -path -password keep.bin ",
         ""},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(Describe(stCase.vecArgs));
        // The log stays open across the table, so it is emptied before each row; the pattern below
        // must match the complete text and would fail on lines left from an earlier row.
        ASSERT_EQ(ftruncate(fileno(UPDATE_LogStream()), 0), 0);
        UpdateArgs args(stCase.vecArgs);
        UPDATE_REQUEST_S stReq = {};
        char szUnknown[UPDATE_UNKNOWN_ARGS_SIZE] = {};
        // The expected result may be -1: the start lines are logged for a rejected command line as
        // well, and masking has to hold there too.
        ASSERT_EQ(UPDATE_ParseArgs(args.Count(), args.Get(), &stReq, szUnknown), stCase.lParse);

        testing::internal::CaptureStdout();
        UPDATE_LogParams(args.Count(), args.Get(), &stReq);
        std::string strOut = testing::internal::GetCapturedStdout();
        std::string strLog = LogText();

        // Only the command line is echoed to stdout; the parameter line goes to the log alone. The
        // comparison is exact, so it also catches a word masked by mistake, such as "all" in
        // "-local -p all".
        EXPECT_EQ(strOut, "Start update process: " + stCase.strCmdLine + "\n");
        // An empty text is found at position 0 of any string, so rows without a secret must skip
        // this search.
        if (!stCase.strSecret.empty()) {
            EXPECT_EQ(strOut.find(stCase.strSecret), std::string::npos);
            EXPECT_EQ(strLog.find(stCase.strSecret), std::string::npos) << strLog;
        }

        const std::string strPrefix = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[update \d+\])";
        // Exactly two lines, each with the time and process prefix. Group 1 is the command line
        // with its trailing blank, group 2 the parameters with their newline. UpdateType is
        // printed there in decimal: 195 is 0xc3 and 65 is 0x41.
        std::regex re("^" + strPrefix + R"(Start update process: (.*)\n)" + strPrefix + R"(([^\n]*\n))" + "$");
        std::smatch m;
        // ASSERT, because the groups read below exist only after a match. They refer into strLog,
        // which therefore has to stay unchanged until they are compared.
        ASSERT_TRUE(std::regex_match(strLog, m, re)) << strLog;
        EXPECT_EQ(m[1].str(), stCase.strCmdLine);
        if (!stCase.strParams.empty()) {
            EXPECT_EQ(m[2].str(), stCase.strParams);
        }
    }
}

TEST_F(LogParamsTest, CommandLineIsCutAt511)
{
    std::vector<std::string> vecArgs = {"-local", std::string(600, 'p'), "all"};
    UpdateArgs args(vecArgs);
    UPDATE_REQUEST_S stReq = {};
    char szUnknown[UPDATE_UNKNOWN_ARGS_SIZE] = {};
    ASSERT_EQ(UPDATE_ParseArgs(args.Count(), args.Get(), &stReq, szUnknown), 0);
    testing::internal::CaptureStdout();
    UPDATE_LogParams(args.Count(), args.Get(), &stReq);
    std::string strOut = testing::internal::GetCapturedStdout();
    std::string strJoined = "update -local " + std::string(600, 'p') + " all ";
    // The limit applies to the joined words, not to the fixed text before them, and the newline is
    // still added. "update -local " takes 14 characters, so 497 of the 600 remain and "all" is not
    // shown.
    EXPECT_EQ(strOut, "Start update process: " + strJoined.substr(0, 511) + "\n");
}
