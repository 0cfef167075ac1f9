// SPDX-License-Identifier: Apache-2.0
#include "base/update_log.h"

#include "test_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
// "YYYY-MM-DD HH:MM:SS" of a moment, local time.
std::string Stamp(time_t t)
{
    struct tm stTm = {};
    localtime_r(&t, &stTm);
    char sz[32];
    strftime(sz, sizeof(sz), "%Y-%m-%d %H:%M:%S", &stTm);
    return sz;
}

// Splits at newlines. A final newline adds no empty entry, while an unterminated last line still
// counts, so the size can be compared with the number of lines logged.
std::vector<std::string> Lines(const std::string &strText)
{
    std::vector<std::string> lines;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);) {
        lines.push_back(strLine);
    }
    return lines;
}

// The log stream on a temporary file for the duration of one test.
class LogTest : public ::testing::Test {
protected:
    // A failed open is fatal here, so the test body does not run without a stream. The log is
    // opened by path, while LogText() reads through the temporary file's own descriptor and
    // therefore also works after the stream is closed.
    void SetUp() override { ASSERT_EQ(UPDATE_LogOpen(m_log.Path().c_str()), 0); }
    void TearDown() override { UPDATE_LogClose(); }
    std::string LogText() const { return m_log.Read(); }

    // As a member it exists before SetUp() and is removed only after TearDown(), so the file
    // outlives the stream that writes to it.
    TempFile m_log;
};

// Groups: 1 the date and time, 2 the source name, 3 the issuing line, 4 the message. The pattern
// is anchored and takes one line without its newline.
const std::regex kLineRe(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\[(\S+) (\d+)\](.*)$)");
}

TEST_F(LogTest, LineCarriesDateTimeSourceAndIssuingLine)
{
    StdoutCapture capture;
    // The clock may tick to the next second during the call, so the moments before and after are
    // both taken and either stamp is accepted below.
    time_t before = time(nullptr);
    // Both statements must stay on one source line: __LINE__ then equals the number the log call
    // records, which is compared with group 3.
    const int lLine = __LINE__; UPDATE_Log("hello %d %s\n", 5, "five");
    time_t after = time(nullptr);
    // Stdout is put back before the checks, because a failure message from the test framework
    // would otherwise land in the captured file.
    std::string strOut = capture.Stop();

    EXPECT_EQ(strOut, "hello 5 five\n");
    std::string strLog = LogText();
    ASSERT_FALSE(strLog.empty());
    EXPECT_EQ(strLog.back(), '\n');
    std::smatch m;
    // The newline is cut off first, since "." in the pattern does not match one and the whole text
    // has to match.
    std::string strLine = strLog.substr(0, strLog.size() - 1);
    ASSERT_TRUE(std::regex_match(strLine, m, kLineRe)) << strLog;
    EXPECT_TRUE(m[1] == Stamp(before) || m[1] == Stamp(after)) << m[1];
    EXPECT_EQ(m[2], "update");
    EXPECT_EQ(m[3], std::to_string(lLine));
    EXPECT_EQ(m[4], "hello 5 five");
    // The exact shape: one blank between date and time, none after the bracket.
    EXPECT_EQ(strLog, m[1].str() + "[update " + std::to_string(lLine) + "]hello 5 five\n");
}

TEST_F(LogTest, LogFileWritesOnlyTheLog)
{
    StdoutCapture capture;
    const int lLine = __LINE__; UPDATE_LogFile("loading cmd: %s\n", "x");
    EXPECT_EQ(capture.Stop(), "");
    std::smatch m;
    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(std::regex_match(lines[0], m, kLineRe)) << lines[0];
    EXPECT_EQ(m[3], std::to_string(lLine));
    EXPECT_EQ(m[4], "loading cmd: x");
}

#undef UPDATE_LOG_SOURCE
// Redefined after the header was included: the logging calls pick up the name in force where they
// are written, so only the function below logs as "ver_cmp".
#define UPDATE_LOG_SOURCE "ver_cmp"
namespace {
// Returns the line of its own log call, so that the test can check the recorded number as well as
// the source name.
int LogFromVersionModule()
{
    const int lLine = __LINE__; UPDATE_LogFile("version %s\n", "v2.01");
    return lLine;
}
}
#undef UPDATE_LOG_SOURCE
// Needed for the rest of the file, where later tests expect "update" as the source again.
#define UPDATE_LOG_SOURCE "update"

TEST_F(LogTest, ModuleSetsItsSourceName)
{
    int lVersionLine = LogFromVersionModule();
    const int lLine = __LINE__; UPDATE_LogFile("back\n");
    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLineRe)) << lines[0];
    EXPECT_EQ(m[2], "ver_cmp");
    EXPECT_EQ(m[3], std::to_string(lVersionLine));
    ASSERT_TRUE(std::regex_match(lines[1], m, kLineRe)) << lines[1];
    EXPECT_EQ(m[2], "update");
    EXPECT_EQ(m[3], std::to_string(lLine));
}

TEST_F(LogTest, MessageWithoutNewlineJoinsTheNextLine)
{
    StdoutCapture capture;
    // Without a newline the log line stays open, yet the next call still writes its own stamp. The
    // log then holds one line with two prefixes, while stdout shows the two messages simply
    // joined.
    UPDATE_Log("Update success. System reboot now...");
    UPDATE_Log("next\n");
    EXPECT_EQ(capture.Stop(), "Update success. System reboot now...next\n");
    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\[update \d+\])"
                                                      R"(Update success\. System reboot now\.\.\.)"
                                                      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\[update \d+\]next$)")))
        << lines[0];
}

TEST_F(LogTest, ClosedStreamDropsLogOnlyAndStillEchoes)
{
    UPDATE_LogFile("before\n");
    // From here on only the echo to stdout remains. The file keeps the one line written before,
    // and TearDown() closes the stream once more after the test.
    UPDATE_LogClose();
    EXPECT_EQ(UPDATE_LogStream(), nullptr);
    StdoutCapture capture;
    UPDATE_Log("echoed %s\n", "anyway");
    UPDATE_LogFile("dropped\n");
    UPDATE_LogClose();  // closing twice is harmless
    EXPECT_EQ(capture.Stop(), "echoed anyway\n");
    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("]before"), std::string::npos);
}

TEST_F(LogTest, ReopenAppends)
{
    UPDATE_LogFile("first\n");
    UPDATE_LogClose();
    // Opening the same path again must keep the earlier content: a truncating open would leave one
    // line instead of two.
    ASSERT_EQ(UPDATE_LogOpen(m_log.Path().c_str()), 0);
    UPDATE_LogFile("second\n");
    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("]first"), std::string::npos);
    EXPECT_NE(lines[1].find("]second"), std::string::npos);
}

TEST(LogOpen, UnopenableFileLeavesStreamClosed)
{
    // This test uses no fixture, so no stream was opened for it beforehand. The directory does not
    // exist, the open returns -1, and messages still reach stdout.
    EXPECT_EQ(UPDATE_LogOpen("/nonexistent-dir/update.log"), -1);
    EXPECT_EQ(UPDATE_LogStream(), nullptr);
    StdoutCapture capture;
    UPDATE_Log("still here\n");
    EXPECT_EQ(capture.Stop(), "still here\n");
}

// Callers log and then report strerror(errno) or return errno: logging must not move it.
TEST_F(LogTest, KeepsErrno)
{
    StdoutCapture capture;
    // Set only after the capture is in place, because the calls that redirect stdout may change
    // errno themselves.
    errno = EACCES;
    UPDATE_Log("a %s\n", "b");
    EXPECT_EQ(errno, EACCES);
    UPDATE_LogFile("c\n");
    EXPECT_EQ(errno, EACCES);
}

// The worker thread and the watch loop log at the same time; no line may be torn.
TEST_F(LogTest, ConcurrentLinesStayWhole)
{
    constexpr int kLines = 300;
    StdoutCapture capture;
    // Each writer fills its lines with 200 copies of its own first letter, "a" or "o", so that a
    // piece of the other thread's message inside a line can be recognised.
    auto writer = [](const char *pszWho) {
        for (int i = 0; i < kLines; ++i) {
            UPDATE_Log("%s line %d of a message long enough to need several writes %s\n", pszWho, i,
                       std::string(200, pszWho[0]).c_str());
        }
    };
    std::thread t1(writer, "alpha");
    std::thread t2(writer, "omega");
    // Both threads must have finished before the capture stops, or late lines would miss the
    // captured text and the counts below.
    t1.join();
    t2.join();
    std::string strOut = capture.Stop();

    const std::regex bodyRe(R"(^(alpha|omega) line \d+ of a message long enough to need several writes (a{200}|o{200})$)");
    std::vector<std::string> logLines = Lines(LogText());
    // Two writers with 300 lines each give 600. A lost line or two lines run together would change
    // this count.
    ASSERT_EQ(logLines.size(), 2u * kLines);
    for (const std::string &strLine : logLines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(strLine, m, kLineRe)) << strLine;
        std::string strBody = m[4];
        ASSERT_TRUE(std::regex_match(strBody, bodyRe)) << strLine;
        // The pattern alone would accept "alpha" followed by the letters of "omega". Comparing the
        // first character with the last ties the filler to the name at the start.
        EXPECT_EQ(strBody[0], strBody.back());
    }
    std::vector<std::string> outLines = Lines(strOut);
    ASSERT_EQ(outLines.size(), 2u * kLines);
    for (const std::string &strLine : outLines) {
        ASSERT_TRUE(std::regex_match(strLine, bodyRe)) << strLine;
        EXPECT_EQ(strLine[0], strLine.back());
    }
}

// The note written from a vfork child has the same shape as an ordinary line.
TEST_F(LogTest, NoteMatchesLineFormat)
{
    StdoutCapture capture;
    UPDATE_LOG_NOTE_S stNote;
    // The note is prepared while the log stream is open, and the call below then reaches both the
    // log and stdout. Its text arguments are written one after another, with the newline as the
    // last of them.
    UPDATE_LogPrepareNote(&stNote);
    const int lLine = __LINE__; UPDATE_LogNote(&stNote, "Failed to exe cmd ", "No such file or directory", "\n");
    EXPECT_EQ(capture.Stop(), "Failed to exe cmd No such file or directory\n");
    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLineRe)) << lines[0];
    EXPECT_EQ(m[2], "update");
    EXPECT_EQ(m[3], std::to_string(lLine));
    EXPECT_EQ(m[4], "Failed to exe cmd No such file or directory");

    UPDATE_LogClose();
    // Prepared again after the close, so that the note matches the closed stream: it now goes to
    // stdout only.
    UPDATE_LogPrepareNote(&stNote);
    // The first capture has already been stopped, so its destructor does not touch stdout again
    // and the two do not interfere.
    StdoutCapture closed;
    UPDATE_LogNote(&stNote, "only ", "stdout\n");
    EXPECT_EQ(closed.Stop(), "only stdout\n");
    // Still the single line from the first note, so nothing was added to the file after the close.
    EXPECT_EQ(Lines(LogText()).size(), 1u);
}
