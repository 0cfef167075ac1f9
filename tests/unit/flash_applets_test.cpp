// SPDX-License-Identifier: Apache-2.0
// The flashcp and flash_eraseall applets on the host, where only their refusals can be
// shown: command-line errors, ordinary files and /dev/null as DEVICE. Everything that
// reaches flash runs on the simulated device (tests/device/flash).
#include "flash/flash_io.h"
#include "flash/flash_progress.h"
#include "flash/flashcp.h"
#include "target_program.h"
#include "test_capture.h"
#include "tests/support/arg_vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string g_strBinary = std::string(UPDATE_TEST_BINARY_DIR) + "/update";

struct APPLET_RUN_S {
    int lStatus;  // exit status, -1 when killed
    std::string strOut;
    std::string strErr;
};

APPLET_RUN_S RunUpdate(const std::vector<std::string> &vecArgs)
{
    TempFile stOut;
    TempFile stErr;
    std::vector<std::string> vecStore = {g_strBinary};
    vecStore.insert(vecStore.end(), vecArgs.begin(), vecArgs.end());
    ArgVector stArgv(TargetArgv(vecStore));
    pid_t pid = fork();
    if (pid == 0) {
        dup2(stOut.Fd(), STDOUT_FILENO);
        dup2(stErr.Fd(), STDERR_FILENO);
        execv(stArgv.Get()[0], stArgv.Get());
        _exit(127);
    }
    int lWait = 0;
    waitpid(pid, &lWait, 0);
    return {WIFEXITED(lWait) ? WEXITSTATUS(lWait) : -1, stOut.Read(), stErr.Read()};
}

const char USAGE[] = "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n";

TEST(FlashApplets, RefusalsOnTheHost)
{
    TempFile stFile;
    ASSERT_EQ(write(stFile.Fd(), "0123456789", 10), 10);
    TempFile stTarget;
    const std::string strMissing = stFile.Path() + ".absent";
    struct CASE_S {
        std::vector<std::string> vecArgs;
        std::string strErr;
    } astCases[] = {
        {{"flashcp", "-v", stFile.Path(), stTarget.Path()}, USAGE},
        {{"flashcp", "-h"}, USAGE},
        {{"flashcp", "-x", stFile.Path(), stTarget.Path()}, USAGE},
        {{"flashcp", "-g"}, USAGE},  // option argument missing
        // Options after the operands, and any other word after DEVICE, are refused
        // rather than taken (a reordering getopt) or ignored (one that stops there).
        {{"flashcp", stFile.Path(), stTarget.Path(), "-l", "4", "-o", "0xC0010"}, USAGE},
        {{"flashcp", "-g", "2", stFile.Path(), stTarget.Path(), "extra"}, USAGE},
        {{"flashcp"}, "update: missing FILE operand\n"},
        {{"flashcp", "-g", "0x10", stFile.Path()}, "update: missing DEVICE operand\n"},
        {{"flashcp", strMissing, stTarget.Path()},
         "update: can't open '" + strMissing + "' (error No such file or directory)\n"},
        {{"flashcp", stFile.Path(), stTarget.Path()},
         "update: " + stTarget.Path() + " is not a MTD flash device\n"},
        {{"flashcp", stFile.Path(), "/dev/null"}, "update: /dev/null is not a MTD flash device\n"},
        {{"flash_eraseall"}, "update: missing DEVICE operand\n"},
        {{"flash_eraseall", stTarget.Path()}, "update: " + stTarget.Path() + ": not a char device\n"},
        {{"flash_eraseall", "/dev/null"},
         "update: ioctl 0x80204d01 failed (error Inappropriate ioctl for device)\n"},
    };
    for (const CASE_S &c : astCases) {
        std::string strName;
        for (const std::string &str : c.vecArgs) {
            strName += str + " ";
        }
        SCOPED_TRACE(strName);
        // qemu-user answers the MTD ioctls, which it does not know, with ENOSYS itself:
        // under emulation the refusal by the kernel cannot be shown.
        if (TargetIsEmulated() && c.strErr.find("ioctl") != std::string::npos) {
            continue;
        }
        APPLET_RUN_S stRun = RunUpdate(c.vecArgs);
        EXPECT_EQ(stRun.lStatus, 1);
        EXPECT_EQ(stRun.strErr, c.strErr);
        EXPECT_EQ(stRun.strOut, "");
    }
    // Nothing was written into the file given as DEVICE.
    EXPECT_EQ(stTarget.Read(), "");
}

TEST(FlashIo, ReadExactEndsTheProcessOnAShortRead)
{
    TempFile stFile;
    ASSERT_EQ(write(stFile.Fd(), "abc", 3), 3);
    char acBuf[8] = {};
    int fd = open(stFile.Path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FLASH_ReadExact(fd, acBuf, 2), 2u);
    EXPECT_EQ(FLASH_ReadExact(fd, acBuf, 0), 0u);  // nothing asked, nothing short
    EXPECT_EXIT(FLASH_ReadExact(fd, acBuf, 2), testing::ExitedWithCode(1), "^update: short read\n$");
    close(fd);
}

TEST(FlashIo, WriteFullHandsUpTheErrorOnlyWhenNothingWasWritten)
{
    int afd[2];
    ASSERT_EQ(pipe(afd), 0);
    EXPECT_EQ(FLASH_WriteFull(afd[1], "hello", 5), 5);
    close(afd[0]);
    signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_EQ(FLASH_WriteFull(afd[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(afd[1]);
    signal(SIGPIPE, SIG_DFL);
}

TEST(FlashIo, SeekAndOpenMessages)
{
    EXPECT_EXIT(FLASH_SeekOrDie(-1, 4096, SEEK_SET), testing::ExitedWithCode(1),
                "^update: lseek\\(4096\\) \\(error Bad file descriptor\\)\n$");
    EXPECT_EXIT(FLASH_SeekOrDie(-1, 0, SEEK_END), testing::ExitedWithCode(1),
                "^update: lseek \\(error Bad file descriptor\\)\n$");
}

TEST(FlashIo, IoctlMessage)
{
    if (TargetIsEmulated()) {
        GTEST_SKIP() << "qemu-user answers the MTD ioctls, which it does not know, with ENOSYS itself";
    }
    EXPECT_EXIT(FLASH_IoctlOrDie(-1, 0x40084d02, nullptr), testing::ExitedWithCode(1),
                "^update: ioctl 0x40084d02 failed \\(error Bad file descriptor\\)\n$");
}

// Offsets and lengths of the flashcp command line: the same number on the 32-bit board
// and on a 64-bit host, where a plain cast of strtoul would wrap 0x100000000 to 0 and
// program the start of the chip.
TEST(FlashIo, NumbersReadAsTheBoardReadsThem)
{
    const struct {
        const char *pszText;
        uint32_t ulValue;
    } astCases[] = {
        {"0", 0},
        {"2752512", 2752512},
        {"0x2a0000", 0x2a0000},
        {"010", 8},
        {" 4096", 4096},
        {"+12", 12},
        {"4294967295", 0xffffffffu},
        {"0xffffffff", 0xffffffffu},
        {"0x100000000", 0xffffffffu},
        {"4294967296", 0xffffffffu},
        {"99999999999999999999999", 0xffffffffu},
        {"-1", 0xffffffffu},
        {"-4096", 0xfffff000u},
        {"-0x100000000", 0xffffffffu},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"--5", 0},
        {"- 5", 0},
        {"+ 12", 0},
        {"-\t0x10", 0},
    };
    for (const auto &stCase : astCases) {
        EXPECT_EQ(FLASH_Number(stCase.pszText), stCase.ulValue) << "[" << stCase.pszText << "]";
    }
}

}  // namespace

// flashcp's command line in process: options up to the first operand, the two operands
// last. Each call starts afresh, also after one that stopped inside a word of options
// ("-hg5" refused at -h used to leave getopt inside that word, and the next call took
// "-g 5" from it).
TEST(FlashcpArgs, EachCallStartsAfresh)
{
    struct Case {
        std::vector<std::string> vecWords;
        int lRet;
        uint32_t ulFileOffset, ulLength, ulFlashOffset;
        const char *pszFile, *pszDevice;
    };
    const Case cases[] = {
        {{"-hg5"}, 1, 0, 0, 0, nullptr, nullptr},
        {{"-l", "100", "f", "d"}, 0, 0, 100, 0, "f", "d"},
        {{"-g0x10", "-o", "0xC0010", "f", "d"}, 0, 0x10, 0, 0xC0010, "f", "d"},
        {{"f", "d", "-l", "100"}, 1, 0, 0, 0, nullptr, nullptr},
        {{"-l"}, 1, 0, 0, 0, nullptr, nullptr},
        {{"f"}, 0, 0, 0, 0, "f", nullptr},
    };
    std::list<ArgVector> lstKept;  // every call's words stay alive
    for (const Case &c : cases) {
        std::vector<std::string> vecWords = c.vecWords;
        vecWords.insert(vecWords.begin(), "flashcp");
        ArgVector &stArgv = lstKept.emplace_back(std::move(vecWords));
        FLASHCP_ARGS_S stArgs;
        testing::internal::CaptureStderr();
        int lRet = FLASH_FlashcpParseArgs(stArgv.Count(), stArgv.Get(), &stArgs);
        std::string strErr = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(c.vecWords.front());
        ASSERT_EQ(lRet, c.lRet) << strErr;
        if (lRet != 0) {
            EXPECT_NE(strErr.find("Usage: flashcp"), std::string::npos);
            continue;
        }
        EXPECT_EQ(stArgs.ulFileOffset, c.ulFileOffset);
        EXPECT_EQ(stArgs.ulLength, c.ulLength);
        EXPECT_EQ(stArgs.ulFlashOffset, c.ulFlashOffset);
        EXPECT_STREQ(stArgs.pszFile, c.pszFile);
        EXPECT_STREQ(stArgs.pszDevice, c.pszDevice);
    }
}

// -p FILE is the partition writer's option (the block copy); without its value flashcp
// refuses with its usage text as for any other option.
TEST(FlashcpArgs, ProgressOptionTakesAFile)
{
    std::list<ArgVector> lstKept;
    const struct {
        std::vector<std::string> vecWords;
        int lRet;
        const char *pszProgress;
    } astCases[] = {
        {{"flashcp", "-p", "/tmp/update_progress.log", "-g", "8", "f", "d"}, 0, "/tmp/update_progress.log"},
        {{"flashcp", "-g", "8", "f", "d"}, 0, nullptr},
        {{"flashcp", "-p"}, 1, nullptr},
    };
    for (const auto &c : astCases) {
        ArgVector &stArgv = lstKept.emplace_back(std::vector<std::string>(c.vecWords));
        FLASHCP_ARGS_S stArgs;
        testing::internal::CaptureStderr();
        int lRet = FLASH_FlashcpParseArgs(stArgv.Count(), stArgv.Get(), &stArgs);
        testing::internal::GetCapturedStderr();
        SCOPED_TRACE(c.vecWords.size());
        ASSERT_EQ(lRet, c.lRet);
        if (lRet == 0) {
            EXPECT_STREQ(stArgs.pszProgress, c.pszProgress);
            EXPECT_EQ(stArgs.ulFileOffset, 8u);
        }
    }
}

// The step value between its start and its end by the blocks done, and the progress file
// written and read back; what is not "DONE TOTAL" with DONE <= TOTAL is no progress.
TEST(FlashProgress, StepValueAndFile)
{
    const struct {
        uint32_t ulStart, ulEnd, ulDone, ulTotal, ulRate;
    } astRates[] = {
        {60, 65, 0, 205, 60}, {60, 65, 41, 205, 61}, {60, 65, 204, 205, 64}, {60, 65, 205, 205, 65},
        {20, 60, 3, 4, 50},   {20, 60, 0, 0, 60},    {65, 65, 1, 2, 65},     {0, 100, 0xffffffffu - 1, 0xffffffffu, 99},
    };
    for (const auto &c : astRates) {
        EXPECT_EQ(FLASH_StepRate(c.ulStart, c.ulEnd, c.ulDone, c.ulTotal), c.ulRate)
            << c.ulStart << ".." << c.ulEnd << " at " << c.ulDone << "/" << c.ulTotal;
    }

    TempFile stFile;
    FLASH_PROGRESS_S stRead = {};
    ASSERT_EQ(FLASH_WriteProgress(stFile.Path().c_str(), 17, 205), 0);
    EXPECT_EQ(stFile.Read(), "17 205");
    ASSERT_TRUE(FLASH_ReadProgress(stFile.Path().c_str(), &stRead));
    EXPECT_EQ(stRead.ulDone, 17u);
    EXPECT_EQ(stRead.ulTotal, 205u);
    ASSERT_EQ(FLASH_WriteProgress(stFile.Path().c_str(), 3, 4), 0);
    EXPECT_EQ(stFile.Read(), "3 4") << "replaced whole";
    for (const char *pszBad : {"", "3", "3 ", " 3 4", "5 4", "3 4\n", "x 4", "3 99999999999", "-1 4"}) {
        std::ofstream(stFile.Path(), std::ios::trunc) << pszBad;
        EXPECT_FALSE(FLASH_ReadProgress(stFile.Path().c_str(), &stRead)) << "[" << pszBad << "]";
    }
    EXPECT_FALSE(FLASH_ReadProgress("/nonexistent/update_progress.log", &stRead));
}
