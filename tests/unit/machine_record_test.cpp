// SPDX-License-Identifier: Apache-2.0
// The machine seam as the host tests link it: every call through base/machine.h (and
// the runners of base/func_exec.h) is recorded in order with its arguments, sleeps move
// a simulated clock at once, and nothing reaches the host. The last part is checked from below: this program defines
// kill, sync, execv and nanosleep itself, so every call of the C library's functions made
// anywhere in the process lands here first. A signal to process 1 is refused and counted.
#include "support/machine_record.h"

#include "base/func_exec.h"
#include "base/machine.h"
#include "base/raii.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

std::atomic<int> g_lInitSignals{0};
std::atomic<int> g_lSyncs{0};
std::atomic<int> g_lExecs{0};
std::atomic<int> g_lNanosleeps{0};

void ResetHostCounts()
{
    g_lInitSignals = 0;
    g_lSyncs = 0;
    g_lExecs = 0;
    g_lNanosleeps = 0;
}

}  // namespace

// The C library's functions as this process sees them.
extern "C" int kill(pid_t pid, int sig) noexcept
{
    if (pid == 1 || pid == -1) {
        ++g_lInitSignals;
        errno = EPERM;
        return -1;
    }
    using KillFn = int (*)(pid_t, int);
    static KillFn pfnKill = reinterpret_cast<KillFn>(dlsym(RTLD_NEXT, "kill"));
    return pfnKill(pid, sig);
}

extern "C" void sync(void) noexcept
{
    ++g_lSyncs;
}

extern "C" int execv(const char *, char *const[]) noexcept
{
    ++g_lExecs;
    errno = EPERM;
    return -1;
}

extern "C" int nanosleep(const struct timespec *pstReq, struct timespec *pstRem)
{
    ++g_lNanosleeps;
    using SleepFn = int (*)(const struct timespec *, struct timespec *);
    static SleepFn pfnSleep = reinterpret_cast<SleepFn>(dlsym(RTLD_NEXT, "nanosleep"));
    return pfnSleep(pstReq, pstRem);
}

namespace {

struct EXPECTED_CALL_S {
    const char *pszOp;
    const char *pszArg;
    time_t ulAt;
};

void ExpectCalls(const std::vector<EXPECTED_CALL_S> &vecWant)
{
    std::vector<MACHINE_CALL_S> vecGot = MACHINE_RecordedCalls();
    ASSERT_EQ(vecGot.size(), vecWant.size());
    for (size_t i = 0; i < vecWant.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(vecGot[i].strOp, vecWant[i].pszOp);
        EXPECT_EQ(vecGot[i].strArg, vecWant[i].pszArg);
        EXPECT_EQ(vecGot[i].ulAt, vecWant[i].ulAt);
    }
}

class MachineRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MACHINE_ResetRecord(1000);
        ResetHostCounts();
    }
};

// A reboot's sequence through the seam: recorded in order with its arguments and the
// simulated time of each call; the 6 + 2 + 1 seconds pass at once, nothing reaches the
// host's process 1, its file systems or its process image.
TEST_F(MachineRecordTest, CallsAreRecordedInOrderAndStayOffTheHost)
{
    char szArg0[] = "/tmp/memupdate";
    char *apszArgv[] = {szArg0, nullptr};
    auto tStart = std::chrono::steady_clock::now();

    EXPECT_EQ(MACHINE_Time(), 1000);
    MACHINE_Sync();
    EXPECT_EQ(MACHINE_SignalInit(SIGTERM), 0);
    MACHINE_Sleep(6);
    EXPECT_EQ(MACHINE_WriteResetFile("r"), 0);
    MACHINE_SleepMs(1500);
    MACHINE_Sync();
    MACHINE_SleepMs(700);  // with the 500 left over: one more second
    EXPECT_EQ(MACHINE_ExecImage("/tmp/memupdate", apszArgv), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(MACHINE_Time(), 1008);

    ExpectCalls({{"sync", "", 1000},
                 {"signal_init", "15", 1000},
                 {"sleep", "6", 1006},
                 {"reset_file", "r", 1006},
                 {"sleep_ms", "1500", 1007},
                 {"sync", "", 1007},
                 {"sleep_ms", "700", 1008},
                 {"exec", "/tmp/memupdate", 1008}});
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(2));
    EXPECT_EQ(g_lInitSignals, 0);
    EXPECT_EQ(g_lSyncs, 0);
    EXPECT_EQ(g_lExecs, 0);
    EXPECT_EQ(g_lNanosleeps, 0);
}

// The interposed functions are really the ones this process calls: a direct kill of
// process 1 is caught and refused (and the host's init never sees it).
TEST_F(MachineRecordTest, TheHostGuardCatchesARealSignalToInit)
{
    EXPECT_EQ(kill(1, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(g_lInitSignals, 1);
    EXPECT_EQ(kill(getpid(), 0), 0);  // any other process goes to the C library
    struct timespec stShort = {0, 1000};
    EXPECT_EQ(nanosleep(&stShort, nullptr), 0);
    EXPECT_EQ(g_lNanosleeps, 1);
    EXPECT_TRUE(MACHINE_RecordedCalls().empty());
}

// Results a test chooses, and the reset between tests.
TEST_F(MachineRecordTest, ChosenResultsAndReset)
{
    MACHINE_SetResetFileResult(-1);
    MACHINE_SetExecErrno(EACCES);
    char *apszArgv[] = {nullptr};
    EXPECT_EQ(MACHINE_WriteResetFile("r"), -1);
    EXPECT_EQ(MACHINE_ExecImage("/tmp/busybox", apszArgv), -1);
    EXPECT_EQ(errno, EACCES);

    MACHINE_ResetRecord(50);
    EXPECT_TRUE(MACHINE_RecordedCalls().empty());
    EXPECT_EQ(MACHINE_Time(), 50);
    EXPECT_EQ(MACHINE_WriteResetFile("r"), 0);
    EXPECT_EQ(MACHINE_ExecImage("/tmp/busybox", apszArgv), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The sleep hook runs after each sleep with that call, outside the record's lock (it may
// use the seam itself), so a test can act while the code under test waits.
TEST_F(MachineRecordTest, SleepHookSeesEachSleepAndMayUseTheSeam)
{
    std::vector<std::string> vecSeen;
    MACHINE_SetSleepHook([&vecSeen](const MACHINE_CALL_S &stCall) {
        vecSeen.push_back(stCall.strOp + " " + stCall.strArg + " @" + std::to_string(MACHINE_Time()));
        if (vecSeen.size() == 1) {
            MACHINE_Sync();
        }
    });
    MACHINE_Sleep(1);
    MACHINE_SleepMs(250);
    MACHINE_Sync();
    EXPECT_EQ(vecSeen, (std::vector<std::string>{"sleep 1 @1001", "sleep_ms 250 @1001"}));
    ExpectCalls({{"sleep", "1", 1001}, {"sync", "", 1001}, {"sleep_ms", "250", 1001}, {"sync", "", 1001}});
}

// The watch loop and the worker sleep in two threads at once: every call is recorded and
// the clock holds the sum.
TEST_F(MachineRecordTest, CallsFromTwoThreadsAreAllRecorded)
{
    auto fnSleeper = [] {
        for (int i = 0; i < 300; ++i) {
            MACHINE_Sleep(1);
        }
    };
    std::thread t1(fnSleeper);
    std::thread t2(fnSleeper);
    t1.join();
    t2.join();
    EXPECT_EQ(MACHINE_RecordedCalls().size(), 600u);
    EXPECT_EQ(MACHINE_Time(), 1600);
    EXPECT_EQ(g_lNanosleeps, 0);
}

}  // namespace

namespace {

// Programs and board files through the recording machine: every call noted in order
// with its words, nothing started, each answered as the test chose (a table, or by
// default success and no output), board files from fixtures.
TEST_F(MachineRecordTest, ProgramsAndBoardFilesAreAnsweredNotRun)
{
    MACHINE_SetCommandAnswer(MACHINE_AnswerFrom({{"killall daemon core", {3, "", true}},
                                                 {"cat /proc/cmdline", {0, "root=/dev/mtdblock2 jffs2\nx\n", true}},
                                                 {"cat /proc/board_type", {0, "", false}}}));
    MACHINE_SetBoardFile("/proc/mtd", "dev:    size   erasesize  name\nmtd0: 00100000 00010000 \"boot\"\n");
    MACHINE_SetBoardFileMissing("/proc/mounts");

    EXPECT_EQ(FUNC_System("killall daemon core"), 3);
    EXPECT_EQ(FUNC_System("mount --bind /var/cmdtmp/busybox /bin/busybox"), 0);
    EXPECT_EQ(FUNC_ExecCmd("/tmp/busybox  flash_eraseall\t/dev/mtd3"), 0);
    {
        UniquePipe pstPipe(MACHINE_OpenCommand("cat /proc/cmdline"));
        ASSERT_TRUE(pstPipe);
        char szLine[64];
        ASSERT_NE(fgets(szLine, sizeof(szLine), pstPipe.get()), nullptr);
        EXPECT_STREQ(szLine, "root=/dev/mtdblock2 jffs2\n");
    }
    EXPECT_EQ(MACHINE_OpenCommand("cat /proc/board_type"), nullptr);
    {
        UniqueFile pstFile(MACHINE_OpenBoardFile("/proc/mtd"));
        ASSERT_TRUE(pstFile);
        char szLine[64];
        ASSERT_NE(fgets(szLine, sizeof(szLine), pstFile.get()), nullptr);
        ASSERT_NE(fgets(szLine, sizeof(szLine), pstFile.get()), nullptr);
        EXPECT_STREQ(szLine, "mtd0: 00100000 00010000 \"boot\"\n");
    }
    EXPECT_EQ(MACHINE_OpenBoardFile("/proc/mounts"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(MACHINE_RecordedLines(),
              (std::vector<std::string>{"system killall daemon core",
                                        "system mount --bind /var/cmdtmp/busybox /bin/busybox",
                                        "argv /tmp/busybox flash_eraseall /dev/mtd3", "command cat /proc/cmdline",
                                        "command cat /proc/board_type", "board_file /proc/mtd",
                                        "board_file /proc/mounts"}));
    EXPECT_EQ(MACHINE_RecordedCalls()[2].vecArgv,
              (std::vector<std::string>{"/tmp/busybox", "flash_eraseall", "/dev/mtd3"}));
    EXPECT_EQ(MACHINE_RecordedLines({"argv"}), std::vector<std::string>{"argv /tmp/busybox flash_eraseall /dev/mtd3"});
    EXPECT_EQ(g_lExecs, 0);

    // A reset forgets the answers and the fixtures.
    MACHINE_ResetRecord();
    EXPECT_EQ(FUNC_System("killall daemon core"), 0);
    UniquePipe pstPipe(MACHINE_OpenCommand("cat /proc/cmdline"));
    ASSERT_TRUE(pstPipe);
    EXPECT_EQ(fgetc(pstPipe.get()), EOF);
}

}  // namespace
