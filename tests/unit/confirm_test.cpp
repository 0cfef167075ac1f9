// SPDX-License-Identifier: Apache-2.0
#include "base/confirm.h"

#include "base/update_log.h"
#include "support/log_capture.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
const std::string kPrompt = "please confirm (y/n):";

enum class Mode { ReadLine, Confirm };

struct PtyResult {
    bool bStarted = false;
    int lStatus = -1;          // exit status of the child: 0 confirmed / read, 1 not confirmed
    bool bRestored = false;    // terminal attributes back as they were
    std::string strAnswer;     // what FUNC_ReadLine stored (ReadLine mode)
    std::string strScreen;     // everything the child wrote to the terminal
};

bool SameTermios(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

// Child side: runs the reader on its new terminal and reports through fdResult.
[[noreturn]] void ChildMain(Mode eMode, int fdResult)
{
    signal(SIGHUP, SIG_IGN);  // the hang-up case closes the terminal under us
    alarm(20);                // never outlive a broken test
    struct termios stBefore = {};
    tcgetattr(STDIN_FILENO, &stBefore);
    int lRet = 0;
    static char s_szAnswer[UPDATE_ANSWER_SIZE];
    if (eMode == Mode::ReadLine) {
        struct termios stRaw = stBefore;
        cfmakeraw(&stRaw);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &stRaw);
        lRet = FUNC_ReadLine(s_szAnswer);
        tcsetattr(STDIN_FILENO, TCSANOW, &stBefore);
    } else {
        lRet = UPDATE_Confirm() == 0 ? 0 : 1;
    }
    struct termios stAfter = {};
    tcgetattr(STDIN_FILENO, &stAfter);
    char cRestored = SameTermios(stBefore, stAfter) ? 'R' : 'r';
    (void)!write(fdResult, &cRestored, 1);
    (void)!write(fdResult, s_szAnswer, strlen(s_szAnswer));
    _exit(lRet);
}

// Reads what is available on fd within lTimeoutMs; false at end of file or error.
bool ReadSome(int fd, std::string *pstrOut, int lTimeoutMs)
{
    struct pollfd stPoll = {fd, POLLIN, 0};
    if (poll(&stPoll, 1, lTimeoutMs) <= 0) {
        return true;
    }
    char acBuf[1024];
    ssize_t lGot = read(fd, acBuf, sizeof(acBuf));
    if (lGot <= 0) {
        return false;
    }
    pstrOut->append(acBuf, static_cast<size_t>(lGot));
    return true;
}

// Runs the reader in a child on a fresh pseudo-terminal, types strInput once the
// terminal is in raw mode and collects the screen. With bHangUp the terminal is closed
// after the input has been echoed instead of ending it with CR.
PtyResult RunOnPty(Mode eMode, const std::string &strInput, bool bHangUp = false,
                   const std::string &strEchoBeforeHangUp = "")
{
    PtyResult stResult;
    int afdResult[2];
    if (pipe2(afdResult, O_CLOEXEC) != 0) {
        return stResult;
    }
    fflush(stdout);
    int fdMaster = -1;
    pid_t pid = forkpty(&fdMaster, nullptr, nullptr, nullptr);
    if (pid == 0) {
        close(afdResult[0]);
        ChildMain(eMode, afdResult[1]);
    }
    close(afdResult[1]);
    if (pid < 0) {
        close(afdResult[0]);
        return stResult;
    }
    stResult.bStarted = true;

    // The master shares the terminal attributes of the slave: wait for raw mode, after
    // which input is no longer flushed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        struct termios st = {};
        if (tcgetattr(fdMaster, &st) == 0 && (st.c_lflag & (ICANON | ECHO)) == 0) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            break;
        }
        ReadSome(fdMaster, &stResult.strScreen, 5);
    }
    (void)!write(fdMaster, strInput.data(), strInput.size());

    if (bHangUp) {
        std::string strWanted = kPrompt + strEchoBeforeHangUp;
        while (std::chrono::steady_clock::now() < deadline &&
               (eMode == Mode::Confirm ? stResult.strScreen.find(strWanted) == std::string::npos
                                       : stResult.strScreen.find(strEchoBeforeHangUp) == std::string::npos)) {
            if (!ReadSome(fdMaster, &stResult.strScreen, 10)) {
                break;
            }
        }
        close(fdMaster);
        fdMaster = -1;
    } else {
        while (std::chrono::steady_clock::now() < deadline && ReadSome(fdMaster, &stResult.strScreen, 100)) {
        }
    }

    int lStatus = 0;
    waitpid(pid, &lStatus, 0);  // the child's alarm bounds this
    stResult.lStatus = WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
    std::string strReport;
    while (ReadSome(afdResult[0], &strReport, 1000)) {
    }
    close(afdResult[0]);
    if (fdMaster >= 0) {
        close(fdMaster);
    }
    if (!strReport.empty()) {
        stResult.bRestored = strReport[0] == 'R';
        stResult.strAnswer = strReport.substr(1);
    }
    return stResult;
}

// What was echoed after the prompt.
std::string AfterPrompt(const std::string &strScreen)
{
    size_t ulAt = strScreen.find(kPrompt);
    return ulAt == std::string::npos ? "<no prompt>" : strScreen.substr(ulAt + kPrompt.size());
}

struct KeyCase {
    const char *pszName;
    std::string strKeys;
    std::string strAnswer;
    std::string strEcho;
    bool bConfirmed;
};

const KeyCase kKeyCases[] = {
    {"Y", "y\r", "y", "y", true},
    {"Yes", "yes\r", "yes", "yes", true},
    {"BackspaceThenYes", "y\byes\r", "yes", "y\b \byes", true},
    {"UpperY", "Y\r", "Y", "Y", false},
    {"No", "no\r", "no", "no", false},
    {"YesAndMore", "yes please\r", "yes please", "yes please", false},
    {"BackspaceOnEmptyWritesNothing", "\b\by\r", "y", "y", true},
    {"BackspaceUndoesConfirmation", "yes\b\b\b\bno\r", "no", "yes\b \b\b \b\b \bno", false},
    {"CursorKeysLeaveNothing", "\x1b[Ay\x1b[B\x1b[C\x1b[D\r", "y", "y", true},
    {"LetterWithoutEscapeIsStored", "A\r", "A", "A", false},
    {"BracketIsNeverStored", "[y\r", "y", "y", true},
    {"LineFeedDoesNotEnd", "y\nes\r", "yes", "yes", true},
    {"ControlAndDelIgnored", "y\x7f\x01\tes\r", "yes", "yes", true},
    {"StopsAt511", std::string(600, 'a') + "\b\r", std::string(510, 'a'), std::string(511, 'a') + "\b \b", false},
};

void PrintTo(const KeyCase &c, std::ostream *pOut)
{
    *pOut << c.pszName;
}

class KeyTest : public ::testing::TestWithParam<KeyCase> {};
}

TEST_P(KeyTest, ReadLineStoresAndEchoes)
{
    const KeyCase &c = GetParam();
    PtyResult r = RunOnPty(Mode::ReadLine, c.strKeys);
    ASSERT_TRUE(r.bStarted);
    EXPECT_EQ(r.lStatus, 0);
    EXPECT_EQ(r.strAnswer, c.strAnswer);
    EXPECT_EQ(r.strScreen, c.strEcho);
}

TEST_P(KeyTest, ConfirmAcceptsOnlyYAndYes)
{
    const KeyCase &c = GetParam();
    PtyResult r = RunOnPty(Mode::Confirm, c.strKeys);
    ASSERT_TRUE(r.bStarted);
    EXPECT_EQ(r.lStatus, c.bConfirmed ? 0 : 1);
    EXPECT_EQ(AfterPrompt(r.strScreen), c.strEcho);
    EXPECT_TRUE(r.bRestored);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.pszName); });

TEST(ConfirmPty, ShowsWarningThenPrompt)
{
    PtyResult r = RunOnPty(Mode::Confirm, "y\r");
    ASSERT_TRUE(r.bStarted);
    // Written before raw mode, so the terminal may turn "\n" into "\r\n"; compare the
    // texts and their order.
    size_t ulWarn = r.strScreen.find(
        "\r\nplease make sure the device will not be powered off or rebooted while updating!");
    size_t ulPrompt = r.strScreen.find("\nplease confirm (y/n):y");
    ASSERT_NE(ulWarn, std::string::npos) << r.strScreen;
    ASSERT_NE(ulPrompt, std::string::npos) << r.strScreen;
    EXPECT_LT(ulWarn, ulPrompt);
    EXPECT_EQ(r.strScreen.substr(r.strScreen.size() - kPrompt.size() - 1), kPrompt + "y");
}

// The terminal goes away in the middle of an answer: the reader ends without waiting
// and an unfinished "yes" is no confirmation.
TEST(ConfirmPty, HangUpEndsTheLineUnconfirmed)
{
    PtyResult r = RunOnPty(Mode::ReadLine, "yes", true, "yes");
    ASSERT_TRUE(r.bStarted);
    EXPECT_EQ(r.lStatus, 0);
    EXPECT_EQ(r.strAnswer, "");

    r = RunOnPty(Mode::Confirm, "yes", true, "yes");
    ASSERT_TRUE(r.bStarted);
    EXPECT_EQ(r.lStatus, 1);
}

// Standard input that is not a terminal: the attribute failures are logged only, the
// prompt still appears and the answer is read as it comes.
TEST(ConfirmNoTerminal, ReadsPlainInput)
{
    struct Case {
        const char *pszInput;  // null: /dev/null
        int lExpected;
    };
    const Case cases[] = {{nullptr, -1}, {"yes\r", 0}, {"y\r", 0}, {"yes", -1}, {"n\r", -1}, {"", -1}};
    for (const Case &c : cases) {
        int fdIn = -1;
        if (c.pszInput == nullptr) {
            fdIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
        } else {
            int afd[2];
            ASSERT_EQ(pipe2(afd, O_CLOEXEC), 0);
            ASSERT_EQ(write(afd[1], c.pszInput, strlen(c.pszInput)), static_cast<ssize_t>(strlen(c.pszInput)));
            close(afd[1]);  // end of input after the text
            fdIn = afd[0];
        }
        ASSERT_GE(fdIn, 0);
        int fdSavedIn = dup(STDIN_FILENO);
        dup2(fdIn, STDIN_FILENO);
        close(fdIn);

        int lRet = 0;
        const LOG_CAPTURE_S stRun = CaptureLog([&] { lRet = UPDATE_Confirm(); });
        dup2(fdSavedIn, STDIN_FILENO);
        close(fdSavedIn);
        const std::string &strOut = stRun.strOut;

        const char *pszWhat = c.pszInput != nullptr ? c.pszInput : "/dev/null";
        EXPECT_EQ(lRet, c.lExpected) << pszWhat;
        std::string strInput = c.pszInput != nullptr ? c.pszInput : "";
        std::string strTyped = strInput.substr(0, strInput.find('\r'));
        EXPECT_EQ(strOut, "\r\nplease make sure the device will not be powered off or rebooted while updating!"
                          "\r\nplease confirm (y/n):" +
                              strTyped)
            << pszWhat;
        const std::string &strLog = stRun.strLog;
        EXPECT_NE(strLog.find("]Set Attributes First Failed!\n"), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("]Set Attributes Second Failed!\n"), std::string::npos) << strLog;
    }
}
