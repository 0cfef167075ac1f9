// SPDX-License-Identifier: Apache-2.0
// The supervisor's parts that a host can run: the watch loop and the reboot through the
// recording machine, the finished-steps report, the clean-up, the single-instance count
// with a pidof double, and running from memory (copy and re-execution recorded).
#include "base/device_tools.h"
#include "base/machine.h"
#include "base/update_log.h"
#include "base/update_status.h"
#include "flash/board_profile.h"
#include "flash/image_kind.h"
#include "flash/flash_progress.h"
#include "frontend/supervisor.h"
#include "private_tmp.h"
#include "procedures/update_comm.h"
#include "support/machine_record.h"
#include "test_capture.h"
#include "tests/support/test_files.h"
#include "support/update_types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int CountCalls(const char *pszOp)
{
    int lCount = 0;
    for (const MACHINE_CALL_S &stCall : MACHINE_RecordedCalls()) {
        lCount += stCall.strOp == pszOp;
    }
    return lCount;
}

// Runs the watch; pfnAfterSleep is called with the number of the sleep just made.
struct WATCH_RUN_S {
    int lResult;
    int lSleeps;
    std::string strOut;
    time_t ulElapsed;  // simulated seconds the watch took
};

WATCH_RUN_S RunWatch(std::function<void(int)> fnAfterSleep)
{
    MACHINE_ResetRecord();
    time_t ulStart = MACHINE_Time();
    int lSleeps = 0;
    MACHINE_SetSleepHook([&](const MACHINE_CALL_S &stCall) {
        EXPECT_EQ(stCall.strOp, "sleep");
        EXPECT_EQ(stCall.strArg, "1");
        ++lSleeps;
        fnAfterSleep(lSleeps);
    });
    StdoutCapture stOut;
    int lResult = UPDATE_Watch();
    std::string strOut = stOut.Stop();
    MACHINE_SetSleepHook(nullptr);
    EXPECT_EQ(CountCalls("sleep"), lSleeps);
    return {lResult, lSleeps, strOut, MACHINE_Time() - ulStart};
}

class Watch : public testing::Test {
protected:
    void SetUp() override { UPDATE_ClearStatus(); }
};

TEST_F(Watch, EndsWithTheWorkersOutcome)
{
    const struct {
        const char *pszName;
        int lAfterSleep;                 // when the worker acts
        void (*pfnAct)();
        int lResult;
        const char *pszOutTail;          // what the watch echoes after its first line
    } astCases[] = {
        {"done flag", 3, [] { UPDATE_SetStatus(0, 0, 1); }, 0, ""},
        {"100 without done", 2, [] { UPDATE_SetStatus(0, 100, 0); }, 0, ""},
        {"failure -3", 5, [] { UPDATE_SetStatus(-3, 0, 0); }, -3, "err:-3!\n"},
        {"failure wins over done", 1, [] { UPDATE_SetStatus(0, 100, 1); UPDATE_SetStatus(-12, 0, 0); }, -12,
         "err:-12!\n"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        UPDATE_ClearStatus();
        UPDATE_SetStatus(0, 20, 0);
        WATCH_RUN_S stRun = RunWatch([&](int lSleep) {
            if (lSleep == stCase.lAfterSleep) {
                stCase.pfnAct();
            }
        });
        EXPECT_EQ(stRun.lResult, stCase.lResult);
        EXPECT_EQ(stRun.lSleeps, stCase.lAfterSleep) << "ends at the first poll after the worker acted";
        EXPECT_EQ(stRun.strOut, std::string("Begin to start watch!\n") + stCase.pszOutTail);
    }
}

TEST_F(Watch, NinetyNineIsNotTheEnd)
{
    UPDATE_SetStatus(0, 99, 0);
    WATCH_RUN_S stRun = RunWatch([](int lSleep) {
        if (lSleep == 30) {
            UPDATE_SetStatus(0, 100, 0);
        }
    });
    EXPECT_EQ(stRun.lResult, 0);
    EXPECT_EQ(stRun.lSleeps, 30);
}

// Polls are one second apart; 601 polls in a row without an increase end the watch
// with -10. The poll that sees an increase is not an idle one.
TEST_F(Watch, StallAfterMoreThan600PollsWithoutIncrease)
{
    const struct {
        const char *pszName;
        int32_t lStart;                                  // progress when the watch starts
        std::vector<std::pair<int, int32_t>> vecSteps;   // after sleep N publish progress P
        int lSleeps;                                     // sleeps until it gives up
    } astCases[] = {
        {"stuck at 40", 40, {}, 1 + 601},
        {"stuck at 0 from the start", 0, {}, 601},
        {"rise to 41 after 500 polls restarts the count", 40, {{500, 41}}, 500 + 1 + 601},
        {"rise seen at the last idle poll still counts", 40, {{601, 41}}, 601 + 1 + 601},
        {"60 then 20 is no rise", 60, {{10, 20}, {20, 40}, {30, 60}}, 1 + 601},
        {"back to the best is no rise either", 60, {{100, 20}, {400, 60}}, 1 + 601},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        UPDATE_ClearStatus();
        UPDATE_SetStatus(0, stCase.lStart, 0);
        WATCH_RUN_S stRun = RunWatch([&](int lSleep) {
            for (const auto &stStep : stCase.vecSteps) {
                if (stStep.first == lSleep) {
                    UPDATE_SetStatus(0, stStep.second, 0);
                }
            }
        });
        EXPECT_EQ(stRun.lResult, -10);
        EXPECT_EQ(stRun.lSleeps, stCase.lSleeps);
        EXPECT_EQ(stRun.ulElapsed, stCase.lSleeps) << "one second a poll";
        EXPECT_EQ(stRun.strOut, "Begin to start watch!\n");
    }
}

TEST_F(Watch, TheLastIdlePollLeavesTheWorkerOneMoreSecond)
{
    // Stuck at 40 the watch gives up after its 602nd sleep: done reported after the
    // 601st is still seen, after the 602nd it is too late.
    for (int lAct : {601, 602}) {
        SCOPED_TRACE(lAct);
        UPDATE_ClearStatus();
        UPDATE_SetStatus(0, 40, 0);
        WATCH_RUN_S stRun = RunWatch([&](int lSleep) {
            if (lSleep == lAct) {
                UPDATE_SetStatus(0, 0, 1);
            }
        });
        EXPECT_EQ(stRun.lResult, lAct == 601 ? 0 : -10);
    }
}

TEST(Reboot, ThreeSignalsSixTwoAndOneSecondsApartThenTheResetRequest)
{
    for (int lResetResult : {0, -1}) {
        SCOPED_TRACE(lResetResult == 0 ? "reset file present" : "reset file missing");
        MACHINE_ResetRecord(1000);
        MACHINE_SetResetFileResult(lResetResult);
        UPDATE_Reboot();
        std::ostringstream ossCalls;
        for (const MACHINE_CALL_S &stCall : MACHINE_RecordedCalls()) {
            ossCalls << stCall.ulAt - 1000 << " " << stCall.strOp << " " << stCall.strArg << "\n";
        }
        // The flash tools are stopped before anything else.
        EXPECT_EQ(ossCalls.str(),
                  "0 stop_tools \n"
                  "6 sleep 6\n6 sync \n6 signal_init 15\n"
                  "8 sleep 2\n8 sync \n8 signal_init 15\n"
                  "9 sleep 1\n9 sync \n9 signal_init 15\n"
                  "9 reset_file r\n");
    }
}

class ReportResult : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0); }
};

TEST_F(ReportResult, LinesForTheUpdatedKinds)
{
    ASSERT_EQ(g_pstBoardProfile->ulUpdateMask, 0xdfu) << "cases are for board 12";
    const struct {
        uint16_t UpdateType;
        const char *pszReport;
    } astCases[] = {
        {BOARD12_ALL, "update all success!\n"},  // -loop all on board 12
        {UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM, "update uImage success!\nupdate program success!\n"},
        {BOARD12_ALL_HANDOVER, ""},  // hand-over: the package's updater reports
        {UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM | UPDATE_TYPE_UPDATE, ""},
        {UPDATE_TYPE_ALL,
         "update uImage success!\nupdate program success!\nupdate activex success!\nupdate oem success!\n"},
        {UPDATE_TYPE_TVCONFIG, ""},  // TV configuration has no line
        {UPDATE_TYPE_UBOOT | UPDATE_TYPE_CONFIG | UPDATE_TYPE_LOGO | UPDATE_TYPE_ACTIVEX | UPDATE_TYPE_OEM |
             UPDATE_TYPE_SLAVE_UBOOT | UPDATE_TYPE_SLAVE_KERNEL | UPDATE_TYPE_SLAVE_PROGRAM,
         "update uboot success!\nupdate config success!\nupdate bootlogo success!\n"
         "update activex success!\nupdate oem success!\nupdate slave_uboot success!\n"
         "update slave_kernel success!\nupdate slave_program success!\n"},
        {BOARD12_ALL | UPDATE_TYPE_TVCONFIG, "update uImage success!\nupdate program success!\nupdate oem success!\n"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.UpdateType);
        UPDATE_REQUEST_S stReq = {};
        stReq.UpdateType = stCase.UpdateType;
        StdoutCapture stOut;
        UPDATE_ReportResult(&stReq);
        EXPECT_EQ(stOut.Stop(), stCase.pszReport);
    }
}

// Tests that touch the fixed /tmp paths run in a private /tmp (PrivateTmpTest).
void Write(const std::string &strPath, const std::string &strText)
{
    std::ofstream(strPath) << strText;
}

using CleanUp = PrivateTmpTest;

TEST_F(CleanUp, RemovesThePackageTheCountAndTheRateFile)
{
    MACHINE_ResetRecord();
    MACHINE_SetCommandAnswer(MACHINE_RunOnHost);  // rm in the private /tmp
    for (bool bAll : {false, true}) {
        SCOPED_TRACE(bAll ? "UPDATE_CleanTmp" : "UPDATE_CleanPackage");
        for (const char *pszFile : {"/tmp/Program.bin", "/tmp/psResult", "/tmp/update_rate.log",
                                    "/tmp/download_stat.log", "/tmp/memupdate"}) {
            Write(pszFile, "x");
        }
        bAll ? UPDATE_CleanTmp() : UPDATE_CleanPackage();
        EXPECT_FALSE(Exists("/tmp/Program.bin"));
        EXPECT_FALSE(Exists("/tmp/psResult"));
        EXPECT_EQ(Exists("/tmp/update_rate.log"), !bAll);
        EXPECT_TRUE(Exists("/tmp/download_stat.log"));
        EXPECT_TRUE(Exists("/tmp/memupdate"));
    }
}

// While the package's updater of a hand-over runs, the first process's worker waits at
// 20 and the updater's progress is the rate file it writes: a change of that file counts
// as progress, a file that stays as it is does not, and outside a hand-over the file
// counts for nothing (the watch keeps to the published values there).
using HandOverWatch = PrivateTmpTest;

TEST_F(HandOverWatch, ARateFileThatChangesIsProgressOnlyWhileTheUpdaterRuns)
{
    const struct {
        const char *pszName;
        bool bHandOver;
        std::vector<std::pair<int, const char *>> vecWrites;  // after sleep N the file holds TEXT
        int lDoneAfter;                                       // worker publishes 100 after this sleep (0: never)
        int lResult;
        int lSleeps;
    } astCases[] = {
        {"an updater writing for 1500 s completes", true,
         {{300, "60"}, {600, "65"}, {900, "70"}, {1200, "80"}, {1500, "95"}}, 1600, 0, 1600},
        {"an updater that stops writing is caught", true, {{100, "60"}}, 0, -10, 100 + 1 + 601},
        {"the same value again is no change", true, {{100, "60"}, {400, "60"}}, 0, -10, 100 + 1 + 601},
        {"a file there at the start is taken in first", true, {{0, "60"}}, 0, -10, 1 + 601},
        {"no hand-over: the file counts for nothing", false, {{100, "60"}, {300, "65"}}, 0, -10, 1 + 601},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        unlink("/tmp/update_rate.log");
        UPDATE_ClearStatus();
        UPDATE_SetStatus(0, 20, 0);
        for (const auto &stWrite : stCase.vecWrites) {
            if (stWrite.first == 0) {
                Write("/tmp/update_rate.log", stWrite.second);
            }
        }
        UPDATE_NoteHandOverRunning(stCase.bHandOver);
        WATCH_RUN_S stRun = RunWatch([&](int lSleep) {
            for (const auto &stWrite : stCase.vecWrites) {
                if (stWrite.first == lSleep) {
                    Write("/tmp/update_rate.log", stWrite.second);
                }
            }
            if (lSleep == stCase.lDoneAfter) {
                UPDATE_SetStatus(0, 100, 0);
            }
        });
        UPDATE_NoteHandOverRunning(false);
        EXPECT_EQ(stRun.lResult, stCase.lResult);
        EXPECT_EQ(stRun.lSleeps, stCase.lSleeps);
        EXPECT_EQ(stRun.ulElapsed, stCase.lSleeps) << "one second a poll, simulated";
    }
    unlink("/tmp/update_rate.log");
}

// A pidof double on the search path: it records its arguments, one a line after their
// number, and prints what /tmp/pidof_out holds.
class CountPid : public PrivateTmpTest {
protected:
    void SetUp() override
    {
        PrivateTmpTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        mkdir("/tmp/bin", 0755);
        Write("/tmp/bin/pidof",
              "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > /tmp/pidof_args\n"
              "cat /tmp/pidof_out 2>/dev/null\n");
        chmod("/tmp/bin/pidof", 0755);
        const char *pszPath = getenv("PATH");
        m_strPath = pszPath != nullptr ? pszPath : "/usr/bin:/bin";
        setenv("PATH", ("/tmp/bin:" + m_strPath).c_str(), 1);
        unlink("/tmp/pidof_args");
        MACHINE_ResetRecord();
        MACHINE_SetCommandAnswer(MACHINE_RunOnHost);  // the pidof double, cat and rm in the private /tmp
    }
    void TearDown() override
    {
        if (!m_strPath.empty()) {
            setenv("PATH", m_strPath.c_str(), 1);
        }
    }
    std::string m_strPath;
};

TEST_F(CountPid, CountsTheIdsPidofPrints)
{
    const struct {
        const char *pszOut;  // what pidof prints; null: nothing at all
        int lCount;
    } astCases[] = {
        {"812\n", 1},
        {"812 455\n", 2},
        {"812 455 12 7\n", 4},
        {nullptr, -1},  // no line: cannot tell
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszOut != nullptr ? stCase.pszOut : "(nothing)");
        unlink("/tmp/pidof_out");
        if (stCase.pszOut != nullptr) {
            Write("/tmp/pidof_out", stCase.pszOut);
        }
        EXPECT_EQ(FUNC_CountPid("update"), stCase.lCount);
        EXPECT_EQ(ReadText("/tmp/pidof_args"), "1\nupdate\n");
        if (stCase.lCount > 0) {
            EXPECT_FALSE(Exists("/tmp/psResult")) << "removed after counting";
        }
    }
    EXPECT_EQ(FUNC_CountPid(nullptr), -1);
}

// The two ways of not knowing are told apart in the log: the reader's pipe not started,
// and no line read from it.
TEST_F(CountPid, APipeNotStartedIsLoggedAsSuch)
{
    const struct {
        bool bStarts;
        const char *pszLine;
    } astCases[] = {
        {false, "FUNC_CountPid(),open pipeline err"},
        {true, "fgets psResult file failed"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszLine);
        unlink("/tmp/pidof_out");
        const bool bStarts = stCase.bStarts;
        MACHINE_SetCommandAnswer([bStarts](const MACHINE_CALL_S &stCall) {
            MACHINE_ANSWER_S stAnswer = MACHINE_RunOnHost(stCall);
            if (stCall.strOp == "command") {
                stAnswer.bStarts = bStarts;
            }
            return stAnswer;
        });
        ASSERT_EQ(UPDATE_LogOpen("/tmp/count.log"), 0);
        EXPECT_EQ(FUNC_CountPid("update"), -1);
        UPDATE_LogClose();
        const std::string strLog = ReadText("/tmp/count.log");
        unlink("/tmp/count.log");
        EXPECT_NE(strLog.find(stCase.pszLine), std::string::npos) << strLog;
        EXPECT_EQ(strLog.find(bStarts ? "open pipeline err" : "fgets psResult"), std::string::npos) << strLog;
    }
}

TEST_F(CountPid, HostileNameReachesPidofAsOneWordAndRunsNothing)
{
    Write("/tmp/pidof_out", "812\n");
    const char *apszNames[] = {
        "my update",
        "it's",
        "\"quoted\" name",
        "$(touch /tmp/pwned)",
        "`touch /tmp/pwned`",
        "x; touch /tmp/pwned",
        "x > /tmp/pwned",
        "'$(touch /tmp/pwned)'\\",
    };
    for (const char *pszName : apszNames) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(FUNC_CountPid(pszName), 1);
        EXPECT_EQ(ReadText("/tmp/pidof_args"), std::string("1\n") + pszName + "\n");
        EXPECT_FALSE(Exists("/tmp/pwned"));
    }
    // A name whose command would not fit its 256-character line is not run cut short.
    unlink("/tmp/pidof_args");
    EXPECT_EQ(FUNC_CountPid(std::string(240, 'n').c_str()), -1);
    EXPECT_FALSE(Exists("/tmp/pidof_args"));
}

using RunFromMemory = PrivateTmpTest;

std::string SelfExe()
{
    char szPath[PATH_MAX] = {};
    ssize_t lLen = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    return lLen > 0 ? std::string(szPath, static_cast<size_t>(lLen)) : std::string();
}

TEST_F(RunFromMemory, CopiesItselfToRamAndReexecutes)
{
    std::string strExe = SelfExe();
    // The private /tmp of this suite hides a test program that itself lives under /tmp
    // (under qemu-user its own path then cannot even be read).
    if (strExe.empty() || strExe.compare(0, 5, "/tmp/") == 0 || strExe.size() >= 64) {
        GTEST_SKIP() << "needs a test program outside /tmp with a path under 64 characters: " << strExe;
    }
    unlink("/tmp/memupdate");
    MACHINE_ResetRecord();
    MACHINE_SetCommandAnswer(MACHINE_RunOnHost);  // the copy into the private /tmp
    char szArg0[] = "update";
    char *apszArgv[] = {szArg0, nullptr};
    StdoutCapture stOut;
    EXPECT_EQ(UPDATE_RunFromMemory(apszArgv), -1) << "the recording machine does not replace the process";
    EXPECT_EQ(stOut.Stop(), "") << "logged only";
    EXPECT_EQ(MACHINE_RecordedLines(), (std::vector<std::string>{"self_path",
                                                                  "system cp  -f '" + strExe + "' /tmp/memupdate",
                                                                  "exec /tmp/memupdate"}));
    EXPECT_EQ(MACHINE_RecordedCalls().back().vecArgv, std::vector<std::string>{"update"});
    EXPECT_EQ(ReadText("/tmp/memupdate"), ReadText(strExe)) << "the copy is the running program";
}

// The copy in RAM and the package's updater run as they are; a path the program cannot
// hold is refused before anything runs.
TEST_F(RunFromMemory, FromRamReturnsAtOnceAndALongPathRunsNothing)
{
    const struct {
        std::string strSelf;
        int lResult;
    } astCases[] = {
        {"/tmp/memupdate", 0},
        {"/tmp/busybox", 0},
        {"/usr/sbin/" + std::string(54, 'u'), -1},  // 64 characters: no room for the end of the text
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.strSelf);
        MACHINE_ResetRecord();
        MACHINE_SetSelfPath(stCase.strSelf);
        char szArg0[] = "update";
        char *apszArgv[] = {szArg0, nullptr};
        EXPECT_EQ(UPDATE_RunFromMemory(apszArgv), stCase.lResult);
        EXPECT_EQ(MACHINE_RecordedLines(), std::vector<std::string>{"self_path"});
    }
}

TEST_F(RunFromMemory, FailedCopyIsReturnedAndNothingExecuted)
{
    std::string strExe = SelfExe();
    if (strExe.empty() || strExe.compare(0, 5, "/tmp/") == 0 || strExe.size() >= 64) {
        GTEST_SKIP() << "needs a test program outside /tmp with a path under 64 characters";
    }
    // A directory in the way of the copy.
    system("rm -rf /tmp/memupdate");
    mkdir("/tmp/memupdate", 0755);
    std::string strBase = strExe.substr(strExe.rfind('/') + 1);
    mkdir(("/tmp/memupdate/" + strBase).c_str(), 0755);
    MACHINE_ResetRecord();
    MACHINE_SetCommandAnswer(MACHINE_RunOnHost);
    char szArg0[] = "update";
    char *apszArgv[] = {szArg0, nullptr};
    int lRet = UPDATE_RunFromMemory(apszArgv);
    EXPECT_NE(lRet, 0);
    EXPECT_NE(lRet, -1) << "the copy's own status";
    EXPECT_EQ(MACHINE_RecordedLines(),
              (std::vector<std::string>{"self_path", "system cp  -f '" + strExe + "' /tmp/memupdate"}))
        << "nothing executed";
    system("rm -rf /tmp/memupdate");
}

}  // namespace

namespace {

// The whole run of a request as the supervisor makes it, already running from memory,
// with doubles of the package worker and the single-image update that finish with a
// given result: what the run returns and says, and whether it reboots the device.
std::atomic<int> g_lOutcome{0};
std::atomic<bool> g_bActed{false};

int WorkerDouble(UPDATE_REQUEST_S *)
{
    int lOutcome = g_lOutcome.load();
    UPDATE_SetStatus(lOutcome, lOutcome == 0 ? 100 : 0, lOutcome == 0 ? 1 : 0);
    g_bActed.store(true);
    return lOutcome;
}

int ImageDouble(UPDATE_REQUEST_S *)
{
    g_bActed.store(true);
    return g_lOutcome.load();
}

class Supervise : public PrivateTmpTest {
protected:
    void SetUp() override
    {
        PrivateTmpTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        std::string strFailure;
        ASSERT_TRUE(MakePrivateDir("/var/log", &strFailure)) << "the run's log stays off the host: " << strFailure;
        ASSERT_EQ(UPDATE_InitBoardProfile(&g_pstBoardProfile), 0);
    }

    // One run; strPidof is what pidof finds for the program's name.
    int Run(UPDATE_REQUEST_S stReq, int lOutcome, const std::string &strPidof, std::string *pstrOut)
    {
        MACHINE_ResetRecord();
        MACHINE_SetSelfPath(UPDATE_MEM_IMAGE);
        MACHINE_SetCommandAnswer(MACHINE_AnswerFrom({{"cat /tmp/psResult", {0, strPidof, true}}}));
        // The watch's polls wait for the worker thread, and the wait for its end lets it run.
        MACHINE_SetSleepHook([](const MACHINE_CALL_S &stCall) {
            for (int i = 0; stCall.strOp == "sleep" && !g_bActed.load() && i < 5000; ++i) {
                usleep(1000);
            }
            if (stCall.strOp == "sleep_ms") {
                usleep(1000);
            }
        });
        UPDATE_ClearStatus();
        g_lOutcome.store(lOutcome);
        g_bActed.store(false);
        m_stReq = stReq;
        char szArg0[] = "/usr/sbin/update";
        char *apszArgv[] = {szArg0, nullptr};
        StdoutCapture stOut;
        int lRet = UPDATE_Supervise(1, apszArgv, &m_stReq, WorkerDouble, ImageDouble);
        *pstrOut = stOut.Stop();
        MACHINE_SetSleepHook(nullptr);
        if (UPDATE_WorkerStarted()) {
            UPDATE_NoteWorkerStarted(false);  // the double has returned; the next run opens its own log
            UPDATE_LogClose();
        }
        return lRet;
    }

    UPDATE_REQUEST_S m_stReq = {};  // the worker may still read it after the run returns
};

TEST_F(Supervise, RebootsAfterAnUpdateAsAskedAndAfterAFailureButNeverInCheckModeOrRelaunched)
{
    // "all" as the board's parser gives it: from the command line, and with -loop (a
    // package's updater).
    const uint16_t RELAUNCHED = static_cast<uint16_t>(UPDATE_BoardAllBits(*g_pstBoardProfile));
    const uint16_t ALL = RELAUNCHED | UPDATE_TYPE_UPDATE;
    const std::vector<std::string> vecReboot = {"sync", "signal_init 15", "sync", "signal_init 15",
                                                "sync", "signal_init 15", "reset_file r"};
    const std::string strImageReboot = "system sleep 3;/tmp/reboot;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";
    const struct {
        const char *pszName;
        uint16_t usType;
        uint16_t usReboot;
        uint16_t usCheck;
        uint16_t usSingle;
        int lOutcome;
        int lResult;
        bool bReboot;
        const char *pszSays;  // a line of what the run prints
    } astCases[] = {
        {"update, reboot asked", ALL, 1, 0, 0, 0, 0, true, "Update success. System reboot now..."},
        {"update, no reboot asked", ALL, 0, 0, 0, 0, 0, false, "Begin to start watch!\n"},
        {"check mode, reboot asked", ALL, 1, 1, 0, 0, 0, false, "Begin to start watch!\n"},
        {"failed update, no reboot asked", ALL, 0, 0, 0, -3, -3, true, "Update failed. System reboot soon...\n"},
        {"failed check", ALL, 1, 1, 0, -9, -9, false, "load or update failed!err:-9\n"},
        {"relaunched, reboot asked", RELAUNCHED, 1, 0, 0, 0, 0, false, "update all success!\n"},
        {"relaunched, failed", RELAUNCHED, 1, 0, 0, -3, -3, false, "Update failed. System reboot soon...\n"},
        {"single image, reboot asked", UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE, 1, 0, 1, 0, 0, true,
         "Update success. System reboot now..."},
        {"single image failed", UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE, 0, 0, 1, -5, -5, false,
         "load or update failed!\n"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        UPDATE_REQUEST_S stReq = {};
        stReq.UpdateType = stCase.usType;
        stReq.TransType = UPDATE_TRANS_LOCAL;
        stReq.RebootFlag = stCase.usReboot;
        stReq.CheckFlag = stCase.usCheck;
        stReq.DebugFlag = stCase.usSingle;
        std::string strOut;
        EXPECT_EQ(Run(stReq, stCase.lOutcome, "4242\n", &strOut), stCase.lResult);
        EXPECT_NE(strOut.find(stCase.pszSays), std::string::npos) << strOut;
        EXPECT_EQ(MACHINE_RecordedLines({"sync", "signal_init", "reset_file"}),
                  stCase.bReboot ? vecReboot : std::vector<std::string>{})
            << strOut;
        // Only the failed single image has the shell's reboot line.
        std::vector<std::string> vecSystem = MACHINE_RecordedLines({"system"});
        bool bImageReboot = std::find(vecSystem.begin(), vecSystem.end(), strImageReboot) != vecSystem.end();
        EXPECT_EQ(bImageReboot, stCase.usSingle == 1 && stCase.lOutcome != 0);
        EXPECT_EQ(g_bActed.load(), true) << "the procedure ran";
    }
}

TEST_F(Supervise, ASecondInstanceRefusesBeforeAnythingElse)
{
    const struct {
        uint16_t usType;
        const char *pszPidof;
        bool bRuns;
    } astCases[] = {
        {UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE, "4242 4243\n", false},
        {UPDATE_TYPE_KERNEL | UPDATE_TYPE_UPDATE, "4242\n", true},
        {UPDATE_TYPE_KERNEL, "4242 4243\n", true},  // a relaunched run counts no instances
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszPidof);
        UPDATE_REQUEST_S stReq = {};
        stReq.UpdateType = stCase.usType;
        stReq.TransType = UPDATE_TRANS_LOCAL;
        std::string strOut;
        int lRet = Run(stReq, 0, stCase.pszPidof, &strOut);
        EXPECT_EQ(g_bActed.load(), stCase.bRuns);
        if (!stCase.bRuns) {
            EXPECT_EQ(lRet, -1);
            EXPECT_EQ(strOut, "Update is running, please wait.");
            EXPECT_EQ(MACHINE_RecordedLines({"self_path", "sync", "signal_init", "reset_file"}),
                      std::vector<std::string>{})
                << "neither copied to memory nor rebooted";
        } else {
            EXPECT_EQ(lRet, 0);
        }
    }
}

// Once a worker thread exists, what it uses stays: the log stream is neither closed nor
// replaced, and the process ends without exit handlers or static destructors.
TEST(WorkerOwnership, StartedWorkerRunsWithTheRequestAndPinsTheLog)
{
    TempFile stLog;
    TempFile stOther;
    ASSERT_EQ(UPDATE_LogOpen(stLog.Path().c_str()), 0);
    FILE *pstStream = UPDATE_LogStream();

    static std::atomic<UPDATE_REQUEST_S *> s_pstSeen{nullptr};
    UPDATE_REQUEST_S stReq = {};
    ASSERT_EQ(UPDATE_StartWorker([](UPDATE_REQUEST_S *pstReq) {
                  s_pstSeen.store(pstReq);
                  return 0;
              }, &stReq),
              0);
    EXPECT_TRUE(UPDATE_WorkerStarted());
    for (int i = 0; i < 2000 && s_pstSeen.load() == nullptr; ++i) {
        usleep(1000);
    }
    EXPECT_EQ(s_pstSeen.load(), &stReq);

    UPDATE_LogClose();
    EXPECT_EQ(UPDATE_LogStream(), pstStream) << "not closed under a worker";
    EXPECT_EQ(UPDATE_LogOpen(stOther.Path().c_str()), 0);
    EXPECT_EQ(UPDATE_LogStream(), pstStream) << "not replaced under a worker";

    UPDATE_NoteWorkerStarted(false);  // this test's worker has ended
    UPDATE_LogClose();
    EXPECT_EQ(UPDATE_LogStream(), nullptr);
}

TEST(WorkerOwnership, ProcessEndsWithoutExitHandlersOnceAWorkerExists)
{
    for (bool bWorker : {false, true}) {
        SCOPED_TRACE(bWorker ? "worker started" : "no worker");
        TempFile stMarker;
        TempFile stOut;
        fflush(nullptr);
        pid_t lPid = fork();
        ASSERT_GE(lPid, 0);
        if (lPid == 0) {
            static std::string s_strMarker = stMarker.Path();
            atexit([] {
                FILE *pst = fopen(s_strMarker.c_str(), "w");
                if (pst != nullptr) {
                    fputs("exit handler ran", pst);
                    fclose(pst);
                }
            });
            UPDATE_NoteWorkerStarted(bWorker);
            dup2(stOut.Fd(), STDOUT_FILENO);
            printf("buffered line");
            UPDATE_ExitProcess(-3);
        }
        int lStatus = 0;
        ASSERT_EQ(waitpid(lPid, &lStatus, 0), lPid);
        ASSERT_TRUE(WIFEXITED(lStatus));
        EXPECT_EQ(WEXITSTATUS(lStatus), 253);
        EXPECT_EQ(stMarker.Read(), bWorker ? "" : "exit handler ran");
        EXPECT_EQ(stOut.Read(), "buffered line") << "standard output flushed on both paths";
    }
}

}  // namespace

namespace {

using BlockWatch = PrivateTmpTest;

// The block progress file of a flash write: a rise of DONE within one image, or another
// image, is progress even while the progress value stands still; the same content, a
// DONE that falls back (a retry starting over) and a file that stops changing are not.
TEST_F(BlockWatch, RisingBlocksAreProgressWhileTheValueStandsStill)
{
    const struct {
        const char *pszName;
        std::vector<std::pair<int, const char *>> vecWrites;  // after sleep N the file holds TEXT
        int lDoneAfter;                                       // 100 published after this sleep (0: never)
        int lResult;
        int lSleeps;
    } astCases[] = {
        {"a write of 1800 s showing its blocks completes",
         {{0, "0 205"}, {500, "60 205"}, {1000, "120 205"}, {1500, "205 205"}, {1700, "0 30"}}, 1800, 0, 1800},
        {"blocks that stop rising are caught", {{0, "0 205"}, {100, "1 205"}}, 0, -10, 100 + 1 + 601},
        {"a retry starting over is no rise", {{0, "0 205"}, {100, "100 205"}, {400, "3 205"}, {600, "50 205"}}, 0,
         -10, 100 + 1 + 601},
        {"another image is progress", {{0, "205 205"}, {500, "0 30"}}, 0, -10, 500 + 1 + 601},
        {"a malformed file counts for nothing", {{0, "0 205"}, {100, "x 205"}, {200, "9 8"}}, 0, -10, 1 + 601},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        unlink(FLASH_PROGRESS_FILE);
        UPDATE_ClearStatus();
        UPDATE_SetStatus(0, 60, 0);
        auto WriteAt = [&](int lSleep) {
            for (const auto &stWrite : stCase.vecWrites) {
                if (stWrite.first == lSleep) {
                    Write(FLASH_PROGRESS_FILE, stWrite.second);
                }
            }
        };
        WriteAt(0);
        WATCH_RUN_S stRun = RunWatch([&](int lSleep) {
            WriteAt(lSleep);
            if (lSleep == stCase.lDoneAfter) {
                UPDATE_SetStatus(0, 100, 0);
            }
        });
        EXPECT_EQ(stRun.lResult, stCase.lResult);
        EXPECT_EQ(stRun.lSleeps, stCase.lSleeps);
    }
    unlink(FLASH_PROGRESS_FILE);
}

}  // namespace
