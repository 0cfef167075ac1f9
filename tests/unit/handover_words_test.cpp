// SPDX-License-Identifier: Apache-2.0
// The words a hand-over gives the package's updater, read back by the request parser
// from the launch line as the shell splits it: the request keeps its meaning there, and
// forwarded arguments that the parser knows are refused before anything is fetched.
#include "base/update_log.h"
#include "flash/board_profile.h"
#include "flash/image_kind.h"
#include "frontend/handover.h"
#include "frontend/request.h"
#include "private_tmp.h"
#include "procedures/update_comm.h"
#include "test_capture.h"
#include "tests/support/arg_vector.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The arguments the package's updater gets from a launch: its vector after
// "/tmp/busybox". The log line shows the same words, the values quoted.
std::vector<std::string> LaunchArgs(const char *pszDir, const char *pszPara)
{
    std::vector<std::string> vecArgv;
    std::string strLine;
    EXPECT_EQ(UPDATE_BuildLaunchArgv(pszDir, pszPara, &vecArgv, &strLine), 0);
    if (vecArgv.empty() || vecArgv[0] != "/tmp/busybox") {
        ADD_FAILURE() << "not /tmp/busybox: " << strLine;
        return {};
    }
    EXPECT_EQ(strLine.compare(0, 27, "/tmp/busybox update -local "), 0) << strLine;
    return std::vector<std::string>(vecArgv.begin() + 1, vecArgv.end());
}

// The request parser on an argument vector (the program name first): its result, the
// request and the unrecognised arguments.
struct PARSED_S {
    int lParse;
    UPDATE_REQUEST_S stReq;
    std::string strUnknown;
};

PARSED_S Parse(std::vector<std::string> vecArgs)
{
    ArgVector stArgv(std::move(vecArgs));
    PARSED_S stParsed = {};
    char szUnknown[UPDATE_UNKNOWN_ARGS_SIZE] = {};
    stParsed.lParse = UPDATE_ParseArgs(stArgv.Count(), stArgv.Get(), &stParsed.stReq, szUnknown);
    stParsed.strUnknown = szUnknown;
    return stParsed;
}

// What the package's updater makes of its launch.
PARSED_S ParseLaunch(const char *pszDir, const char *pszPara)
{
    std::vector<std::string> vecArgs = LaunchArgs(pszDir, pszPara);
    EXPECT_FALSE(vecArgs.empty());
    if (vecArgs.empty()) {
        return {};
    }
    EXPECT_EQ(vecArgs[0], "update") << "the applet";
    EXPECT_EQ(vecArgs.back(), "-loop") << "the last word";
    return Parse(vecArgs);
}

class HandOverWords : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0); }
};

TEST_F(HandOverWords, TheLaunchLineGivesThePackagesUpdaterTheSameRequest)
{
    const uint16_t usAll = static_cast<uint16_t>(UPDATE_BoardAllBits(*g_pstBoardProfile));
    const struct {
        const char *pszWhat;
        uint16_t UpdateType;  // the first process's, with the hand-over bit
        uint16_t ForceFlag;
        uint16_t RebootFlag;
        uint16_t CheckFlag;
        const char *pszDir;
        const char *pszForwarded;
        uint16_t usChildType;  // the bits the package's updater reads back
    } astCases[] = {
        {"uImage, an unknown option", UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE, 0, 1, 0, "/mnt/usb/", "-web ",
         UPDATE_TYPE_KERNEL},
        {"program, forced, wait", UPDATE_TYPE_PROGRAM | UPDATE_TYPE_UPDATE, 1, 0, 0, "/tmp/", "", UPDATE_TYPE_PROGRAM},
        {"the whole all set", UPDATE_TYPE_ALL | UPDATE_TYPE_UPDATE, 0, 1, 0, "/tmp/", "", usAll},
        {"all as the parser gives it for the board", static_cast<uint16_t>(usAll | UPDATE_TYPE_UPDATE), 0, 1, 0,
         "/mnt/usb/", "-web ", usAll},
        {"check mode stays check mode", UPDATE_TYPE_UBOOT | UPDATE_TYPE_UPDATE, 0, 1, 1, "/tmp/", "-web ",
         UPDATE_TYPE_UBOOT},
        {"a directory of blanks, quotes and $(...)", UPDATE_TYPE_CONFIG | UPDATE_TYPE_UPDATE, 0, 0, 0,
         "/tmp/a b'c\"$(x)`y`;z/", "-a -b ", UPDATE_TYPE_CONFIG},
        {"forwarded words with quotes", UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE, 0, 1, 0, "./", "-x'q\" $(id) ",
         UPDATE_TYPE_KERNEL},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        UPDATE_REQUEST_S stReq = {};
        stReq.UpdateType = stCase.UpdateType;
        stReq.ForceFlag = stCase.ForceFlag;
        stReq.RebootFlag = stCase.RebootFlag;
        stReq.CheckFlag = stCase.CheckFlag;
        char szPara[UPDATE_PARA_SIZE] = {};
        UPDATE_EncodePara(&stReq, stCase.pszForwarded, szPara);
        PARSED_S stChild = ParseLaunch(stCase.pszDir, szPara);
        const UPDATE_REQUEST_S &stGot = stChild.stReq;
        EXPECT_EQ(stGot.UpdateType, stCase.usChildType) << "no hand-over bit: -loop was read";
        EXPECT_EQ(stGot.TransType, UPDATE_TRANS_LOCAL);
        EXPECT_EQ(stGot.PathFlag, 1);
        EXPECT_STREQ(stGot.LocalPath, stCase.pszDir);
        EXPECT_EQ(stGot.ForceFlag, stCase.ForceFlag);
        EXPECT_EQ(stGot.RebootFlag, stCase.RebootFlag);
        EXPECT_EQ(stGot.CheckFlag, stCase.CheckFlag);
        EXPECT_EQ(stGot.DebugFlag, 0);
        EXPECT_EQ(stGot.InfoType, UPDATE_INFO_USAGE);
        EXPECT_EQ(stChild.strUnknown, stCase.pszForwarded) << "forwarded words stay unrecognised";
        EXPECT_EQ(stChild.lParse, stCase.pszForwarded[0] != '\0' ? -1 : 0);
    }
}

// A user's command line through the parser: the unrecognised arguments it collects are
// either refused, naming the first word the parser knows, or forwarded; a forwarded
// launch line is read back with the first process's words intact.
TEST_F(HandOverWords, ForwardedArgumentsThatTheParserKnowsAreRefused)
{
    const struct {
        std::vector<std::string> vecArgs;  // after the program name
        const char *pszRefused;            // the word named, or null: forwarded
    } astCases[] = {
        {{"-local", "/mnt", "all", "-p"}, "-p"},                            // would take -loop as its value
        {{"-local", "/mnt", "uImage", "-u"}, "-u"},
        {{"-local", "/mnt", "uImage", "-tftp 192.168.1.10"}, "-tftp"},      // another source
        {{"-local", "/mnt", "uImage", "-x -local\t/etc"}, "-local"},        // another directory
        {{"-local", "/mnt", "uImage", "-x -P /etc"}, "-P"},
        {{"-local", "/mnt", "uImage", "-x program"}, "program"},            // another type
        {{"-local", "/mnt", "uImage", "-x -r"}, "-r"},                      // the -w undone
        {{"-local", "/mnt", "uImage", "-x -f"}, "-f"},
        {{"-local", "/mnt", "uImage", "-x -help"}, "-help"},                // no update at all
        {{"-local", "/mnt", "uImage", "-x -d"}, "-d"},
        {{"-local", "/mnt", "uImage", "-x -loop"}, "-loop"},
        {{"-local", "/mnt", "uImage", "-web"}, nullptr},
        {{"-local", "/mnt", "uImage", "-web", "-fix"}, nullptr},
        {{"-local", "/mnt", "uImage", "-w", "-x"}, nullptr},
        {{"-local", "/mnt", "uImage", "--p", "-pp"}, nullptr},
    };
    for (const auto &stCase : astCases) {
        std::string strTrace;
        for (const std::string &str : stCase.vecArgs) {
            strTrace += "[" + str + "]";
        }
        SCOPED_TRACE(strTrace);
        std::vector<std::string> vecArgs = {"update"};
        vecArgs.insert(vecArgs.end(), stCase.vecArgs.begin(), stCase.vecArgs.end());
        PARSED_S stUser = Parse(vecArgs);
        ASSERT_EQ(stUser.lParse, -1);
        const UPDATE_REQUEST_S &stReq = stUser.stReq;
        const char *szUnknown = stUser.strUnknown.c_str();

        StdoutCapture stOut;
        int lRet = UPDATE_CheckForwardedArgs(szUnknown);
        std::string strOut = stOut.Stop();
        if (stCase.pszRefused != nullptr) {
            EXPECT_EQ(lRet, -1);
            EXPECT_EQ(strOut, std::string("argument ") + stCase.pszRefused +
                                  " is an option of update: it cannot be passed on to the package's updater\n");
            continue;
        }
        EXPECT_EQ(lRet, 0);
        EXPECT_EQ(strOut, "");
        char szPara[UPDATE_PARA_SIZE] = {};
        UPDATE_EncodePara(&stReq, szUnknown, szPara);
        PARSED_S stChild = ParseLaunch("/mnt/", szPara);
        EXPECT_EQ(stChild.stReq.UpdateType, UPDATE_TYPE_KERNEL);
        EXPECT_STREQ(stChild.stReq.LocalPath, "/mnt/");
        EXPECT_EQ(stChild.stReq.TransType, UPDATE_TRANS_LOCAL);
        EXPECT_EQ(stChild.stReq.RebootFlag, stReq.RebootFlag);
        EXPECT_EQ(stChild.strUnknown, szUnknown);
    }
}

// The refusals come before the package is fetched: nothing is read or reported, and the
// refusal reaches the run's log.
TEST(HandOverArgs, RefusalsStopBeforeTheFetch)
{
    std::string strFailure;
    if (!MakePrivateDir("/var/log", &strFailure)) {
        GTEST_SKIP() << "no private /tmp and /var/log: " << strFailure;
    }
    ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0);
    const uint16_t usAll = static_cast<uint16_t>(UPDATE_BoardAllBits(*g_pstBoardProfile));
    const struct {
        const char *pszWhat;
        uint16_t UpdateType;
        const char *pszForwarded;
        const char *pszRefusal;  // null: not refused, the fetch fails
    } astCases[] = {
        {"a forwarded option", UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE, "-p ",
         "argument -p is an option of update: it cannot be passed on to the package's updater\n"},
        {"a re-launched run", UPDATE_TYPE_KERNEL, "-web ",
         "arguments -web not recognised: a re-launched run (-loop) hands nothing over\n"},
        {"the board's all set from a re-launched run", usAll, "-web ",
         "arguments -web not recognised: a re-launched run (-loop) hands nothing over\n"},
        {"two kinds no single word carries", UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM | UPDATE_TYPE_UPDATE, "-web ",
         "update types 0x3 cannot be handed to the package's updater: give all or a single type\n"},
        {"no type at all", UPDATE_TYPE_UPDATE, "-web ",
         "update types 0x0 cannot be handed to the package's updater: give all or a single type\n"},
        {"one kind", UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE, "-web ", nullptr},
        {"the board's all set", static_cast<uint16_t>(usAll | UPDATE_TYPE_UPDATE), "-web ", nullptr},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        unlink("/tmp/update_rate.log");
        unlink("/var/log/update.log");
        UPDATE_REQUEST_S stReq = {};
        stReq.UpdateType = stCase.UpdateType;
        stReq.TransType = UPDATE_TRANS_LOCAL;
        stReq.PathFlag = 1;
        snprintf(stReq.LocalPath, sizeof(stReq.LocalPath), "%s", "/tmp/no such directory");
        StdoutCapture stOut;
        int lRet = UPDATE_HandOverArgs(&stReq, stCase.pszForwarded);
        std::string strOut = stOut.Stop();
        std::string strLog = ReadText("/var/log/update.log");
        EXPECT_NE(lRet, 0);
        if (stCase.pszRefusal != nullptr) {
            EXPECT_EQ(lRet, -1);
            EXPECT_EQ(strOut, stCase.pszRefusal);
            EXPECT_NE(strLog.find(stCase.pszRefusal), std::string::npos) << strLog;
            EXPECT_NE(access("/tmp/update_rate.log", F_OK), 0) << "nothing fetched, nothing reported";
        } else {
            EXPECT_NE(strOut.find("Get File failed."), std::string::npos) << strOut;
            EXPECT_NE(strLog.find("Get File failed."), std::string::npos) << strLog;
            EXPECT_EQ(access("/tmp/update_rate.log", F_OK), 0) << "a failed fetch is reported";
        }
    }
}

}  // namespace
