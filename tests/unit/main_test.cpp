// SPDX-License-Identifier: Apache-2.0
// The update executable run on the host. Only the information actions are run here: no
// arguments, -help, -version and -innerversion. An update request must never run on the
// host (it stops processes and rewrites flash).
#include "flash/board_profile.h"
#include "flash/flash_eraseall.h"
#include "flash/flashcp.h"
#include "frontend/info.h"
#include "frontend/update_main.h"
#include "target_program.h"
#include "usage_text.h"
#include "test_capture.h"
#include "tests/support/arg_vector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string g_strBinary = std::string(UPDATE_TEST_BINARY_DIR) + "/update";

struct RUN_RESULT_S {
    int lStatus;  // exit status, or -1 when the program did not exit normally
    std::string strOut;
};

// Runs argv (argv[0] is the program) with stdout captured and stderr discarded.
RUN_RESULT_S RunProgram(const std::vector<std::string> &vecArgv)
{
    RUN_RESULT_S stResult = {-1, ""};
    int afdPipe[2];
    if (pipe(afdPipe) != 0) {
        ADD_FAILURE() << "pipe";
        return stResult;
    }
    ArgVector stArgv(vecArgv);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(afdPipe[1], STDOUT_FILENO);
        close(afdPipe[0]);
        close(afdPipe[1]);
        if (freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(126);
        }
        execv(stArgv.Get()[0], stArgv.Get());
        _exit(127);
    }
    close(afdPipe[1]);
    char acBuf[4096];
    ssize_t lGot;
    while ((lGot = read(afdPipe[0], acBuf, sizeof(acBuf))) > 0) {
        stResult.strOut.append(acBuf, static_cast<size_t>(lGot));
    }
    close(afdPipe[0]);
    int lWait = 0;
    if (pid > 0 && waitpid(pid, &lWait, 0) == pid && WIFEXITED(lWait)) {
        stResult.lStatus = WEXITSTATUS(lWait);
    }
    return stResult;
}

// The lines of strText that follow the reader's own notice about a missing version file.
std::vector<std::string> ReportLines(const std::string &strText)
{
    std::vector<std::string> vecLines;
    std::istringstream in(strText);
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine != "open version file error") {
            vecLines.push_back(strLine);
        }
    }
    return vecLines;
}

}  // namespace

TEST(UpdateExecutable, UsageActions)
{
    const struct {
        std::vector<std::string> vecArgs;
        int lStatus;
    } astCases[] = {
        {{}, 255},
        {{"-help"}, 0},
        {{"-h"}, 0},
    };
    for (const auto &stCase : astCases) {
        std::vector<std::string> vecArgv = {g_strBinary};
        vecArgv.insert(vecArgv.end(), stCase.vecArgs.begin(), stCase.vecArgs.end());
        SCOPED_TRACE(stCase.vecArgs.empty() ? "(no arguments)" : stCase.vecArgs[0]);
        RUN_RESULT_S st = RunProgram(TargetArgv(vecArgv));
        EXPECT_EQ(st.lStatus, stCase.lStatus);
        // The build's default board, 12, has no slave boards.
        EXPECT_EQ(st.strOut, std::string(g_szUsageHead) + g_szUsageTail);
    }
}

TEST(UpdateExecutable, VersionReport)
{
    const char *apszLabels[] = {"Current version: ", "New Pub version: ", "Inerversion: ",
                                "Board type: ",      "Uboot version: ",   "Build date: "};
    // "update" as first argument enters the update applet again on the shortened vector.
    for (const std::vector<std::string> &vecArgv :
         {std::vector<std::string>{g_strBinary, "-version"}, std::vector<std::string>{g_strBinary, "-ver"},
          std::vector<std::string>{g_strBinary, "update", "-version"}}) {
        SCOPED_TRACE(vecArgv.back() + " " + std::to_string(vecArgv.size()));
        RUN_RESULT_S st = RunProgram(TargetArgv(vecArgv));
        EXPECT_EQ(st.lStatus, 0);
        std::vector<std::string> vecLines = ReportLines(st.strOut);
        ASSERT_EQ(vecLines.size(), 6u) << st.strOut;
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(vecLines[i].rfind(apszLabels[i], 0), 0u) << vecLines[i];
        }
    }

    for (const char *pszOpt : {"-innerversion", "-i"}) {
        SCOPED_TRACE(pszOpt);
        RUN_RESULT_S st = RunProgram(TargetArgv({g_strBinary, pszOpt}));
        EXPECT_EQ(st.lStatus, 0);
        std::vector<std::string> vecLines = ReportLines(st.strOut);
        ASSERT_EQ(vecLines.size(), 1u) << st.strOut;
        EXPECT_EQ(vecLines[0].rfind("Inerversion: ", 0), 0u);
    }
}

// The information actions never open the log file: traced with strace where the host
// allows tracing.
TEST(UpdateExecutable, InformationActionsLeaveTheLogAlone)
{
    if (system("strace -o /dev/null /bin/true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace cannot trace on this host";
    }
    TempFile stTrace;
    ASSERT_GE(stTrace.Fd(), 0);
    // LeakSanitizer cannot run in a traced process (sanitizer build): the traced runs go
    // without it, the untraced runs of the other tests still check for leaks.
    const char *pszAsan = getenv("ASAN_OPTIONS");
    const std::string strAsanSaved = pszAsan != nullptr ? pszAsan : "";
    setenv("ASAN_OPTIONS", (strAsanSaved.empty() ? "detect_leaks=0" : strAsanSaved + ":detect_leaks=0").c_str(), 1);
    for (const char *pszOpt : {"-version", "-innerversion", "-help"}) {
        SCOPED_TRACE(pszOpt);
        // Under an emulator the trace holds its own opens too, and the program's opens
        // as the emulator makes them for it.
        std::vector<std::string> vecArgv = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat,creat", "-o",
                                            stTrace.Path()};
        for (const std::string &strWord : TargetArgv({g_strBinary, pszOpt})) {
            vecArgv.push_back(strWord);
        }
        RUN_RESULT_S st = RunProgram(vecArgv);
        EXPECT_EQ(st.lStatus, 0);
        std::string strTrace = stTrace.Read();
        EXPECT_NE(strTrace.find("open"), std::string::npos) << "trace is empty";
        EXPECT_EQ(strTrace.find("update.log"), std::string::npos) << strTrace;
    }
    if (pszAsan != nullptr) {
        setenv("ASAN_OPTIONS", strAsanSaved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

TEST(UpdateMain, AppletTable)
{
    ASSERT_EQ(UPDATE_APPLET_NUM, 3u);
    EXPECT_STREQ(g_astApplets[0].pszName, "update");
    EXPECT_EQ(g_astApplets[0].pfnMain, &UPDATE_Main);
    EXPECT_STREQ(g_astApplets[1].pszName, "flashcp");
    EXPECT_EQ(g_astApplets[1].pfnMain, &FLASH_FlashcpMain);
    EXPECT_STREQ(g_astApplets[2].pszName, "flash_eraseall");
    EXPECT_EQ(g_astApplets[2].pfnMain, &FLASH_FlashEraseallMain);
}
