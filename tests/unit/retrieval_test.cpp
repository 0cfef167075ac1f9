// SPDX-License-Identifier: Apache-2.0
// The parts of the retrieval that need neither a network nor a client tool: the HTTP
// progress report and write callback, the client command lines and the fetch command's
// refusals, in a private /tmp with the recording machine. Transfers themselves are
// tested on the simulated device (tests/device/retrieval).
#include "base/func_exec.h"
#include "base/transfer_type.h"
#include "base/update_log.h"
#include "base/update_request.h"
#include "base/update_status.h"
#include "package/container.h"
#include "support/machine_record.h"
#include "private_tmp.h"
#include "retrieval/download_stat.h"
#include "retrieval/http_load.h"
#include "retrieval/remote_file.h"
#include "test_capture.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void WriteText(const char *pszPath, const std::string &strText)
{
    FILE *pst = fopen(pszPath, "w");
    ASSERT_NE(pst, nullptr) << pszPath;
    EXPECT_EQ(fwrite(strText.data(), 1, strText.size(), pst), strText.size());
    fclose(pst);
}

class Retrieval : public PrivateTmpTest {
protected:
    void SetUp() override
    {
        PrivateTmpTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(system("rm -rf /tmp/download_stat.log /tmp/update_rate.log /tmp/Program.bin /tmp/log"), 0);
        ASSERT_EQ(UPDATE_LogOpen("/tmp/log"), 0);
        UPDATE_ClearStatus();
        UPDATE_ClearDownloadStat();
        MACHINE_ResetRecord();
    }
    void TearDown() override { UPDATE_LogClose(); }

    static std::string Log()
    {
        fflush(UPDATE_LogStream());
        return ReadText("/tmp/log");
    }

    // A download in progress: the record reset and the URL set, as the HTTP load does.
    static void StartDownload()
    {
        ASSERT_EQ(UPDATE_InitDownloadStat(&g_stDownloadStat), 0);
        snprintf(g_stDownloadStat.szUrl, sizeof(g_stDownloadStat.szUrl), "http://127.0.0.1/Program.bin");
        snprintf(g_stDownloadStat.szLocalFile, sizeof(g_stDownloadStat.szLocalFile), "/tmp/Program.bin");
    }
};

// The percentage of the current transfer, the status line and the overall progress
// (half the percentage while the download runs). The percentage is 0 while libcurl
// knows no total, also when bytes have arrived.
TEST_F(Retrieval, ProgressReportPublishesHalfThePercentage)
{
    struct Case {
        curl_off_t llTotal, llNow;
        uint32_t ulPercent;
        const char *pszRate;
    };
    const Case cases[] = {
        {0, 0, 0, "0"},                        // nothing known yet
        {0, 70000, 0, "0"},                    // bytes without a known total
        {4194304, 1048576, 25, "12"},          // 25 % of the download, 12 of the whole
        {3, 1, 33, "16"},                      // truncated, not rounded
        {4194304, 4194304, 100, "50"},         // the download covers the first half
        {5000000000LL, 2500000000LL, 50, "25"},  // beyond 32 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.llTotal) + "/" + std::to_string(c.llNow));
        StartDownload();
        EXPECT_EQ(UPDATE_HttpProgress(&g_stDownloadStat, c.llTotal, c.llNow, 0, 0), 0);
        EXPECT_EQ(g_stDownloadStat.ulStat, DOWNLOAD_STAT_RUNNING);
        EXPECT_EQ(g_stDownloadStat.ulDownladRate, c.ulPercent);
        EXPECT_EQ(g_stDownloadStat.dDlTotal, static_cast<double>(c.llTotal));
        EXPECT_EQ(g_stDownloadStat.dDlNow, static_cast<double>(c.llNow));
        EXPECT_EQ(ReadText(DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:" + std::to_string(c.ulPercent));
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE), c.pszRate);
        EXPECT_EQ(UPDATE_GetStatus().lRate, std::stoi(c.pszRate));
    }
}

// Every piece is on disk when the callback returns; the 1 ms pause comes once per
// receive buffer's worth (1 MiB) of pieces.
TEST_F(Retrieval, WriteCallbackFlushesEveryPieceAndPausesPerChunk)
{
    FILE *pst = fopen("/tmp/Program.bin", "w+");
    ASSERT_NE(pst, nullptr);
    setvbuf(pst, nullptr, _IONBF, 0);
    ASSERT_EQ(UPDATE_HttpLoad(nullptr), 0) << "the package exists: nothing is fetched";
    std::string strPiece(16384, 'x');
    size_t ulPauses = 0;
    for (int i = 1; i <= 3 * 64; ++i) {
        ASSERT_EQ(UPDATE_HttpWriteData(&strPiece[0], 1, strPiece.size(), pst), strPiece.size());
        struct stat st;
        ASSERT_EQ(stat("/tmp/Program.bin", &st), 0);
        ASSERT_EQ(st.st_size, 16384 * i);
        ulPauses = MACHINE_RecordedCalls().size();
        EXPECT_EQ(ulPauses, static_cast<size_t>(i / 64)) << "after piece " << i;
    }
    for (const MACHINE_CALL_S &stCall : MACHINE_RecordedCalls()) {
        EXPECT_EQ(stCall.strOp, "sleep_ms");
        EXPECT_EQ(stCall.strArg, "1");
    }
    fclose(pst);

    // A piece that cannot be written is reported short, so libcurl ends the transfer.
    FILE *pstFull = fopen("/dev/full", "w");
    ASSERT_NE(pstFull, nullptr);
    setvbuf(pstFull, nullptr, _IONBF, 0);
    EXPECT_LT(UPDATE_HttpWriteData(&strPiece[0], 1, strPiece.size(), pstFull), strPiece.size());
    fclose(pstFull);
}

// A transfer that fails (nothing listens on the port) ends with 4, the failure value in
// the rate file and the package and status file removed (recorded), while the shared state holds no
// failure of its own: the caller's report stores 101 and its code in one step, so the
// watch never sees -1 in between.
TEST_F(Retrieval, FailedTransferLeavesTheFailureCodeToTheReport)
{
    ASSERT_EQ(UPDATE_HttpLoad("http://127.0.0.1:1/Program.bin"), static_cast<int>(DOWNLOAD_STAT_FAILED));
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");
    int lRemovals = 0;
    for (const MACHINE_CALL_S &stCall : MACHINE_RecordedCalls()) {
        lRemovals += stCall.strOp == "system" && stCall.strArg == "rm -rf /tmp/Program.bin /tmp/download_stat.log";
    }
    EXPECT_GE(lRemovals, 1) << "the package and the status file removed";
    EXPECT_EQ(UPDATE_GetStatus().lErrCode, 0) << "no failure stored before the report";
    UPDATE_ReportFail(static_cast<int32_t>(DOWNLOAD_STAT_FAILED));
    EXPECT_EQ(UPDATE_GetStatus().lErrCode, 4);
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");
    EXPECT_NE(Log().find("Download failed err is[4]"), std::string::npos) << Log();
}

// A download that passes the bound is stopped and fails as a failed download: the HTTP
// body of a server that never ends (a loopback server here) ends with 4 and no more than
// the bound in the file; a TFTP or FTP client whose file passes it is stopped (the
// recorded command leaves the file there) and not tried again, the file removed, -1.
TEST_F(Retrieval, DownloadPastTheBoundFails)
{
    const uint64_t ullBound = 3u << 20;
    UPDATE_SetDownloadBound(ullBound);

    int lListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lListen, 0);
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lListen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)), 0);
    ASSERT_EQ(listen(lListen, 1), 0);
    socklen_t ulLen = sizeof(stAddr);
    ASSERT_EQ(getsockname(lListen, reinterpret_cast<sockaddr *>(&stAddr), &ulLen), 0);
    std::thread tServer([lListen] {
        int lConn = accept(lListen, nullptr, nullptr);
        if (lConn < 0) {
            return;
        }
        char acRequest[4096];
        (void)recv(lConn, acRequest, sizeof(acRequest), 0);
        const std::string strHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
        const std::string strBody(64 * 1024, 'b');
        bool bOk = send(lConn, strHead.data(), strHead.size(), MSG_NOSIGNAL) > 0;
        while (bOk) {
            bOk = send(lConn, strBody.data(), strBody.size(), MSG_NOSIGNAL) > 0;
        }
        close(lConn);
    });
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(ntohs(stAddr.sin_port)) + "/Program.bin";
    EXPECT_EQ(UPDATE_HttpLoad(strUrl.c_str()), static_cast<int>(DOWNLOAD_STAT_FAILED));
    tServer.join();
    close(lListen);
    struct stat st;
    ASSERT_EQ(stat(UPDATE_TMP_PACKAGE, &st), 0) << "the recorded removal leaves it to be measured";
    EXPECT_LE(static_cast<uint64_t>(st.st_size), ullBound);
    EXPECT_NE(Log().find("download passed its bound of 3145728 bytes: stopped.\n"), std::string::npos) << Log();
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");

    for (uint16_t usType : {UPDATE_TRANS_TFTP, UPDATE_TRANS_FTP}) {
        SCOPED_TRACE(usType);
        SetUp();
        MACHINE_SetCommandAnswer([](const MACHINE_CALL_S &stCall) {
            if (stCall.strArg.rfind("tftp ", 0) == 0 || stCall.strArg.rfind("ftpget ", 0) == 0) {
                WriteText(UPDATE_TMP_PACKAGE, std::string((3u << 20) + 1, 'p'));
            }
            return MACHINE_ANSWER_S();
        });
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_GetRemoteFile(usType, "127.0.0.1", "admin", "pw", "Program.bin", ""), -1);
        stOut.Stop();
        std::vector<std::string> vecOps = MACHINE_RecordedLines({"system", "stopped", "sleep"});
        ASSERT_EQ(vecOps.size(), 2u);
        EXPECT_EQ(vecOps[1].rfind("stopped ", 0), 0u) << vecOps[1];
        EXPECT_NE(lstat(UPDATE_TMP_PACKAGE, &st), 0) << "the file is removed";
        EXPECT_NE(Log().find("download passed its bound of 3145728 bytes: stopped.\n"), std::string::npos);
        EXPECT_NE(Log().find("load bin file failed! please try again!\n"), std::string::npos);
    }
    // At the bound exactly the file is whole.
    SetUp();
    MACHINE_SetCommandAnswer([](const MACHINE_CALL_S &) {
        WriteText(UPDATE_TMP_PACKAGE, std::string(3u << 20, 'p'));
        return MACHINE_ANSWER_S();
    });
    EXPECT_EQ(UPDATE_GetRemoteFile(UPDATE_TRANS_TFTP, "127.0.0.1", "admin", "pw", "Program.bin", ""), 0);
    UPDATE_SetDownloadBound(UPDATE_DOWNLOAD_BOUND_DEFAULT);
}

// Commands that are not built: another transfer type leaves the buffer empty; a command
// that would not fit the 512-byte buffer is refused instead of being run cut short.
TEST_F(Retrieval, FetchCommandRefusals)
{
    char szCmd[FUNC_CMD_SIZE];
    memset(szCmd, 'z', sizeof(szCmd));
    EXPECT_EQ(UPDATE_BuildLoadCmd(UPDATE_TRANS_LOCAL, "127.0.0.1", "admin", "pw", "Program.bin", szCmd), 0);
    EXPECT_EQ(szCmd[0], '\0');
    // Building downloads nothing: the HTTP download is the fetch's own step.
    memset(szCmd, 'z', sizeof(szCmd));
    EXPECT_EQ(UPDATE_BuildLoadCmd(UPDATE_TRANS_CLOUD, "127.0.0.1", "admin", "pw", "Program.bin", szCmd), 0);
    EXPECT_EQ(szCmd[0], '\0');
    struct stat st;
    EXPECT_NE(stat(UPDATE_TMP_PACKAGE, &st), 0) << "no download started";

    std::string strLong(470, 'd');
    for (uint16_t usType : {UPDATE_TRANS_TFTP, UPDATE_TRANS_FTP}) {
        SCOPED_TRACE(usType);
        SetUp();
        memset(szCmd, 'z', sizeof(szCmd));
        EXPECT_EQ(UPDATE_BuildLoadCmd(usType, "127.0.0.1", "admin", "secret pw", (strLong + "/Program.bin").c_str(),
                                      szCmd),
                  -1);
        EXPECT_EQ(szCmd[0], '\0');
        EXPECT_EQ(UPDATE_GetRemoteFile(usType, "127.0.0.1", "admin", "secret pw",
                                       (strLong + "/Program.bin").c_str(), ""),
                  -1);
        std::string strLog = Log();
        EXPECT_NE(strLog.find("]Get remote bin file failed.\n"), std::string::npos) << strLog;
        EXPECT_EQ(strLog.find("loading Program.bin"), std::string::npos) << "nothing runs";
        EXPECT_EQ(strLog.find("secret pw"), std::string::npos) << "the password is masked";
        EXPECT_TRUE(MACHINE_RecordedCalls().empty()) << "no try, no pause";
    }
    // A long remote path that fits still gives a command.
    std::string strFits(400, 'd');
    EXPECT_EQ(UPDATE_BuildLoadCmd(UPDATE_TRANS_TFTP, "127.0.0.1", "admin", "pw", strFits.c_str(), szCmd), 0);
    EXPECT_NE(std::string(szCmd).find("'" + strFits + "'"), std::string::npos);
}

// Each transfer type brings the package as its row says, the TFTP alias as TFTP does:
// the client's command for the types a client fetches (the same the request check
// measures), nothing for a local package (copied as its head is read) and for the HTTP
// download of a package that is there already.
TEST_F(Retrieval, EachTransferTypeFetchesAsItsRowSays)
{
    const std::string strTftp =
        "system tftp -g -r 'fw/Program.bin' -l /tmp/Program.bin -b 8192 -- '127.0.0.1' 2>>/var/log/update.log";
    const struct {
        uint16_t usType;
        bool bByClient;
        std::string strRun;  // the one command run, or empty
    } astCases[] = {
        {UPDATE_TRANS_TFTP, true, strTftp},
        {UPDATE_TRANS_TFTP_ALIAS, true, strTftp},
        {UPDATE_TRANS_FTP, true,
         "system ftpget -u 'admin' -p 'pw' -- '127.0.0.1' /tmp/Program.bin 'fw/Program.bin' 2>>/var/log/update.log"},
        {UPDATE_TRANS_LOCAL, false, ""},
        {UPDATE_TRANS_CLOUD, false, ""},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.usType);
        SetUp();
        WriteText(UPDATE_TMP_PACKAGE, "package");
        EXPECT_EQ(UPDATE_TransByClient(stCase.usType), stCase.bByClient);
        StdoutCapture stOut;
        EXPECT_EQ(UPDATE_GetRemoteFile(stCase.usType, "127.0.0.1", "admin", "pw", "fw/Program.bin", "http://x/"), 0);
        stOut.Stop();
        const std::vector<std::string> vecRuns = MACHINE_RecordedLines({"system", "argv"});
        EXPECT_EQ(vecRuns,
                  stCase.strRun.empty() ? std::vector<std::string>() : std::vector<std::string>{stCase.strRun});
        EXPECT_EQ(Log().find("loading Program.bin....\n") != std::string::npos, stCase.bByClient) << Log();
        // What the request check measures is what runs.
        EXPECT_EQ(UPDATE_CheckLoadCmd(stCase.usType, "127.0.0.1", "admin", "pw", std::string(500, 'f').c_str()),
                  stCase.bByClient ? -1 : 0);
    }
}

}  // namespace

// The one builder of the client command lines: every value from the request is one
// quoted word and comes after "--", so a path or an address that starts with "-" is the
// operand it names (the single-image fetch had no "--" and ftpget took "-x/..." for an
// option).
TEST(FetchCommand, ValuesAfterTheEndOfOptions)
{
    const struct {
        FETCH_S stFetch;
        const char *pszPassword;
        const char *pszCmd;
    } astCases[] = {
        {{UPDATE_TRANS_TFTP, "192.168.1.2", "", "-x/program.img", "/tmp/program.img"}, "",
         "tftp -g -r '-x/program.img' -l /tmp/program.img -b 8192 -- '192.168.1.2'"},
        {{UPDATE_TRANS_TFTP_ALIAS, "-a", "", "uImage", "/tmp/uImage"}, "",
         "tftp -g -r 'uImage' -l /tmp/uImage -b 8192 -- '-a'"},
        {{UPDATE_TRANS_FTP, "10.0.0.1", "ad'min", "-x/Program.bin", "/tmp/Program.bin"}, "'se cret'",
         "ftpget -u 'ad'\\''min' -p 'se cret' -- '10.0.0.1' /tmp/Program.bin '-x/Program.bin'"},
    };
    for (const auto &stCase : astCases) {
        EXPECT_EQ(UPDATE_FetchCommand(stCase.stFetch, stCase.pszPassword), stCase.pszCmd);
    }
}

namespace {

// The load command's bound: a command of one character less than the runner's buffer is
// built whole, one that fills it is refused (copied, it would lose its last character).
TEST_F(Retrieval, LoadCommandUpToItsBoundIsBuiltWhole)
{
    char szCmd[FUNC_CMD_SIZE];
    for (uint16_t usType : {UPDATE_TRANS_TFTP, UPDATE_TRANS_FTP}) {
        SCOPED_TRACE(usType);
        ASSERT_EQ(UPDATE_BuildLoadCmd(usType, "127.0.0.1", "admin", "pw", "", szCmd), 0);
        const size_t ulBase = strlen(szCmd);  // the command for an empty remote path
        const std::string strFits(FUNC_CMD_SIZE - 1 - ulBase, 'd');
        ASSERT_EQ(UPDATE_BuildLoadCmd(usType, "127.0.0.1", "admin", "pw", strFits.c_str(), szCmd), 0);
        EXPECT_EQ(strlen(szCmd), FUNC_CMD_SIZE - 1);
        EXPECT_NE(std::string(szCmd).find("'" + strFits + "'"), std::string::npos) << "the path whole";
        EXPECT_EQ(UPDATE_BuildLoadCmd(usType, "127.0.0.1", "admin", "pw", (strFits + "d").c_str(), szCmd), -1);
        EXPECT_EQ(szCmd[0], '\0');
    }
}

// A server's package whose version text and compatibility list fill their fields to the
// last byte (no terminating zero in the head): both are read whole.
TEST_F(Retrieval, HeadTextsThatFillTheirFieldsKeepTheirLastByte)
{
    std::string strHead(4096, '\0');
    const std::string strVersion = std::string(IMAGE_VERSION_SIZE - 1, 'v') + "Z";
    const std::string strCompat = std::string(IMAGE_COMPAT_SIZE - 1, 'c') + "Y";
    strHead.replace(0, strVersion.size(), strVersion);
    strHead.replace(IMAGE_VERSION_SIZE, strCompat.size(), strCompat);
    MACHINE_SetCommandAnswer([&strHead](const MACHINE_CALL_S &stCall) {
        if (stCall.strArg.rfind("tftp ", 0) == 0) {
            FILE *pstFile = fopen("/tmp/Program.bin", "wb");
            fwrite(strHead.data(), 1, strHead.size(), pstFile);
            fclose(pstFile);
        }
        return MACHINE_ANSWER_S();
    });
    char szVersion[IMAGE_VERSION_TEXT_SIZE];
    char szCompat[IMAGE_COMPAT_TEXT_SIZE];
    memset(szVersion, 'x', sizeof(szVersion));
    memset(szCompat, 'x', sizeof(szCompat));
    unsigned char aucDigest[32] = {};
    StdoutCapture stOut;
    const UPDATE_HEAD_READ_S stRead = {UPDATE_TRANS_TFTP, "10.0.0.2", "", "", "Program.bin", "/tmp/Program.bin", "",
                                       szVersion, szCompat, aucDigest};
    EXPECT_EQ(UPDATE_GetImageHead(&stRead), 0);
    stOut.Stop();
    EXPECT_EQ(std::string(szVersion), strVersion);
    EXPECT_EQ(std::string(szCompat), strCompat);
}

}  // namespace
