// SPDX-License-Identifier: Apache-2.0
#include "base/func_exec.h"
#include "base/machine.h"

#include "base/update_log.h"
#include "pkg_test_util.h"
#include "support/log_capture.h"
#include "test_capture.h"
#include "tests/support/arg_vector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <regex>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

namespace {
// Log stream on a temporary file plus a capture of stdout for one test.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(UPDATE_LogOpen(m_log.Path().c_str()), 0); }
    void TearDown() override { UPDATE_LogClose(); }

    // The log with the "date time[source line]" prefixes taken out.
    std::string LogMessages() const
    {
        return ::LogMessages(m_log.Read());
    }

    TempFile m_log;
};

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

bool SameAction(const struct sigaction &a, const struct sigaction &b)
{
    return a.sa_handler == b.sa_handler;
}

volatile sig_atomic_t g_lSigints = 0;
void CountSigint(int)
{
    g_lSigints = g_lSigints + 1;
}
}

// ---- FUNC_System ---------------------------------------------------------------------

struct SystemCase {
    const char *pszName;
    const char *pszCmd;
    int lExpected;
    const char *pszOutput;  // everything that reaches stdout
};

void PrintTo(const SystemCase &c, std::ostream *pOut)
{
    *pOut << c.pszName;
}

class SystemStatus : public RunnerTest, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(SystemStatus, ReturnsExitStatusOrSignal)
{
    const SystemCase &c = GetParam();
    StdoutCapture capture;
    int lRet = FUNC_System(c.pszCmd);
    EXPECT_EQ(capture.Stop(), c.pszOutput);
    EXPECT_EQ(lRet, c.lExpected);
    EXPECT_EQ(LogMessages(), c.pszOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, SystemStatus,
    ::testing::Values(
        SystemCase{"Success", "true", 0, ""},
        SystemCase{"ExitThree", "exit 3", 3, ""},
        SystemCase{"ExitHigh", "exit 255", 255, ""},
        SystemCase{"UnknownCommand", "no-such-command-here 2>/dev/null", 127, ""},
        SystemCase{"KilledBySignal9", "kill -9 $$", 9,
                   "system: Abnormal signal termination, exit status: 9 cmd: kill -9 $$\n"},
        // The shell gets SIGINT back at its default action, so it dies of it.
        SystemCase{"ChildHasDefaultSigint", "kill -INT $$; exit 0", 2,
                   "system: Abnormal signal termination, exit status: 2 cmd: kill -INT $$; exit 0\n"}),
    [](const ::testing::TestParamInfo<SystemCase> &info) { return std::string(info.param.pszName); });

TEST_F(RunnerTest, SystemNullCommand)
{
    StdoutCapture capture;
    EXPECT_EQ(FUNC_System(nullptr), -1);
    EXPECT_EQ(capture.Stop(), "");
    EXPECT_EQ(m_log.Read(), "");
}

// While the shell runs the caller ignores SIGINT and SIGQUIT; afterwards its handlers
// and mask are exactly as before, also when the shell died of a signal.
TEST_F(RunnerTest, SystemIgnoresInterruptAndRestoresSignalState)
{
    struct sigaction stCount = {};
    stCount.sa_handler = CountSigint;
    sigemptyset(&stCount.sa_mask);
    struct sigaction stOldInt, stOldQuit;
    ASSERT_EQ(sigaction(SIGINT, &stCount, &stOldInt), 0);
    struct sigaction stQuit = {};
    stQuit.sa_handler = SIG_DFL;
    sigemptyset(&stQuit.sa_mask);
    ASSERT_EQ(sigaction(SIGQUIT, &stQuit, &stOldQuit), 0);
    sigset_t stUsr, stMaskBefore;
    sigemptyset(&stUsr);
    sigaddset(&stUsr, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &stUsr, &stMaskBefore), 0);
    sigset_t stExpected;
    sigprocmask(SIG_BLOCK, nullptr, &stExpected);

    StdoutCapture capture;
    g_lSigints = 0;
    // A SIGINT or SIGQUIT sent to the caller while the command runs is ignored.
    EXPECT_EQ(FUNC_System("kill -INT $PPID; kill -QUIT $PPID; exit 4"), 4);
    EXPECT_EQ(g_lSigints, 0);
    EXPECT_EQ(FUNC_System("kill -9 $$"), 9);
    capture.Stop();

    struct sigaction stNowInt, stNowQuit;
    sigaction(SIGINT, nullptr, &stNowInt);
    sigaction(SIGQUIT, nullptr, &stNowQuit);
    EXPECT_TRUE(SameAction(stNowInt, stCount));
    EXPECT_TRUE(SameAction(stNowQuit, stQuit));
    sigset_t stNow;
    sigprocmask(SIG_BLOCK, nullptr, &stNow);
    for (int lSig = 1; lSig < NSIG; ++lSig) {
        EXPECT_EQ(sigismember(&stNow, lSig), sigismember(&stExpected, lSig)) << "signal " << lSig;
    }
    // The handler itself still works after the call.
    raise(SIGINT);
    EXPECT_EQ(g_lSigints, 1);

    sigaction(SIGINT, &stOldInt, nullptr);
    sigaction(SIGQUIT, &stOldQuit, nullptr);
    sigprocmask(SIG_SETMASK, &stMaskBefore, nullptr);
}

// ---- FUNC_ExecArgv -------------------------------------------------------------------

TEST_F(RunnerTest, ExecArgvStatuses)
{
    struct Case {
        std::initializer_list<std::string> argv;
        int lExpected;
        const char *pszOutput;
    };
    const Case cases[] = {
        {{"/bin/true"}, 0, ""},
        {{"/bin/false"}, 1, ""},
        {{"/bin/sh", "-c", "exit 7"}, 7, ""},
        {{"/bin/sh", "-c", "exit 200"}, 200, ""},
        {{"/bin/sh", "-c", "printf '%s|' \"$0\" \"$@\"", "zero", "a b", ""}, 0, "zero|a b||"},
        // No search of PATH: a bare name is not found.
        {{"true"}, 1, "Failed to exe cmd No such file or directory\n"},
        {{"/nonexistent/program"}, 1, "Failed to exe cmd No such file or directory\n"},
        {{"/"}, 1, "Failed to exe cmd Permission denied\n"},
    };
    for (const Case &c : cases) {
        ArgVector argv(c.argv);
        TempFile out;
        StdoutCapture capture;
        int lRet = FUNC_ExecArgv(argv.Get());
        std::string strOut = capture.Stop();
        EXPECT_EQ(lRet, c.lExpected) << *c.argv.begin();
        EXPECT_EQ(strOut, c.pszOutput) << *c.argv.begin();
    }
    EXPECT_EQ(LogMessages(), "Failed to exe cmd No such file or directory\n"
                             "Failed to exe cmd No such file or directory\n"
                             "Failed to exe cmd Permission denied\n");
}

TEST_F(RunnerTest, ExecArgvKilledBySignal)
{
    ArgVector argv({"/bin/sh", "-c", "kill -9 $$"});
    StdoutCapture capture;
    EXPECT_EQ(FUNC_ExecArgv(argv.Get()), -1);
    std::string strOut = capture.Stop();
    EXPECT_TRUE(std::regex_match(strOut, std::regex(R"(^\d+ killed by signal 9\n$)"))) << strOut;
    EXPECT_EQ(LogMessages(), strOut);
}

// The failing child writes its message itself. It must not disturb the parent's stdio:
// what the parent had buffered comes first and only once, and the parent logs on as
// before.
TEST_F(RunnerTest, ExecFailureKeepsParentStdioIntact)
{
    StdoutCapture capture;
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    fputs("pending ", stdout);  // buffered, not yet written
    ArgVector argv({"/no/such/program"});
    EXPECT_EQ(FUNC_ExecArgv(argv.Get()), 1);
    UPDATE_Log("after\n");
    std::string strOut = capture.Stop();
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    EXPECT_EQ(strOut, "pending Failed to exe cmd No such file or directory\nafter\n");
    std::string strLog = m_log.Read();
    EXPECT_TRUE(std::regex_match(strLog, std::regex(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\[update \d+\])"
                                                    R"(Failed to exe cmd No such file or directory\n)"
                                                    R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\[update \d+\]after\n$)")))
        << strLog;
}

// A program that is stopped and continued and then exits 0 returns 0; the stop and the
// continuation are each reported once. The script tells its pid, stops itself, and after
// the continuation waits until the test lets it go, so that the runner sees each event
// before the exit.
TEST_F(RunnerTest, ExecArgvWaitsThroughStopAndContinue)
{
    int afdPid[2];
    int afdGo[2];
    ASSERT_EQ(pipe2(afdPid, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(afdGo, O_CLOEXEC), 0);
    // The child keeps the write end of the pid pipe and the read end of the go pipe.
    fcntl(afdPid[1], F_SETFD, 0);
    fcntl(afdGo[0], F_SETFD, 0);
    std::string strScript = "echo $$ >/dev/fd/" + std::to_string(afdPid[1]) + "; kill -STOP $$; read go </dev/fd/" +
                            std::to_string(afdGo[0]) + "; exit 0";
    ArgVector argv({"/bin/sh", "-c", strScript});

    StdoutCapture capture;
    auto waitFor = [&capture](const std::string &strText) {
        for (int i = 0; i < 2000; ++i) {
            if (capture.Text().find(strText) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    pid_t lChild = -1;
    bool bSawStop = false;
    bool bSawContinue = false;
    std::thread helper([&] {
        char szPid[32] = {};
        ssize_t lGot = read(afdPid[0], szPid, sizeof(szPid) - 1);
        if (lGot <= 0) {
            return;
        }
        lChild = static_cast<pid_t>(atoi(szPid));
        bSawStop = waitFor(std::to_string(lChild) + " stopped by signal " + std::to_string(SIGSTOP) + "\n");
        kill(lChild, SIGCONT);
        bSawContinue = waitFor(std::to_string(lChild) + " continued by signal\n");
        if (!bSawContinue) {
            kill(lChild, SIGKILL);
        }
        (void)!write(afdGo[1], "go\n", 3);
    });
    int lRet = FUNC_ExecArgv(argv.Get());
    helper.join();
    std::string strOut = capture.Stop();
    for (int fd : {afdPid[0], afdPid[1], afdGo[0], afdGo[1]}) {
        close(fd);
    }

    EXPECT_TRUE(bSawStop);
    EXPECT_TRUE(bSawContinue);
    EXPECT_EQ(lRet, 0);
    std::string strPid = std::to_string(lChild);
    EXPECT_EQ(strOut, strPid + " stopped by signal 19\n" + strPid + " continued by signal\n");
    EXPECT_EQ(LogMessages(), strOut);
}

// ---- FUNC_RunArgv ---------------------------------------------------------------------

// A program that ran and exited 1 is not one that never started: the exec error comes
// apart from the status. A file the kernel cannot load is never read by a shell.
TEST_F(RunnerTest, RunArgvTellsAFailedExecFromAnExitStatus)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string strMarker = dir / "ran";
    // A script without "#!": the kernel refuses it, a shell would run it.
    const std::string strScript = dir / "script";
    ASSERT_TRUE(WriteFile(strScript, ": > " + strMarker + "\n"));
    ASSERT_EQ(chmod(strScript.c_str(), 0755), 0);
    const std::string strPlain = dir / "plain";  // not executable
    ASSERT_TRUE(WriteFile(strPlain, std::string("data")));
    ASSERT_EQ(chmod(strPlain.c_str(), 0644), 0);
    // (ELF files the kernel refuses are the device scenario updater_exec's: under
    // qemu-user the kernel that answers is the host's, not the board's.)
    struct Case {
        std::vector<std::string> argv;
        int lStatus;
        int lExecErrno;
    };
    const Case cases[] = {
        {{"/bin/true"}, 0, 0},
        {{"/bin/false"}, 1, 0},
        {{"/bin/sh", "-c", "exit 200"}, 200, 0},
        {{"/nonexistent/program"}, -1, ENOENT},
        {{"/"}, -1, EACCES},
        {{strPlain}, -1, EACCES},
        {{strScript}, -1, ENOEXEC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv[0]);
        ArgVector argv(c.argv);
        StdoutCapture capture;
        FUNC_RUN_S stRun = FUNC_RunArgv(argv.Get());
        std::string strOut = capture.Stop();
        EXPECT_EQ(stRun.lStatus, c.lStatus);
        EXPECT_EQ(stRun.lExecErrno, c.lExecErrno);
        EXPECT_EQ(strOut, c.lExecErrno != 0 ? std::string("Failed to exe cmd ") + strerror(c.lExecErrno) + "\n" : "");
    }
    EXPECT_NE(access(strMarker.c_str(), F_OK), 0) << "no shell read the script";
}

// ---- FUNC_ExecCmd --------------------------------------------------------------------

struct ExecCmdCase {
    const char *pszName;
    std::string strCmd;
    int lExpected;
    std::string strMessage;        // logged and echoed by the runner
    std::string strProgramOutput = "";  // written by the program itself
};

void PrintTo(const ExecCmdCase &c, std::ostream *pOut)
{
    *pOut << c.pszName;
}

class ExecCmdLimits : public RunnerTest, public ::testing::WithParamInterface<ExecCmdCase> {};

TEST_P(ExecCmdLimits, EnforcesLimits)
{
    const ExecCmdCase &c = GetParam();
    StdoutCapture capture;
    int lRet = FUNC_ExecCmd(c.strCmd.c_str());
    EXPECT_EQ(capture.Stop(), c.strProgramOutput + c.strMessage);
    EXPECT_EQ(lRet, c.lExpected);
    EXPECT_EQ(LogMessages(), c.strMessage);
}

namespace {
// "/bin/true" followed by lWords - 1 one-letter words: lWords words in all.
std::string Words(int lWords)
{
    std::string strCmd = "/bin/true";
    for (int i = 1; i < lWords; ++i) {
        strCmd += " a";
    }
    return strCmd;
}
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, ExecCmdLimits,
    ::testing::Values(
        ExecCmdCase{"Length511", "/bin/true" + Repeat(' ', 511 - 9), 0, ""},
        ExecCmdCase{"Length512", "/bin/true" + Repeat(' ', 512 - 9), -1, "Invalid argument: cmd len 512\n"},
        ExecCmdCase{"Length600", "/bin/true" + Repeat('x', 600 - 9), -1, "Invalid argument: cmd len 600\n"},
        ExecCmdCase{"Words30", Words(30), 0, ""},
        ExecCmdCase{"Words31", Words(31), -1, "Invalid argument: arg num 30 arg len 1\n"},
        ExecCmdCase{"Word63", "/bin/true x " + Repeat('w', 63), 0, ""},
        ExecCmdCase{"Word64Third", "/bin/true x " + Repeat('w', 64) + " y", -1,
                    "Invalid argument: arg num 2 arg len 64\n"},
        ExecCmdCase{"Word64First", Repeat('/', 64), -1, "Invalid argument: arg num 0 arg len 64\n"},
        ExecCmdCase{"Empty", "", 1, "Failed to exe cmd No such file or directory\n"},
        ExecCmdCase{"OnlyBlanks", " \t  \t", 1, "Failed to exe cmd No such file or directory\n"},
        ExecCmdCase{"NoPathSearch", "true", 1, "Failed to exe cmd No such file or directory\n"},
        ExecCmdCase{"ExitStatus", "/usr/bin/test 3 -eq 4", 1, ""},
        // Runs of blanks and tabs separate words; nothing else does.
        ExecCmdCase{"Splitting", "  /usr/bin/printf\t[%s] a \t b\t\tc'd ", 0, "", "[a][b][c'd]"}),
    [](const ::testing::TestParamInfo<ExecCmdCase> &info) { return std::string(info.param.pszName); });

TEST_F(RunnerTest, ExecCmdNull)
{
    StdoutCapture capture;
    EXPECT_EQ(FUNC_ExecCmd(nullptr), -1);
    EXPECT_EQ(capture.Stop(), "");
}

// ---- FUNC_SystemBounded --------------------------------------------------------------

// A command that fills the watched file without end is stopped once it passes the
// bound, with everything it started (a child of the shell included), and waited for; one
// that stays under the bound gives its own status.
TEST_F(RunnerTest, SystemBoundedStopsTheWholeCommandPastTheBound)
{
    TempFile out;
    TempFile pid;
    const std::string strFile = out.Path();
    const uint64_t ullBound = 256 * 1024;
    const struct {
        const char *pszName;
        std::string strCmd;
        int lExpected;
    } astCases[] = {
        {"the shell's own output", "while :; do echo 0123456789abcdef; done > '" + strFile + "'",
         FUNC_STOPPED_AT_BOUND},
        {"a child of the shell", "yes > '" + strFile + "' & echo $! > '" + pid.Path() + "'; wait; exit 3",
         FUNC_STOPPED_AT_BOUND},
        {"under the bound", "head -c 1000 /dev/zero > '" + strFile + "'; exit 5", 5},
        {"no file at all", "exit 0", 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        unlink(strFile.c_str());
        StdoutCapture capture;
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_EQ(FUNC_SystemBounded(stCase.strCmd.c_str(), strFile.c_str(), ullBound), stCase.lExpected);
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(20));
        capture.Stop();
        if (stCase.lExpected == FUNC_STOPPED_AT_BOUND) {
            // Nothing writes to the file any more.
            struct stat stBefore;
            struct stat stAfter;
            ASSERT_EQ(stat(strFile.c_str(), &stBefore), 0);
            EXPECT_GT(static_cast<uint64_t>(stBefore.st_size), ullBound);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_EQ(stat(strFile.c_str(), &stAfter), 0);
            EXPECT_EQ(stAfter.st_size, stBefore.st_size);
        }
    }
    // The child was killed with the shell: it is gone (not merely orphaned).
    const std::string strPid = pid.Read();
    ASSERT_FALSE(strPid.empty());
    const pid_t lChild = static_cast<pid_t>(std::stol(strPid));
    // Gone, or a zombie until whoever inherited it reaps it.
    auto fnRuns = [lChild] {
        std::string strStat;
        FILE *pst = fopen(("/proc/" + std::to_string(lChild) + "/stat").c_str(), "r");
        if (pst == nullptr) {
            return false;
        }
        char acBuf[512] = {};
        size_t ulGot = fread(acBuf, 1, sizeof(acBuf) - 1, pst);
        fclose(pst);
        strStat.assign(acBuf, ulGot);
        size_t ulClose = strStat.rfind(')');
        return ulClose != std::string::npos && ulClose + 2 < strStat.size() && strStat[ulClose + 2] != 'Z';
    };
    for (int i = 0; i < 100 && fnRuns(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(fnRuns()) << "the shell's child still runs";
    // Without a file to watch it is FUNC_System.
    EXPECT_EQ(FUNC_SystemBounded("exit 7", nullptr, 0), 7);
}

namespace {

// The program's own path, read through the real machine: a buffer one byte longer than
// the path holds it with its end; one no longer than the path is refused (ENAMETOOLONG),
// never filled without an end.
TEST(SelfPath, BoundOfTheBuffer)
{
    char szOwn[4096] = {};
    ssize_t lLen = readlink("/proc/self/exe", szOwn, sizeof(szOwn) - 1);
    ASSERT_GT(lLen, 0);
    const size_t ulLen = static_cast<size_t>(lLen);
    std::vector<char> vecBuf(ulLen + 2, 'x');
    ASSERT_EQ(MACHINE_SelfPath(vecBuf.data(), ulLen + 1), 0);
    EXPECT_EQ(std::string(vecBuf.data()), std::string(szOwn, ulLen));
    EXPECT_EQ(vecBuf[ulLen + 1], 'x') << "nothing written past the buffer";
    std::fill(vecBuf.begin(), vecBuf.end(), 'x');
    errno = 0;
    EXPECT_EQ(MACHINE_SelfPath(vecBuf.data(), ulLen), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(vecBuf[ulLen], 'x') << "nothing written past the buffer";
}

}  // namespace

namespace {

// The program FUNC_RunArgv starts (the package's updater, which writes the flash) is
// stopped with the flash tools: FUNC_StopTools ends it and waits for it, and from then on
// nothing more is started, neither by FUNC_RunArgv nor by the polled runner.
TEST(StopTools, EndTheRunningProgramAndStartNothingMore)
{
    ArgVector stSleep({"/bin/sh", "-c", "exec sleep 30"});
    FUNC_RUN_S stRun = {0, 0};
    const auto tStart = std::chrono::steady_clock::now();
    std::thread thRun([&] { stRun = FUNC_RunArgv(stSleep.Get()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    StdoutCapture capture;
    FUNC_StopTools();
    thRun.join();
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(10)) << "the program was not ended";
    EXPECT_EQ(stRun.lStatus, -1);
    EXPECT_EQ(stRun.lExecErrno, 0);

    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string strMark = dir / "ran";
    ArgVector stTouch({"/usr/bin/touch", strMark});
    const FUNC_RUN_S stAfter = FUNC_RunArgv(stTouch.Get());
    EXPECT_EQ(stAfter.lStatus, -1);
    EXPECT_EQ(FUNC_ExecArgvPolled(stTouch.Get(), 10, nullptr), -1);
    EXPECT_NE(access(strMark.c_str(), F_OK), 0) << "started after the stop";
    EXPECT_NE(capture.Stop().find("Flash tools stopped: /usr/bin/touch not started"), std::string::npos);
}

}  // namespace
