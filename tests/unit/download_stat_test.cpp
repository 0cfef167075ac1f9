// SPDX-License-Identifier: Apache-2.0
// The download status file, the rate file and the progress publisher, in a private /tmp.
#include "base/update_status.h"
#include "private_tmp.h"
#include "retrieval/download_stat.h"
#include "test_capture.h"

#include "support/machine_record.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char STAT_FILE[] = "/tmp/download_stat.log";
constexpr const char RATE_FILE[] = "/tmp/update_rate.log";
constexpr const char PACKAGE[] = "/tmp/Program.bin";

void WriteAll(const char *pszPath, const std::string &strText)
{
    FILE *pst = fopen(pszPath, "wb");
    ASSERT_NE(pst, nullptr) << pszPath;
    fwrite(strText.data(), 1, strText.size(), pst);
    fclose(pst);
}

mode_t ModeOf(const char *pszPath)
{
    struct stat st = {};
    stat(pszPath, &st);
    return st.st_mode & 07777;
}

class DownloadStat : public PrivateTmpTest {
protected:
    void SetUp() override
    {
        PrivateTmpTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        system("rm -rf /tmp/download_stat.log /tmp/update_rate.log /tmp/Program.bin");
        UPDATE_ClearStatus();
        UPDATE_ClearDownloadStat();
        m_ulUmask = umask(0);
    }
    void TearDown() override { umask(m_ulUmask); }

    // As the HTTP download does once it has started its transfer.
    static void StartDownload(uint32_t ulStat, uint32_t ulRate)
    {
        ASSERT_EQ(UPDATE_InitDownloadStat(&g_stDownloadStat), 0);
        snprintf(g_stDownloadStat.szUrl, sizeof(g_stDownloadStat.szUrl), "http://10.0.0.2/Program.bin");
        g_stDownloadStat.ulStat = ulStat;
        g_stDownloadStat.ulDownladRate = ulRate;
    }

    mode_t m_ulUmask = 022;
};

TEST_F(DownloadStat, ResetWritesTheFirstLineAndClearsTheRecord)
{
    memset(&g_stDownloadStat, 'x', sizeof(g_stDownloadStat));
    g_stDownloadStat.dDlTotal = 5;
    WriteAll(STAT_FILE, "Stat:0,DownladRate:100 and an old tail");
    chmod(STAT_FILE, 0600);
    unlink(STAT_FILE);

    ASSERT_EQ(UPDATE_InitDownloadStat(&g_stDownloadStat), 0);
    EXPECT_EQ(ReadText(STAT_FILE), "Stat:1,DownladRate:0");
    EXPECT_EQ(ModeOf(STAT_FILE), 0777u);
    EXPECT_EQ(g_stDownloadStat.dDlTotal, 0.0);
    EXPECT_EQ(g_stDownloadStat.dDlNow, 0.0);
    EXPECT_EQ(g_stDownloadStat.ulStat, 1u);
    EXPECT_EQ(g_stDownloadStat.ulDownladRate, 0u);
    const char acZeroUrl[DOWNLOAD_URL_SIZE] = {};
    const char acZeroFile[DOWNLOAD_LOCAL_FILE_SIZE] = {};
    EXPECT_EQ(memcmp(g_stDownloadStat.szUrl, acZeroUrl, sizeof(acZeroUrl)), 0);
    EXPECT_EQ(memcmp(g_stDownloadStat.szLocalFile, acZeroFile, sizeof(acZeroFile)), 0);
    // Nothing published by the reset.
    EXPECT_FALSE(Exists(RATE_FILE));

    // Over a longer line left by an earlier run: no tail remains.
    WriteAll(STAT_FILE, "Stat:0,DownladRate:100 and an old tail");
    ASSERT_EQ(UPDATE_InitDownloadStat(&g_stDownloadStat), 0);
    EXPECT_EQ(ReadText(STAT_FILE), "Stat:1,DownladRate:0");
}

TEST_F(DownloadStat, ProgressReportWritesTheLineAndPublishesHalfThePercentage)
{
    StartDownload(0, 30);
    ASSERT_EQ(UPDATE_WriteDownloadStat(), 0);
    EXPECT_EQ(ReadText(STAT_FILE), "Stat:0,DownladRate:30");
    EXPECT_EQ(ReadText(RATE_FILE), "15");
    EXPECT_EQ(ModeOf(RATE_FILE), 0644u);
    UPDATE_STATUS_S st = UPDATE_GetStatus();
    EXPECT_EQ(st.lRate, 15);
    EXPECT_EQ(st.lErrCode, 0);

    // A resumed transfer starts again from a small percentage: the line gets shorter.
    g_stDownloadStat.ulDownladRate = 100;
    ASSERT_EQ(UPDATE_WriteDownloadStat(), 0);
    g_stDownloadStat.ulDownladRate = 5;
    ASSERT_EQ(UPDATE_WriteDownloadStat(), 0);
    EXPECT_EQ(ReadText(STAT_FILE), "Stat:0,DownladRate:5");
    EXPECT_EQ(ReadText(RATE_FILE), "2");
}

TEST_F(DownloadStat, WithoutDownloadValuesAreNotFoldedAndTheStatusFileNotRead)
{
    // A failed status left behind must not matter while no download was started.
    WriteAll(STAT_FILE, "Stat:4,DownladRate:0");
    WriteAll(PACKAGE, "package");
    for (uint32_t ulValue : {40u, 0u, 100u, 5u}) {
        SCOPED_TRACE(ulValue);
        UPDATE_SetUpdateRate(ulValue);
        EXPECT_EQ(ReadText(RATE_FILE), std::to_string(ulValue));
        UPDATE_STATUS_S st = UPDATE_GetStatus();
        EXPECT_EQ(st.lRate, static_cast<int32_t>(ulValue));
        EXPECT_EQ(st.lDone, 0);
        EXPECT_EQ(st.lErrCode, 0);
    }
    EXPECT_TRUE(Exists(STAT_FILE));
    EXPECT_TRUE(Exists(PACKAGE));
}

TEST_F(DownloadStat, FoldingTable)
{
    const struct {
        const char *pszStatLine;  // status file content
        uint32_t ulValue;         // published
        const char *pszRate;      // rate file afterwards
        int32_t lRate;            // shared progress afterwards (ignored for 101)
    } astCases[] = {
        // During the download every report publishes 0: half the percentage.
        {"Stat:0,DownladRate:30", 0, "15", 15},
        {"Stat:1,DownladRate:0", 0, "0", 0},
        {"Stat:0,DownladRate:99", 0, "49", 49},
        // After a good download the stages land in the second half.
        {"Stat:0,DownladRate:100", 20, "60", 60},
        {"Stat:0,DownladRate:100", 60, "80", 80},
        {"Stat:0,DownladRate:100", 65, "82", 82},
        {"Stat:0,DownladRate:100", 70, "85", 85},
        {"Stat:0,DownladRate:100", 80, "90", 90},
        {"Stat:0,DownladRate:100", 85, "92", 92},
        {"Stat:0,DownladRate:100", 90, "95", 95},
        {"Stat:0,DownladRate:100", 95, "97", 97},
        {"Stat:0,DownladRate:100", 99, "99", 99},
        {"Stat:0,DownladRate:100", 100, "100", 100},
        // A percentage out of range (total still unknown) counts as 100.
        {"Stat:0,DownladRate:4294967295", 0, "50", 50},
        {"Stat:1,DownladRate:250", 40, "70", 70},
        // Fields that do not parse read as 0 (status 0: running).
        {"garbage", 40, "20", 20},
        {"Stat:0", 60, "30", 30},
        // 101 is never folded.
        {"Stat:0,DownladRate:100", 101, "101", 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pszStatLine) + " / " + std::to_string(stCase.ulValue));
        UPDATE_ClearStatus();
        snprintf(g_stDownloadStat.szUrl, sizeof(g_stDownloadStat.szUrl), "http://10.0.0.2/Program.bin");
        WriteAll(STAT_FILE, stCase.pszStatLine);
        UPDATE_SetUpdateRate(stCase.ulValue);
        EXPECT_EQ(ReadText(RATE_FILE), stCase.pszRate);
        UPDATE_STATUS_S st = UPDATE_GetStatus();
        if (stCase.ulValue == UPDATE_RATE_FAILED) {
            EXPECT_EQ(st.lErrCode, -1);
        } else {
            EXPECT_EQ(st.lErrCode, 0);
            EXPECT_EQ(st.lRate, stCase.lRate);
        }
        EXPECT_EQ(ReadText(STAT_FILE), stCase.pszStatLine) << "a good status stays as it is";
    }
}

TEST_F(DownloadStat, FailedDownloadTurnsEveryLaterValueInto101)
{
    const struct {
        const char *pszName;
        void (*pfnBreak)();  // what goes wrong after a good start
        const char *pszStat;  // status reported in the message
    } astCases[] = {
        {"transfer failed", [] { WriteAll(STAT_FILE, "Stat:4,DownladRate:37"); }, "4"},
        {"body too small", [] { WriteAll(STAT_FILE, "Stat:2,DownladRate:100"); }, "2"},
        {"status file removed by hand", [] { unlink(STAT_FILE); }, "4"},
        {"status file unreadable", [] {
             unlink(STAT_FILE);
             mkdir(STAT_FILE, 0755);
         }, "5"},
    };
    MACHINE_ResetRecord();
    MACHINE_SetCommandAnswer(MACHINE_RunOnHost);  // the removal of the download's files in the private /tmp
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        UPDATE_ClearStatus();
        StartDownload(0, 30);
        ASSERT_EQ(UPDATE_WriteDownloadStat(), 0);
        ASSERT_EQ(ReadText(RATE_FILE), "15");
        WriteAll(PACKAGE, "package");
        stCase.pfnBreak();

        StdoutCapture stOut;
        UPDATE_SetUpdateRate(20);
        std::string strOut = stOut.Stop();
        EXPECT_NE(strOut.find(std::string("Download failed err is[") + stCase.pszStat + "]\n"), std::string::npos)
            << strOut;
        EXPECT_EQ(ReadText(RATE_FILE), "101");
        EXPECT_EQ(UPDATE_GetStatus().lErrCode, -1);
        EXPECT_FALSE(Exists(STAT_FILE));
        EXPECT_FALSE(Exists(PACKAGE));

        // The failure stays: every later value up to 100 becomes 101 as well.
        for (uint32_t ulValue : {60u, 99u, 100u, 0u}) {
            UPDATE_SetUpdateRate(ulValue);
            EXPECT_EQ(ReadText(RATE_FILE), "101") << ulValue;
        }
        EXPECT_EQ(UPDATE_GetStatus().lErrCode, -1);
    }
}

TEST_F(DownloadStat, ReportFailPublishes101AndKeepsTheCode)
{
    StartDownload(0, 100);
    ASSERT_EQ(UPDATE_WriteDownloadStat(), 0);
    UPDATE_SetUpdateRate(60);
    ASSERT_EQ(ReadText(RATE_FILE), "80");

    UPDATE_ReportFail(-3);
    EXPECT_EQ(ReadText(RATE_FILE), "101");
    UPDATE_STATUS_S st = UPDATE_GetStatus();
    EXPECT_EQ(st.lErrCode, -3);
    EXPECT_EQ(st.lRate, 80) << "a failure leaves the last progress";
    // 101 is not folded, so a good download stays as it is.
    EXPECT_EQ(ReadText(STAT_FILE), "Stat:0,DownladRate:100");
}

// The watch loop reads the state while the worker reports its failure: it must see the
// code or nothing, never the -1 that publishing 101 alone would give.
TEST_F(DownloadStat, ReportFailNeverShowsAnotherCode)
{
    constexpr int REPORTS = 3000;
    std::atomic<bool> bDone{false};
    std::atomic<int> lOther{0};
    std::thread stWatch([&] {
        while (!bDone.load()) {
            int32_t lErr = UPDATE_GetStatus().lErrCode;
            if (lErr != 0 && lErr != -3) {
                lOther.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < REPORTS; ++i) {
        UPDATE_ClearStatus();
        UPDATE_ReportFail(-3);
    }
    bDone.store(true);
    stWatch.join();
    EXPECT_EQ(lOther.load(), 0);
    EXPECT_EQ(UPDATE_GetStatus().lErrCode, -3);
    EXPECT_EQ(ReadText(RATE_FILE), "101");
}

TEST_F(DownloadStat, ReaderDefaults)
{
    uint32_t ulRate = 77;
    uint32_t ulStat = 77;
    UPDATE_ReadDownloadStat(&ulRate, &ulStat);
    EXPECT_EQ(ulStat, 4u) << "missing file";
    EXPECT_EQ(ulRate, 0u);

    mkdir(STAT_FILE, 0755);
    ulRate = 77;
    ulStat = 77;
    StdoutCapture stOut;
    UPDATE_ReadDownloadStat(&ulRate, &ulStat);
    EXPECT_EQ(stOut.Stop(), "failed to open");
    EXPECT_EQ(ulStat, 77u) << "outputs untouched when the file cannot be read";
    EXPECT_EQ(ulRate, 77u);
}

TEST_F(DownloadStat, RateFileNotOpenableStillReachesTheSharedState)
{
    // A link put in place of the rate file is not followed: its target keeps its content.
    WriteAll("/tmp/victim", "keep");
    ASSERT_EQ(symlink("/tmp/victim", RATE_FILE), 0);
    StdoutCapture stOut;
    UPDATE_SetUpdateRate(65);
    EXPECT_EQ(stOut.Stop(), "") << "reported in the log file only";
    EXPECT_EQ(ReadText("/tmp/victim"), "keep");
    EXPECT_EQ(UPDATE_GetStatus().lRate, 65);

    // The same for the status file.
    unlink(STAT_FILE);
    ASSERT_EQ(symlink("/tmp/victim", STAT_FILE), 0);
    StdoutCapture stOut2;
    EXPECT_EQ(UPDATE_InitDownloadStat(&g_stDownloadStat), -3);
    EXPECT_EQ(UPDATE_WriteDownloadStat(), -1);
    EXPECT_EQ(stOut2.Stop(), "failed to openfailed to open");
    EXPECT_EQ(ReadText("/tmp/victim"), "keep");
}

// One thread publishes download progress (as the HTTP progress callback does) while
// another reads the status file with the reader of this module and as a program that
// takes the shared lock: neither ever sees an empty or torn line. Also run under
// ThreadSanitizer (download_stat_tsan).
TEST_F(DownloadStat, ConcurrentPublishAndReadNeverSeeATornLine)
{
    StartDownload(0, 100);
    ASSERT_EQ(UPDATE_WriteDownloadStat(), 0);
    constexpr int PUBLISHES = 1000;
    // Alternating long and short lines: a torn write would show "500" or "10".
    const uint32_t aulRates[] = {100, 5, 55, 0};
    std::atomic<bool> bDone{false};
    std::atomic<int> lBad{0};
    std::atomic<int> lReads{0};
    std::string strFirstBad;

    std::thread stReader([&] {
        while (!bDone.load()) {
            uint32_t ulRate = 999;
            uint32_t ulStat = 999;
            UPDATE_ReadDownloadStat(&ulRate, &ulStat);
            bool bOk = ulStat == 0 && (ulRate == 100 || ulRate == 5 || ulRate == 55 || ulRate == 0);

            int fd = open(STAT_FILE, O_RDONLY);
            std::string strLine;
            if (fd >= 0) {
                flock(fd, LOCK_SH);
                char acBuf[64];
                ssize_t lGot = read(fd, acBuf, sizeof(acBuf));
                flock(fd, LOCK_UN);
                close(fd);
                strLine.assign(acBuf, lGot > 0 ? static_cast<size_t>(lGot) : 0);
            }
            bOk = bOk && (strLine == "Stat:0,DownladRate:100" || strLine == "Stat:0,DownladRate:5" ||
                          strLine == "Stat:0,DownladRate:55" || strLine == "Stat:0,DownladRate:0");
            UPDATE_STATUS_S st = UPDATE_GetStatus();
            bOk = bOk && st.lErrCode == 0 && st.lRate >= 0 && st.lRate <= 50;
            if (!bOk && lBad.fetch_add(1) == 0) {
                strFirstBad = "line [" + strLine + "] rate " + std::to_string(ulRate) + " stat " +
                              std::to_string(ulStat) + " progress " + std::to_string(st.lRate);
            }
            lReads.fetch_add(1);
        }
    });
    int lFailed = 0;
    for (int i = 0; i < PUBLISHES; ++i) {
        g_stDownloadStat.ulDownladRate = aulRates[i % 4];
        lFailed += UPDATE_WriteDownloadStat() != 0;
    }
    bDone.store(true);
    stReader.join();
    EXPECT_EQ(lFailed, 0);
    EXPECT_EQ(lBad.load(), 0) << strFirstBad;
    EXPECT_GT(lReads.load(), 10) << "the reader ran alongside";
    EXPECT_EQ(ReadText(RATE_FILE), "0");
}

// Other programs poll the rate file while stages publish: a reader sees one of the
// published values, never an empty file or a mix of two ("600" from "60" and "100").
TEST_F(DownloadStat, RateFileReadersNeverSeeAnEmptyOrMixedValue)
{
    std::atomic<bool> bDone{false};
    std::atomic<int> lBad{0};
    std::atomic<int> lReads{0};
    std::string strFirstBad;
    UPDATE_SetUpdateRate(60);
    std::thread stReader([&] {
        while (!bDone.load()) {
            std::string strValue = ReadText(RATE_FILE);
            if (strValue != "60" && strValue != "100" && strValue != "5" && lBad.fetch_add(1) == 0) {
                strFirstBad = strValue;
            }
            lReads.fetch_add(1);
        }
    });
    const uint32_t aulValues[] = {100, 5, 60};
    for (int i = 0; i < 3000; ++i) {
        UPDATE_SetUpdateRate(aulValues[i % 3]);
    }
    bDone.store(true);
    stReader.join();
    EXPECT_EQ(lBad.load(), 0) << "first bad read [" << strFirstBad << "]";
    EXPECT_GT(lReads.load(), 10) << "the reader ran alongside";
    EXPECT_EQ(ReadText(RATE_FILE), "60");
    EXPECT_EQ(ModeOf(RATE_FILE), 0644u);
    // Nothing of the writer is left beside the file.
    EXPECT_EQ(system("ls /tmp | grep -q 'update_rate.log.'"), 256);
}

}  // namespace
