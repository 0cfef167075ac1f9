// Retrieval on the simulated device against its real servers: TFTP (tftpd-hpa), FTP
// (pure-ftpd with a hostile password), HTTP (nginx and the fault server).
//
// The busybox clients are watched through a spy put first on the search path: it records
// every argument exactly (length and bytes) and then runs the real client, or only
// returns a status. Each scenario of CMakeLists.txt runs some of these suites.
#include "base/update_log.h"
#include "base/update_request.h"
#include "base/update_status.h"
#include "package/digsig.h"
#include "retrieval/download_stat.h"
#include "retrieval/http_load.h"
#include "retrieval/remote_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

constexpr const char SPY_DIR[] = "/tmp/spy";
constexpr const char MARKER[] = "/tmp/hostile_marker";
constexpr const char JOURNAL[] = "/var/bench/journal";
constexpr const char TFTP_DIR[] = "/srv/tftp";
constexpr const char FTP_DIR[] = "/srv/ftp";
constexpr const char HTTP_DIR[] = "/srv/http";
constexpr const char FAULT_LOG[] = "/run/srv/http-fault.log";
constexpr const char FTP_PASSWORD[] = "se cret;\"x'q";  // the account of servers.env
constexpr const char FAULT_URL[] = "http://127.0.0.1:8080/";

std::string ReadText(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteText(const std::string &strPath, const std::string &strText, mode_t mode = 0644)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strText;
    out.close();
    return out.good() && chmod(strPath.c_str(), mode) == 0;
}

bool Exists(const std::string &strPath)
{
    return access(strPath.c_str(), F_OK) == 0;
}

std::string Pattern(size_t ulLen, unsigned ulSeed)
{
    std::string str(ulLen, '\0');
    unsigned x = ulSeed * 2654435761u + 1;
    for (size_t i = 0; i < ulLen; ++i) {
        x = x * 1103515245u + 12345u;
        str[i] = static_cast<char>(x >> 16);
    }
    return str;
}

size_t Count(const std::string &strText, const std::string &strNeedle)
{
    size_t n = 0;
    for (size_t pos = strText.find(strNeedle); pos != std::string::npos; pos = strText.find(strNeedle, pos + 1)) {
        ++n;
    }
    return n;
}

int Shell(const std::string &strCmd)
{
    int lStatus = system(strCmd.c_str());
    return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
}

double Seconds(Clock::time_point tStart)
{
    return std::chrono::duration<double>(Clock::now() - tStart).count();
}

// The spy of the busybox clients. Every call leaves SPY_DIR/call.N: the tool name and
// then each argument as LENGTH:BYTES. The mode file says what follows: "exec" runs the
// real applet, a number is returned as the exit status.
const char SPY_SCRIPT[] =
    "#!/bin/sh\n"
    "d=/tmp/spy; tool=${0##*/}\n"
    "n=$(cat $d/count 2>/dev/null || echo 0); echo $((n + 1)) >$d/count\n"
    "{ printf '%s:%s' \"${#tool}\" \"$tool\"; for a in \"$@\"; do printf '%s:%s' \"${#a}\" \"$a\"; done; } >$d/call.$n\n"
    "mode=$(cat $d/mode)\n"
    "[ \"$mode\" = exec ] && exec /bin/busybox \"$tool\" \"$@\"\n"
    "exit $mode\n";

struct SpyCall {
    std::string strTool;
    Args args;
};

std::vector<SpyCall> SpyCalls()
{
    std::vector<SpyCall> calls;
    for (int i = 0;; ++i) {
        std::string strPath = std::string(SPY_DIR) + "/call." + std::to_string(i);
        if (!Exists(strPath)) {
            break;
        }
        std::string strRec = ReadText(strPath);
        Args words;
        size_t pos = 0;
        while (pos < strRec.size()) {
            size_t ulColon = strRec.find(':', pos);
            if (ulColon == std::string::npos) {
                break;
            }
            size_t ulLen = std::stoul(strRec.substr(pos, ulColon - pos));
            words.push_back(strRec.substr(ulColon + 1, ulLen));
            pos = ulColon + 1 + ulLen;
        }
        SpyCall call;
        if (!words.empty()) {
            call.strTool = words.front();
            call.args.assign(words.begin() + 1, words.end());
        }
        calls.push_back(call);
    }
    return calls;
}

void SetSpyMode(const std::string &strMode)
{
    ASSERT_TRUE(WriteText(std::string(SPY_DIR) + "/mode", strMode + "\n"));
}

// Debian's busybox sh runs its own applets without looking at the search path, so the
// spy is seen only through a shell that does: the tests that watch the clients' arguments
// make /bin/sh dash (a POSIX shell like the board's) for their duration. BoardShell keeps
// busybox sh and proves the same values through the real servers.
void UseSpyShell(bool bOn)
{
    ASSERT_EQ(symlink(bOn ? "/usr/lib/bench/dash" : "busybox", "/bin/sh.new"), 0);
    ASSERT_EQ(rename("/bin/sh.new", "/bin/sh"), 0);
}

// Every test starts with an empty log, no package in /tmp, a clean download record
// and progress state, the spy in place (real clients) and no marker.
class Retrieval : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Shell("rm -rf /tmp/spy /tmp/Program.bin /tmp/download_stat.log /tmp/update_rate.log "
                        "/tmp/hostile_marker; mkdir -p /tmp/spy /var/log"),
                  0);
        for (const char *pszTool : {"tftp", "ftpget"}) {
            ASSERT_TRUE(WriteText(std::string(SPY_DIR) + "/" + pszTool, SPY_SCRIPT, 0755));
        }
        SetSpyMode("exec");
        static std::string s_strPath = std::string("PATH=/tmp/spy:") + getenv("PATH");
        putenv(&s_strPath[0]);

        UPDATE_LogClose();
        ASSERT_TRUE(WriteText(UPDATE_LOG_PATH, ""));
        ASSERT_EQ(UPDATE_LogOpen(UPDATE_LOG_PATH), 0);
        UPDATE_ClearDownloadStat();
        UPDATE_ClearStatus();
        m_strJournal = ReadText(JOURNAL);
    }
    void TearDown() override { UPDATE_LogClose(); }

    static std::string Log()
    {
        fflush(UPDATE_LogStream());
        return ReadText(UPDATE_LOG_PATH);
    }

    // Puts a file where a server serves it, readable by the servers' account.
    static void Serve(const std::string &strDir, const std::string &strName, const std::string &strData)
    {
        for (size_t pos = strDir.find('/', 1);; pos = strDir.find('/', pos + 1)) {
            mkdir(strDir.substr(0, pos).c_str(), 0755);
            if (pos == std::string::npos) {
                break;
            }
        }
        ASSERT_TRUE(WriteText(strDir + "/" + strName, strData));
    }

    std::string m_strJournal;
};

// ---------------------------------------------------------------------------------
// TFTP and FTP

class Fetch : public Retrieval {
protected:
    void SetUp() override
    {
        Retrieval::SetUp();
        UseSpyShell(true);
    }
    void TearDown() override
    {
        UseSpyShell(false);
        Retrieval::TearDown();
    }
};

TEST_F(Fetch, TftpAnswersOnTheSecondTry)
{
    std::string strPkg = Pattern(300000, 1);
    unlink((std::string(TFTP_DIR) + "/Program.bin").c_str());
    // The first run finds no file; the file is in place during the pause after it.
    std::thread placer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        Serve(TFTP_DIR, "Program.bin", strPkg);
    });
    auto tStart = Clock::now();
    int lRet = UPDATE_GetRemoteFile(UPDATE_TRANS_TFTP, "127.0.0.1", "admin", "x", "Program.bin", "");
    double dSecs = Seconds(tStart);
    placer.join();

    EXPECT_EQ(lRet, 0);
    std::vector<SpyCall> calls = SpyCalls();
    ASSERT_EQ(calls.size(), 2u);
    Args expected = {"-g", "-r", "Program.bin", "-l", "/tmp/Program.bin", "-b", "8192", "--", "127.0.0.1"};
    EXPECT_EQ(calls[0].strTool, "tftp");
    EXPECT_EQ(calls[0].args, expected);
    EXPECT_EQ(calls[1].args, expected);
    EXPECT_GE(dSecs, 1.0) << "one pause of a second";
    EXPECT_LT(dSecs, 2.5);
    std::string strLog = Log();
    EXPECT_EQ(Count(strLog, "loading Program.bin....\n"), 1u);
    EXPECT_EQ(Count(strLog, "]done!\n"), 1u) << strLog;
    EXPECT_EQ(Count(strLog, "load bin file failed"), 0u);
    EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), strPkg);
}

// The TFTP server answers with an error for a missing file; nothing listens for FTP on
// 127.0.0.2 (the servers are bound to 127.0.0.1), so ftpget is refused at once.
TEST_F(Fetch, ThreeFailedRunsWithAPauseAfterEach)
{
    struct Case {
        uint16_t usType;
        const char *pszAddr;
        const char *pszRemote;
        const char *pszTool;
    };
    for (const Case &c : {Case{UPDATE_TRANS_TFTP, "127.0.0.1", "missing/Program.bin", "tftp"},
                          Case{UPDATE_TRANS_FTP, "127.0.0.2", "Program.bin", "ftpget"}}) {
        SCOPED_TRACE(c.pszTool);
        SetUp();
        char szVersion[256] = {};
        char szCompat[1280] = {};
        unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
        auto tStart = Clock::now();
        int lRet = UPDATE_GetImageHead(c.usType, c.pszAddr, "admin", FTP_PASSWORD, c.pszRemote, "/tmp/Program.bin",
                                       "", szVersion, szCompat, aucDigest);
        double dSecs = Seconds(tStart);
        EXPECT_EQ(lRet, -1);
        std::vector<SpyCall> calls = SpyCalls();
        EXPECT_EQ(calls.size(), 3u);
        for (const SpyCall &call : calls) {
            EXPECT_EQ(call.strTool, c.pszTool);
        }
        EXPECT_GE(dSecs, 3.0) << "a pause after each of the three runs";
        EXPECT_LT(dSecs, 6.0);
        std::string strLog = Log();
        size_t ulFailed = strLog.find("load bin file failed! please try again!\n");
        ASSERT_NE(ulFailed, std::string::npos) << strLog;
        EXPECT_EQ(Count(strLog.substr(ulFailed), "Get remote bin file failed.\n"), 1u) << strLog;
        EXPECT_EQ(Count(strLog, "done!"), 0u);
    }
}

// pure-ftpd's account has a password with a blank, both quotes and a semicolon.
TEST_F(Fetch, FtpPasswordReachesFtpgetAsOneArgumentAndNeverTheLog)
{
    std::string strPkg = Pattern(200000, 2);
    Serve(std::string(FTP_DIR) + "/fw dir", "Program.bin", strPkg);
    char szVersion[256] = {};
    char szCompat[1280] = {};
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
    int lRet = UPDATE_GetImageHead(UPDATE_TRANS_FTP, "127.0.0.1", "admin", FTP_PASSWORD, "fw dir/Program.bin",
                                   "/tmp/Program.bin", "", szVersion, szCompat, aucDigest);
    EXPECT_EQ(lRet, 0);
    EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), strPkg);
    EXPECT_EQ(std::string(szVersion), strPkg.substr(0, strnlen(strPkg.data(), 255)));

    std::vector<SpyCall> calls = SpyCalls();
    ASSERT_EQ(calls.size(), 1u);
    Args expected = {"-u", "admin", "-p", FTP_PASSWORD, "--", "127.0.0.1", "/tmp/Program.bin", "fw dir/Program.bin"};
    EXPECT_EQ(calls[0].strTool, "ftpget");
    EXPECT_EQ(calls[0].args, expected);

    std::string strLog = Log();
    EXPECT_EQ(Count(strLog, "se cret"), 0u) << strLog;
    EXPECT_EQ(Count(strLog, "x'q"), 0u);
    EXPECT_NE(strLog.find(std::string("loading cmd: ftpget -u 'admin' -p ") + UPDATE_PASSWORD_MASK + " -- "),
              std::string::npos)
        << strLog;
    EXPECT_EQ(Count(strLog, "]done!\n"), 1u);
}

// Values that would be shell syntax, or options of the client, if they were not quoted
// and the options were not ended. Each must arrive unchanged as one argument, and
// nothing else may run: no marker file, no call of a bench tool (journal).
TEST_F(Fetch, HostileRequestValuesReachTheClientUnchanged)
{
    const std::string strMark = std::string(MARKER);
    struct Case {
        const char *pszWhat;
        std::string strAddr, strUser, strPass, strPath;
    };
    const std::vector<Case> cases = {
        {"blanks and quotes", "127.0.0.1 x", "ad min", "a b'c\"d", "my dir/it's \"q\"/Program.bin"},
        {"command separators", "1;touch " + strMark, "u&&touch " + strMark, "p|touch " + strMark,
         "d;loadtools /x ManuInfo;/Program.bin"},
        {"substitutions", "$(touch " + strMark + ")", "`touch " + strMark + "`", "$(loadtools /y CfgInfo)",
         "$(touch " + strMark + ")/`touch " + strMark + "`/Program.bin"},
        {"newlines", "h\ntouch " + strMark, "u\ntouch " + strMark, "p\nloadtools /z x", "a\ntouch " + strMark + "\n/b"},
        {"leading dashes", "-l/tmp/evil", "-x", "--pw", "-r/evil/Program.bin"},
        {"empty values", "", "", "", ""},
    };
    for (uint16_t usType : {UPDATE_TRANS_TFTP, UPDATE_TRANS_FTP}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.pszWhat) + (usType == UPDATE_TRANS_TFTP ? " tftp" : " ftp"));
            SetUp();
            SetSpyMode("0");
            ASSERT_EQ(UPDATE_GetRemoteFile(usType, c.strAddr.c_str(), c.strUser.c_str(), c.strPass.c_str(),
                                           c.strPath.c_str(), ""),
                      0);
            std::vector<SpyCall> calls = SpyCalls();
            ASSERT_EQ(calls.size(), 1u);
            Args expected =
                usType == UPDATE_TRANS_TFTP
                    ? Args{"-g", "-r", c.strPath, "-l", "/tmp/Program.bin", "-b", "8192", "--", c.strAddr}
                    : Args{"-u", c.strUser, "-p", c.strPass, "--", c.strAddr, "/tmp/Program.bin", c.strPath};
            EXPECT_EQ(calls[0].strTool, usType == UPDATE_TRANS_TFTP ? "tftp" : "ftpget");
            EXPECT_EQ(calls[0].args, expected);
            EXPECT_FALSE(Exists(MARKER));
            EXPECT_EQ(ReadText(JOURNAL), m_strJournal) << "a bench tool ran";
            if (usType == UPDATE_TRANS_FTP && !c.strPass.empty()) {
                EXPECT_EQ(Count(Log(), c.strPass), 0u) << "password in the log";
            }
        }
    }
}

// A URL never meets a shell; the fault server sees the path exactly as given.
TEST_F(Fetch, HostileUrlReachesTheServerUnchanged)
{
    // libcurl refuses a blank in a URL; everything else goes as it is.
    const std::string strPath = "a;$(touch%20/tmp/hostile_marker)`touch%20/tmp/hostile_marker`'x\"|y.bin";
    std::string strBefore = ReadText(FAULT_LOG);
    int lRet = UPDATE_GetRemoteFile(UPDATE_TRANS_CLOUD, "", "", "", "", (FAULT_URL + strPath).c_str());
    EXPECT_EQ(lRet, UPDATE_HTTP_TOO_SMALL) << "a 404 page";
    std::string strNew = ReadText(FAULT_LOG).substr(strBefore.size());
    EXPECT_NE(strNew.find("GET /" + strPath + " "), std::string::npos) << strNew;
    EXPECT_FALSE(Exists(MARKER));
    EXPECT_EQ(ReadText(JOURNAL), m_strJournal);
    EXPECT_TRUE(SpyCalls().empty());
}

// The board's own shell (busybox sh) between the updater and the real servers: a TFTP
// file and an FTP password that hold shell syntax arrive intact (the servers find the
// file and accept the login) and nothing else runs.
class BoardShell : public Retrieval {};

TEST_F(BoardShell, HostileValuesThroughTheRealServers)
{
    const std::string strDir = "it's \"a\" dir;$(touch /tmp/hostile_marker)`touch /tmp/hostile_marker`";
    std::string strPkg = Pattern(100000, 10);
    Serve(std::string(TFTP_DIR) + "/" + strDir, "Program.bin", strPkg);
    Serve(std::string(FTP_DIR) + "/" + strDir, "Program.bin", strPkg);
    for (uint16_t usType : {UPDATE_TRANS_TFTP, UPDATE_TRANS_FTP}) {
        SCOPED_TRACE(usType);
        SetUp();
        char szVersion[256] = {};
        char szCompat[1280] = {};
        unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
        EXPECT_EQ(UPDATE_GetImageHead(usType, "127.0.0.1", "admin", FTP_PASSWORD, (strDir + "/Program.bin").c_str(),
                                      "/tmp/Program.bin", "", szVersion, szCompat, aucDigest),
                  0)
            << Log();
        EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), strPkg);
        EXPECT_FALSE(Exists(MARKER));
        EXPECT_EQ(ReadText(JOURNAL), m_strJournal);
        std::string strLog = Log();
        EXPECT_EQ(Count(strLog, "se cret"), 0u) << strLog;
        EXPECT_EQ(Count(strLog, "]done!\n"), 1u);
    }
}

// ---------------------------------------------------------------------------------
// Local packages and the head

class Head : public Retrieval {};

TEST_F(Head, LocalDirectoryWithoutPackage)
{
    ASSERT_EQ(Shell("mkdir -p /tmp/empty_dir"), 0);
    char szVersion[256] = {};
    char szCompat[1280] = {};
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
    int lRet = UPDATE_GetImageHead(UPDATE_TRANS_LOCAL, "", "", "", "/tmp/empty_dir/Program.bin",
                                   "/tmp/empty_dir/Program.bin", "", szVersion, szCompat, aucDigest);
    EXPECT_EQ(lRet, -3);
    EXPECT_TRUE(SpyCalls().empty()) << "nothing is fetched";
    std::string strLog = Log();
    EXPECT_NE(strLog.find("]Get version failed (error No such file or directory)\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("]open file:/tmp/empty_dir/Program.bin\n"), std::string::npos);
}

TEST_F(Head, ShortPackageAndTheNulAtTheEndOfEachBlock)
{
    struct Case {
        const char *pszWhat;
        std::string strData;
    };
    std::string strFull(256, 'V');
    strFull += std::string(1280, 'C');
    strFull += Pattern(3000, 3);
    for (const Case &c : {Case{"100 bytes", Pattern(100, 4)}, Case{"no NUL in either block", strFull}}) {
        SCOPED_TRACE(c.pszWhat);
        ASSERT_TRUE(WriteText("/tmp/local.bin", c.strData));
        char szVersion[256] = {};
        char szCompat[1280] = {};
        unsigned char aucDigest[UPDATE_DIGEST_SIZE];
        memset(aucDigest, 0xab, sizeof(aucDigest));
        ASSERT_EQ(UPDATE_GetImageHead(UPDATE_TRANS_LOCAL, "", "", "", "/tmp/local.bin", "/tmp/local.bin", "",
                                      szVersion, szCompat, aucDigest),
                  0);
        size_t ulHead = std::min<size_t>(c.strData.size(), 255);
        EXPECT_EQ(std::string(szVersion, ulHead), c.strData.substr(0, ulHead));
        EXPECT_EQ(szVersion[255], '\0');
        EXPECT_EQ(szCompat[1279], '\0');
        if (c.strData.size() <= 256) {
            EXPECT_EQ(std::string(szCompat, sizeof(szCompat)), std::string(sizeof(szCompat), '\0'));
        } else {
            EXPECT_EQ(std::string(szCompat, 1279), c.strData.substr(256, 1279));
        }
        // No "/.pub_key" on this device: the digest stays as it was.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(aucDigest), sizeof(aucDigest)),
                  std::string(sizeof(aucDigest), '\xab'));
    }
}

// ---------------------------------------------------------------------------------
// The signature step ("/.pub_key" present)

class Signed : public Retrieval {};

std::string PackageDigest(const char *pszFile)
{
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
    int fd = open(pszFile, O_RDONLY);
    int lRet = fd >= 0 ? UPDATE_CountPackageDigest(fd, aucDigest) : -1;
    if (fd >= 0) {
        close(fd);
    }
    return lRet == 0 ? std::string(reinterpret_cast<char *>(aucDigest), sizeof(aucDigest)) : "";
}

// The digest comes out of the head reader for a package fetched by TFTP (an ordinary
// request) and for one read in place, whatever the caller goes on to do with it.
TEST_F(Signed, SignatureBlockIsDecryptedWheneverTheKeyExists)
{
    ASSERT_TRUE(Exists("/.pub_key"));
    std::string strPkg = ReadText("/tmp/fix/signed.bin");
    Serve(TFTP_DIR, "Program.bin", strPkg);
    std::string strExpected = PackageDigest("/tmp/fix/signed.bin");
    ASSERT_EQ(strExpected.size(), UPDATE_DIGEST_SIZE);

    struct Case {
        uint16_t usType;
        const char *pszRemote;
        const char *pszLocal;
    };
    for (const Case &c : {Case{UPDATE_TRANS_TFTP, "Program.bin", "/tmp/Program.bin"},
                          Case{UPDATE_TRANS_LOCAL, "/tmp/fix/signed.bin", "/tmp/fix/signed.bin"}}) {
        SCOPED_TRACE(c.usType);
        SetUp();
        char szVersion[256] = {};
        char szCompat[1280] = {};
        unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
        ASSERT_EQ(UPDATE_GetImageHead(c.usType, "127.0.0.1", "admin", "x", c.pszRemote, c.pszLocal, "", szVersion,
                                      szCompat, aucDigest),
                  0)
            << Log();
        EXPECT_EQ(std::string(reinterpret_cast<char *>(aucDigest), sizeof(aucDigest)), strExpected);
        EXPECT_EQ(std::string(szCompat), "BENCH-NVR12");
        EXPECT_EQ(UPDATE_CheckDigSig(c.pszLocal, aucDigest), 0);
    }
}

TEST_F(Signed, SignatureOfAnotherKeyCannotBeDecrypted)
{
    char szVersion[256] = {};
    char szCompat[1280] = {};
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
    EXPECT_EQ(UPDATE_GetImageHead(UPDATE_TRANS_LOCAL, "", "", "", "/tmp/fix/other.bin", "/tmp/fix/other.bin", "",
                                  szVersion, szCompat, aucDigest),
              -1);
    EXPECT_NE(Log().find("]Decrypt sha256 data failed!\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------
// HTTP

class Http : public Retrieval {
protected:
    static void Fault(const std::string &strSettings)
    {
        ASSERT_EQ(Shell("/usr/lib/servers/srv.sh fault " + strSettings), 0);
    }
    static std::string NewFaultLog(const std::string &strBefore) { return ReadText(FAULT_LOG).substr(strBefore.size()); }
    static void ExpectNothingLeft()
    {
        EXPECT_FALSE(Exists(UPDATE_TMP_PACKAGE));
        EXPECT_FALSE(Exists(DOWNLOAD_STAT_FILE));
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "101");
    }
};

TEST_F(Http, ExistingPackageMakesNoRequest)
{
    ASSERT_TRUE(WriteText(UPDATE_TMP_PACKAGE, "already here"));
    std::string strBefore = ReadText(FAULT_LOG);
    EXPECT_EQ(UPDATE_HttpLoad((std::string(FAULT_URL) + "Program.bin").c_str()), 0);
    EXPECT_EQ(NewFaultLog(strBefore), "");
    EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), "already here");
    EXPECT_FALSE(Exists(DOWNLOAD_STAT_FILE));
}

// Answers that are not the package, and redirect chains.
TEST_F(Http, AnswersThatAreNotThePackage)
{
    Serve(HTTP_DIR, "Program.bin", Pattern(50000, 5));
    struct Case {
        const char *pszWhat;
        const char *pszFault;
        const char *pszPath;
        int lResult;
        const char *pszLogged;  // "err is %d/%d" of the last transfer, or null
    };
    const Case cases[] = {
        {"404 with 300 bytes", "", "none.bin", 2, "err is 0/404"},
        {"404 with a 20 KiB page", "notfound_body=20480", "none.bin", 2, "err is 0/404"},
        {"500 with a 20 KiB page", "notfound_body=20480", "status/500/Program.bin", 2, "err is 0/500"},
        {"no length header", "no_length=1", "Program.bin", 2, nullptr},
        {"three redirects", "", "redirect/3/Program.bin", 0, nullptr},
        {"four redirects", "", "redirect/4/Program.bin", 4, "err is 47/302"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SetUp();
        Fault(c.pszFault);
        int lRet = UPDATE_HttpLoad((std::string(FAULT_URL) + c.pszPath).c_str());
        EXPECT_EQ(lRet, c.lResult);
        std::string strLog = Log();
        if (c.pszLogged != nullptr) {
            EXPECT_NE(strLog.find(std::string("Http breakpoint transmission fails. ") + c.pszLogged + "\n"),
                      std::string::npos)
                << strLog;
        }
        if (c.lResult == 0) {
            EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), Pattern(50000, 5));
            EXPECT_EQ(ReadText(DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:100");
            continue;
        }
        EXPECT_NE(strLog.find(c.lResult == 2 ? "]File too small, maybe no file on website."
                                             : "]Fail to call curl_easy_perform, err:47"),
                  std::string::npos)
            << strLog;
        EXPECT_NE(strLog.find("Download failed err is[" + std::to_string(c.lResult) + "]"), std::string::npos);
        ExpectNothingLeft();
        EXPECT_EQ(UPDATE_GetStatus().lErrCode, -1);
    }
    Fault("");
}

// The status file and the rate file sampled while a throttled download runs: the
// percentage and the overall progress rise, and end at 100 % and 50 before a stage
// value is folded in.
TEST_F(Http, ProgressFilesMoveDuringTheDownload)
{
    std::string strPkg = Pattern(3 << 20, 6);
    Serve(HTTP_DIR, "Program.bin", strPkg);
    Fault("rate=2097152");
    std::atomic<bool> bDone(false);
    std::vector<std::pair<unsigned, unsigned>> samples;  // (DownladRate, overall progress)
    std::thread sampler([&] {
        while (!bDone) {
            // The rate file is written after the status file: read first, it never
            // shows more than half of what the status file shows after it.
            unsigned ulStat = 0, ulRate = 0, ulOverall = 0;
            std::string strRate = ReadText(UPDATE_RATE_FILE);
            std::string strStat = ReadText(DOWNLOAD_STAT_FILE);
            if (sscanf(strStat.c_str(), "Stat:%u,DownladRate:%u", &ulStat, &ulRate) == 2 &&
                sscanf(strRate.c_str(), "%u", &ulOverall) == 1) {
                samples.emplace_back(ulRate, ulOverall);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });
    int lRet = UPDATE_HttpLoad((std::string(FAULT_URL) + "Program.bin").c_str());
    bDone = true;
    sampler.join();
    Fault("");

    EXPECT_EQ(lRet, 0);
    EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), strPkg);
    ASSERT_GE(samples.size(), 20u);
    size_t ulMidway = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        EXPECT_GE(samples[i].first, samples[i - 1].first) << "sample " << i;
        EXPECT_GE(samples[i].second, samples[i - 1].second) << "sample " << i;
        EXPECT_LE(samples[i].second, samples[i].first / 2) << "sample " << i;
        if (samples[i].first > 10 && samples[i].first < 90) {
            ++ulMidway;
        }
    }
    EXPECT_GE(ulMidway, 5u) << "seen on its way";
    EXPECT_EQ(ReadText(DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:100");
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "50");
    EXPECT_EQ(UPDATE_GetStatus().lRate, 50);
    UPDATE_SetUpdateRate(20);
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "60");
}

// 64 MiB from nginx on the loopback: the updater's download against busybox wget of the
// same URL, alternately, three times each (the best of each). The ratio is printed for
// the record.
TEST_F(Http, SpeedAgainstBusyboxWget)
{
    ASSERT_EQ(Shell("head -c 67108864 /dev/urandom > /srv/http/big.bin && chmod 644 /srv/http/big.bin"), 0);
    const char *pszUrl = "http://127.0.0.1/big.bin";
    double dWget = 1e9, dOurs = 1e9;
    for (int lRound = 0; lRound < 3; ++lRound) {
        auto tStart = Clock::now();
        ASSERT_EQ(Shell(std::string("/bin/busybox wget -q -O /tmp/wget.bin ") + pszUrl), 0);
        dWget = std::min(dWget, Seconds(tStart));
        ASSERT_EQ(Shell("rm -f /tmp/wget.bin /tmp/Program.bin"), 0);
        UPDATE_ClearDownloadStat();
        tStart = Clock::now();
        ASSERT_EQ(UPDATE_HttpLoad(pszUrl), 0);
        dOurs = std::min(dOurs, Seconds(tStart));
        struct stat st;
        ASSERT_EQ(stat(UPDATE_TMP_PACKAGE, &st), 0);
        EXPECT_EQ(st.st_size, 67108864);
        ASSERT_EQ(Shell("rm -f /tmp/Program.bin"), 0);
    }
    unlink("/srv/http/big.bin");
    double dRatio = dOurs / dWget;
    printf("MEASURED 64 MiB from nginx: busybox wget %.2f s, update %.2f s, ratio %.2f\n", dWget, dOurs, dRatio);
    RecordProperty("ratio", std::to_string(dRatio));
    EXPECT_LT(dRatio, 3.0) << "far off the goal of 1.5";
}

// Stalls of the fault server; each case waits for libcurl's low-speed abort (30 s
// below one byte a second), so each runs in a scenario of its own.
class HttpStall : public Http {};

TEST_F(HttpStall, MidFileStallIsResumed)
{
    std::string strPkg = Pattern(4 << 20, 7);
    Serve(HTTP_DIR, "Program.bin", strPkg);
    Fault("stall_after=1048576 stall_secs=45");
    int lRet = UPDATE_HttpLoad((std::string(FAULT_URL) + "Program.bin").c_str());
    Fault("");
    EXPECT_EQ(lRet, 0);
    std::string strLog = Log();
    size_t ulFirst = strLog.find("Http breakpoint transmission fails. err is 28/200\n");
    size_t ulSecond = strLog.find("Http breakpoint transmission fails. err is 0/206\n");
    EXPECT_NE(ulFirst, std::string::npos) << strLog;
    EXPECT_NE(ulSecond, std::string::npos) << strLog;
    EXPECT_LT(ulFirst, ulSecond);
    EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), strPkg);
    EXPECT_EQ(ReadText(DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:100");
    EXPECT_NE(ReadText(FAULT_LOG).find("range=bytes=1048576- status=206"), std::string::npos);
}

TEST_F(HttpStall, StallBeforeTheFirstByteFails)
{
    Serve(HTTP_DIR, "Program.bin", Pattern(1 << 20, 8));
    Fault("stall_after=0 stall_secs=40");
    int lRet = UPDATE_HttpLoad((std::string(FAULT_URL) + "Program.bin").c_str());
    Fault("");
    EXPECT_EQ(lRet, UPDATE_HTTP_FAILED);
    std::string strLog = Log();
    EXPECT_EQ(Count(strLog, "Http breakpoint transmission fails. err is 28/"), 1u) << "no resume: " << strLog;
    EXPECT_NE(strLog.find("]Fail to call curl_easy_perform, err:28"), std::string::npos);
    ExpectNothingLeft();
}

// After a resume the whole file counts: a last part under 10240 bytes is no failure.
TEST_F(HttpStall, ResumedDownloadWithAShortLastPart)
{
    const size_t ulSize = 1 << 20;
    std::string strPkg = Pattern(ulSize, 9);
    Serve(HTTP_DIR, "Program.bin", strPkg);
    Fault("stall_after=" + std::to_string(ulSize - 5000) + " stall_secs=45");
    int lRet = UPDATE_HttpLoad((std::string(FAULT_URL) + "Program.bin").c_str());
    Fault("");
    EXPECT_EQ(lRet, 0) << Log();
    EXPECT_NE(Log().find("err is 0/206\n"), std::string::npos);
    EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), strPkg);
    EXPECT_NE(ReadText(FAULT_LOG).find("status=206 length=5000"), std::string::npos);
}

}  // namespace
