// SPDX-License-Identifier: Apache-2.0
// Retrieval on the simulated device against its real servers: TFTP (tftpd-hpa), FTP
// (pure-ftpd with a hostile password), HTTP (nginx and the fault server).
//
// What the busybox clients receive is read at each program start through ptrace (see
// TraceExecs). Each scenario of CMakeLists.txt runs some of these suites.
#include "base/func_exec.h"
#include "base/update_log.h"
#include "base/update_request.h"
#include "base/update_status.h"
#include "package/container.h"
#include "package/digsig.h"
#include "package/verify.h"
#include "retrieval/download_stat.h"
#include "retrieval/http_load.h"
#include "retrieval/remote_file.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <csignal>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

constexpr const char MARKER[] = "/tmp/hostile_marker";
constexpr const char JOURNAL[] = "/var/bench/journal";
constexpr const char TFTP_DIR[] = "/srv/tftp";
constexpr const char FTP_DIR[] = "/srv/ftp";
constexpr const char HTTP_DIR[] = "/srv/http";
constexpr const char FAULT_LOG[] = "/run/srv/http-fault.log";
constexpr const char FTP_PASSWORD[] = "se cret;\"x'q";  // the account of servers.env
constexpr const char FAULT_URL[] = "http://127.0.0.1:8080/";

bool WriteText(const std::string &strPath, const std::string &strText, mode_t mode = 0644)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strText;
    out.close();
    return out.good() && chmod(strPath.c_str(), mode) == 0;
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

// The programs a call starts, seen through ptrace: the call runs in a child that is
// traced with everything it starts, and at each exec the new argument vector is read
// from /proc/PID/cmdline while the process waits. Debian's busybox sh runs an applet by
// executing itself under the applet's name, so this sees the arguments exactly as the
// board's shell hands them to tftp or ftpget.
struct TRACE_S {
    int lStatus;                // exit status of the call (its int result & 0xff), -1 if killed
    std::vector<Args> execs;    // every program started, argv[0] first
};

Args CmdLine(pid_t pid)
{
    std::string strRaw = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    Args args;
    size_t pos = 0;
    while (pos < strRaw.size()) {
        size_t ulEnd = strRaw.find('\0', pos);
        if (ulEnd == std::string::npos) {
            ulEnd = strRaw.size();
        }
        args.push_back(strRaw.substr(pos, ulEnd - pos));
        pos = ulEnd + 1;
    }
    return args;
}

TRACE_S TraceExecs(const std::function<int()> &fnCall)
{
    TRACE_S stTrace = {-1, {}};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        int lRet = fnCall();
        fflush(nullptr);
        _exit(lRet & 0xff);
    }
    int lStatus = 0;
    if (pid < 0 || waitpid(pid, &lStatus, 0) != pid || !WIFSTOPPED(lStatus)) {
        return stTrace;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC |
               PTRACE_O_EXITKILL);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
        pid_t w = waitpid(-1, &lStatus, __WALL);
        if (w < 0) {
            break;  // no traced process is left
        }
        if (WIFEXITED(lStatus) || WIFSIGNALED(lStatus)) {
            if (w == pid) {
                stTrace.lStatus = WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
            }
            continue;
        }
        int lSignal = WSTOPSIG(lStatus);
        int lEvent = lStatus >> 16;
        if (lEvent == PTRACE_EVENT_EXEC) {
            stTrace.execs.push_back(CmdLine(w));
        }
        // Event stops, the first stop of a new process and the exec trap carry no
        // signal for the process; anything else is handed on.
        bool bOwn = lEvent != 0 || lSignal == SIGSTOP || lSignal == SIGTRAP;
        ptrace(PTRACE_CONT, w, nullptr, reinterpret_cast<void *>(static_cast<long>(bOwn ? 0 : lSignal)));
    }
    return stTrace;
}

// The started programs named pszTool.
std::vector<Args> Runs(const TRACE_S &stTrace, const char *pszTool)
{
    std::vector<Args> runs;
    for (const Args &args : stTrace.execs) {
        if (!args.empty() && args[0] == pszTool) {
            runs.push_back(args);
        }
    }
    return runs;
}

// The head read of stHead: the request's values, its paths, its URL and the buffers.
int ImageHead(const UPDATE_HEAD_READ_S &stHead)
{
    return UPDATE_GetImageHead(&stHead);
}

// Every test starts with an empty log, no package in /tmp, a clean download record
// and progress state, and no marker.
class Retrieval : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Shell("rm -rf /tmp/Program.bin /tmp/download_stat.log /tmp/update_rate.log "
                        "/tmp/hostile_marker; mkdir -p /var/log"),
                  0);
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

class Fetch : public Retrieval {};

const Args TFTP_ARGS = {"tftp", "-g", "-r", "Program.bin", "-l", "/tmp/Program.bin", "-b", "8192", "--", "127.0.0.1"};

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
    TRACE_S stTrace = TraceExecs(
        [] { return UPDATE_GetRemoteFile(UPDATE_TRANS_TFTP, "127.0.0.1", "admin", "x", "Program.bin", ""); });
    double dSecs = Seconds(tStart);
    placer.join();

    EXPECT_EQ(stTrace.lStatus, 0);
    EXPECT_EQ(Runs(stTrace, "tftp"), std::vector<Args>({TFTP_ARGS, TFTP_ARGS}));
    EXPECT_GE(dSecs, 1.0) << "one pause of a second";
    EXPECT_LT(dSecs, 3.0);
    std::string strLog = Log();
    EXPECT_EQ(Count(strLog, "]loading Program.bin....\n"), 1u);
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
        auto tStart = Clock::now();
        TRACE_S stTrace = TraceExecs([&] {
            char szVersion[IMAGE_VERSION_TEXT_SIZE] = {};
            char szCompat[IMAGE_COMPAT_TEXT_SIZE] = {};
            unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
            return ImageHead({c.usType, c.pszAddr, "admin", FTP_PASSWORD, c.pszRemote, "/tmp/Program.bin",
                                       "", szVersion, szCompat, aucDigest});
        });
        double dSecs = Seconds(tStart);
        EXPECT_EQ(stTrace.lStatus, 255) << "-1";
        EXPECT_EQ(Runs(stTrace, c.pszTool).size(), 3u);
        EXPECT_GE(dSecs, 3.0) << "a pause after each of the three runs";
        EXPECT_LT(dSecs, 6.0);
        std::string strLog = Log();
        size_t ulFailed = strLog.find("]load bin file failed! please try again!\n");
        ASSERT_NE(ulFailed, std::string::npos) << strLog;
        EXPECT_EQ(Count(strLog.substr(ulFailed), "]Get remote bin file failed.\n"), 1u) << strLog;
        EXPECT_EQ(Count(strLog, "done!"), 0u);
    }
}

// pure-ftpd's account has a password with a blank, both quotes and a semicolon.
TEST_F(Fetch, FtpPasswordReachesFtpgetAsOneArgumentAndNeverTheLog)
{
    std::string strPkg = Pattern(200000, 2);
    Serve(std::string(FTP_DIR) + "/fw dir", "Program.bin", strPkg);
    TRACE_S stTrace = TraceExecs([] {
        char szVersion[IMAGE_VERSION_TEXT_SIZE] = {};
        char szCompat[IMAGE_COMPAT_TEXT_SIZE] = {};
        unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
        return ImageHead({UPDATE_TRANS_FTP, "127.0.0.1", "admin", FTP_PASSWORD, "fw dir/Program.bin",
                                   "/tmp/Program.bin", "", szVersion, szCompat, aucDigest});
    });
    EXPECT_EQ(stTrace.lStatus, 0);
    EXPECT_EQ(ReadText(UPDATE_TMP_PACKAGE), strPkg);
    Args expected = {"ftpget", "-u", "admin", "-p", FTP_PASSWORD, "--", "127.0.0.1", "/tmp/Program.bin",
                     "fw dir/Program.bin"};
    EXPECT_EQ(Runs(stTrace, "ftpget"), std::vector<Args>({expected}));

    std::string strLog = Log();
    EXPECT_EQ(Count(strLog, "se cret"), 0u) << strLog;
    EXPECT_EQ(Count(strLog, "x'q"), 0u);
    EXPECT_NE(strLog.find(std::string("]loading cmd: ftpget -u 'admin' -p ") + UPDATE_PASSWORD_MASK +
                          " -- '127.0.0.1' /tmp/Program.bin 'fw dir/Program.bin' 2>>/var/log/update.log\n"),
              std::string::npos)
        << strLog;
    EXPECT_EQ(Count(strLog, "]done!\n"), 1u);
}

// Values that would be shell syntax, or options of the client, if they were not quoted
// and the options were not ended. Each command is built and run once through the board's
// shell: each value must arrive unchanged as one argument, and nothing else may run (no
// other program started, no marker file, no call of a bench tool in the journal).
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
        {"leading dashes", "-l/tmp/hostile_marker", "-x", "--pw", "-r/evil/Program.bin"},
        {"empty values", "", "", "", ""},
    };
    for (uint16_t usType : {UPDATE_TRANS_TFTP, UPDATE_TRANS_FTP}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.pszWhat) + (usType == UPDATE_TRANS_TFTP ? " tftp" : " ftp"));
            SetUp();
            TRACE_S stTrace = TraceExecs([&] {
                char szCmd[512] = {};
                int lRet = UPDATE_BuildLoadCmd(usType, c.strAddr.c_str(), c.strUser.c_str(), c.strPass.c_str(),
                                               c.strPath.c_str(), szCmd);
                return lRet != 0 ? 99 : FUNC_System(szCmd);
            });
            EXPECT_NE(stTrace.lStatus, 99);
            Args expected =
                usType == UPDATE_TRANS_TFTP
                    ? Args{"tftp", "-g", "-r", c.strPath, "-l", "/tmp/Program.bin", "-b", "8192", "--", c.strAddr}
                    : Args{"ftpget", "-u", c.strUser, "-p", c.strPass, "--", c.strAddr, "/tmp/Program.bin",
                           c.strPath};
            // The shell, then the client, and nothing else.
            ASSERT_EQ(stTrace.execs.size(), 2u);
            EXPECT_EQ(stTrace.execs[0].front(), "sh");
            EXPECT_EQ(stTrace.execs[1], expected);
            EXPECT_FALSE(Exists(MARKER));
            EXPECT_EQ(ReadText(JOURNAL), m_strJournal) << "a bench tool ran";
        }
    }
}

// A URL never meets a shell; the fault server sees the path exactly as given.
TEST_F(Fetch, HostileUrlReachesTheServerUnchanged)
{
    // libcurl refuses a blank in a URL; everything else goes as it is.
    const std::string strPath = "a;$(touch%20/tmp/hostile_marker)`touch%20/tmp/hostile_marker`'x\"|y.bin";
    std::string strBefore = ReadText(FAULT_LOG);
    TRACE_S stTrace = TraceExecs(
        [&] { return UPDATE_GetRemoteFile(UPDATE_TRANS_CLOUD, "", "", "", "", (FAULT_URL + strPath).c_str()); });
    EXPECT_EQ(stTrace.lStatus, UPDATE_HTTP_TOO_SMALL) << "a 404 page";
    std::string strNew = ReadText(FAULT_LOG).substr(strBefore.size());
    EXPECT_NE(strNew.find("GET /" + strPath + " "), std::string::npos) << strNew;
    EXPECT_FALSE(Exists(MARKER));
    EXPECT_EQ(ReadText(JOURNAL), m_strJournal);
    // Only the clean-up of the failed download runs a command.
    for (const Args &args : stTrace.execs) {
        EXPECT_EQ(args, Args({"sh", "-c", "rm -rf /tmp/Program.bin /tmp/download_stat.log"}));
    }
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
        char szVersion[IMAGE_VERSION_TEXT_SIZE] = {};
        char szCompat[IMAGE_COMPAT_TEXT_SIZE] = {};
        unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
        EXPECT_EQ(ImageHead({usType, "127.0.0.1", "admin", FTP_PASSWORD, (strDir + "/Program.bin").c_str(),
                                      "/tmp/Program.bin", "", szVersion, szCompat, aucDigest}),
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
    TRACE_S stTrace = TraceExecs([] {
        char szVersion[IMAGE_VERSION_TEXT_SIZE] = {};
        char szCompat[IMAGE_COMPAT_TEXT_SIZE] = {};
        unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
        return ImageHead({UPDATE_TRANS_LOCAL, "", "", "", "/tmp/empty_dir/Program.bin",
                                   "/tmp/empty_dir/Program.bin", "", szVersion, szCompat, aucDigest});
    });
    EXPECT_EQ(stTrace.lStatus, 253) << "-3";
    EXPECT_TRUE(stTrace.execs.empty()) << "no command runs";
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
        char szVersion[IMAGE_VERSION_TEXT_SIZE] = {};
        char szCompat[IMAGE_COMPAT_TEXT_SIZE] = {};
        unsigned char aucDigest[UPDATE_DIGEST_SIZE];
        memset(aucDigest, 0xab, sizeof(aucDigest));
        ASSERT_EQ(ImageHead({UPDATE_TRANS_LOCAL, "", "", "", "/tmp/local.bin", "/tmp/local.bin", "",
                                      szVersion, szCompat, aucDigest}),
                  0);
        // A block without a NUL ends at the field's end, its last character kept.
        size_t ulHead = std::min<size_t>(c.strData.size(), 256);
        EXPECT_EQ(std::string(szVersion, ulHead), c.strData.substr(0, ulHead));
        EXPECT_EQ(szVersion[256], '\0');
        EXPECT_EQ(szCompat[1280], '\0');
        if (c.strData.size() <= 256) {
            EXPECT_EQ(std::string(szCompat, sizeof(szCompat)), std::string(sizeof(szCompat), '\0'));
        } else {
            EXPECT_EQ(std::string(szCompat, 1280), c.strData.substr(256, 1280));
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
        char szVersion[IMAGE_VERSION_TEXT_SIZE] = {};
        char szCompat[IMAGE_COMPAT_TEXT_SIZE] = {};
        unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
        ASSERT_EQ(ImageHead({c.usType, "127.0.0.1", "admin", "x", c.pszRemote, c.pszLocal, "", szVersion,
                                      szCompat, aucDigest}),
                  0)
            << Log();
        EXPECT_EQ(std::string(reinterpret_cast<char *>(aucDigest), sizeof(aucDigest)), strExpected);
        EXPECT_EQ(std::string(szCompat), "BENCH-NVR12");
        EXPECT_EQ(UPDATE_CheckDigSig(c.pszLocal, aucDigest), 0);
    }
}

TEST_F(Signed, SignatureOfAnotherKeyCannotBeDecrypted)
{
    char szVersion[IMAGE_VERSION_TEXT_SIZE] = {};
    char szCompat[IMAGE_COMPAT_TEXT_SIZE] = {};
    unsigned char aucDigest[UPDATE_DIGEST_SIZE] = {};
    EXPECT_EQ(ImageHead({UPDATE_TRANS_LOCAL, "", "", "", "/tmp/fix/other.bin", "/tmp/fix/other.bin", "",
                                  szVersion, szCompat, aucDigest}),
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
        EXPECT_EQ(UPDATE_GetStatus().lErrCode, 0) << "no failure stored before the report";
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
// same URL, alternately, five times each; the medians are compared against the goal (at
// most 1.5 times wget's time) and printed for the record (single runs under emulation
// vary by a third, which the medians smooth).
TEST_F(Http, SpeedAgainstBusyboxWget)
{
    ASSERT_EQ(Shell("head -c 67108864 /dev/urandom > /srv/http/big.bin && chmod 644 /srv/http/big.bin"), 0);
    const char *pszUrl = "http://127.0.0.1/big.bin";
    std::vector<double> wget, ours;
    for (int lRound = 0; lRound < 5; ++lRound) {
        auto tStart = Clock::now();
        ASSERT_EQ(Shell(std::string("/bin/busybox wget -q -O /tmp/wget.bin ") + pszUrl), 0);
        wget.push_back(Seconds(tStart));
        ASSERT_EQ(Shell("rm -f /tmp/wget.bin /tmp/Program.bin"), 0);
        UPDATE_ClearDownloadStat();
        tStart = Clock::now();
        ASSERT_EQ(UPDATE_HttpLoad(pszUrl), 0);
        ours.push_back(Seconds(tStart));
        struct stat st;
        ASSERT_EQ(stat(UPDATE_TMP_PACKAGE, &st), 0);
        EXPECT_EQ(st.st_size, 67108864);
        ASSERT_EQ(Shell("rm -f /tmp/Program.bin"), 0);
    }
    unlink("/srv/http/big.bin");
    std::sort(wget.begin(), wget.end());
    std::sort(ours.begin(), ours.end());
    double dRatio = ours[2] / wget[2];
    printf("MEASURED 64 MiB from nginx, median of 5: busybox wget %.2f s (%.2f-%.2f), update %.2f s (%.2f-%.2f), "
           "ratio %.2f\n",
           wget[2], wget[0], wget[4], ours[2], ours[0], ours[4], dRatio);
    RecordProperty("ratio", std::to_string(dRatio));
    EXPECT_LE(dRatio, 1.5) << "the download takes more than 1.5 times busybox wget's time";
}

// Stalls of the fault server. Each case waits for libcurl's low-speed abort (30 s below
// one byte a second, about 37 s once bytes have arrived), so the three run at once: each
// download in a child process with a /tmp of its own (a private mount namespace), each
// from a fault server of its own started here with its stall. A child leaves its
// result, its log and what its /tmp holds in RESULT_DIR/<case> for the checks.
class HttpStall : public Http {};

constexpr const char RESULT_DIR[] = "/run/retrieval_stalls";

struct STALL_CASE_S {
    const char *pszName;
    int lPort;
    size_t ulSize;
    size_t ulStallAfter;
    int lStallSecs;
};

// Starts a fault server of its own on lPort; its pid, or -1.
pid_t StartFaultServer(const STALL_CASE_S &c)
{
    std::string strPort = "127.0.0.1:" + std::to_string(c.lPort);
    std::string strLog = std::string(RESULT_DIR) + "/" + c.pszName + ".server.log";
    std::string strAfter = std::to_string(c.ulStallAfter);
    std::string strSecs = std::to_string(c.lStallSecs);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/bin/http_fault_server", "http_fault_server", "--root", HTTP_DIR, "--listen", strPort.c_str(),
              "--log", strLog.c_str(), "--stall-after", strAfter.c_str(), "--stall-secs", strSecs.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // Ready once it accepts a connection.
    for (int i = 0; pid > 0 && i < 100; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(c.lPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool bUp = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
        close(fd);
        if (bUp) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// The child: a private /tmp, the download, and its traces copied out.
[[noreturn]] void RunStallCase(const STALL_CASE_S &c)
{
    std::string strOut = std::string(RESULT_DIR) + "/" + c.pszName;
    int lRet = 99;
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0 && UPDATE_LogOpen("/tmp/update.log") == 0) {
        UPDATE_ClearDownloadStat();
        UPDATE_ClearStatus();
        std::string strUrl = "http://127.0.0.1:" + std::to_string(c.lPort) + "/" + c.pszName + ".bin";
        lRet = UPDATE_HttpLoad(strUrl.c_str());
        UPDATE_LogClose();
    }
    mkdir(strOut.c_str(), 0755);
    for (const char *pszFile : {"Program.bin", "download_stat.log", "update_rate.log", "update.log"}) {
        std::string strFrom = std::string("/tmp/") + pszFile;
        if (Exists(strFrom)) {
            WriteText(strOut + "/" + pszFile, ReadText(strFrom));
        }
    }
    WriteText(strOut + "/result", std::to_string(lRet));
    _exit(0);
}

TEST_F(HttpStall, StallsResumedOrFailed)
{
    const STALL_CASE_S cases[] = {
        {"stall_mid", 8081, 4u << 20, 1u << 20, 45},       // after 1 MiB of 4 MiB: resumed
        {"stall_start", 8082, 1u << 20, 0, 40},            // before the first byte: failed
        {"stall_tail", 8083, 1u << 20, (1u << 20) - 5000, 45},  // resumed, last part 5000 bytes
    };
    ASSERT_EQ(Shell(std::string("rm -rf ") + RESULT_DIR + " && mkdir -p " + RESULT_DIR), 0);
    std::vector<pid_t> servers, children;
    for (const STALL_CASE_S &c : cases) {
        Serve(HTTP_DIR, std::string(c.pszName) + ".bin", Pattern(c.ulSize, c.lPort));
        servers.push_back(StartFaultServer(c));
        ASSERT_GT(servers.back(), 0) << c.pszName;
    }
    fflush(nullptr);
    for (const STALL_CASE_S &c : cases) {
        pid_t pid = fork();
        if (pid == 0) {
            RunStallCase(c);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int lStatus = 0;
        EXPECT_EQ(waitpid(pid, &lStatus, 0), pid);
    }
    for (pid_t pid : servers) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    auto Out = [](const char *pszCase, const char *pszFile) {
        return ReadText(std::string(RESULT_DIR) + "/" + pszCase + "/" + pszFile);
    };
    auto Has = [](const char *pszCase, const char *pszFile) {
        return Exists(std::string(RESULT_DIR) + "/" + pszCase + "/" + pszFile);
    };
    {
        SCOPED_TRACE("mid-file stall: the resume fetches the rest");
        std::string strLog = Out("stall_mid", "update.log");
        EXPECT_EQ(Out("stall_mid", "result"), "0") << strLog;
        size_t ulFirst = strLog.find("Http breakpoint transmission fails. err is 28/200\n");
        size_t ulSecond = strLog.find("Http breakpoint transmission fails. err is 0/206\n");
        EXPECT_NE(ulFirst, std::string::npos) << strLog;
        EXPECT_NE(ulSecond, std::string::npos) << strLog;
        EXPECT_LT(ulFirst, ulSecond);
        EXPECT_TRUE(Out("stall_mid", "Program.bin") == Pattern(4u << 20, 8081)) << "byte-identical";
        EXPECT_EQ(Out("stall_mid", "download_stat.log"), "Stat:0,DownladRate:100");
        EXPECT_NE(Out("stall_mid", "../stall_mid.server.log").find("range=bytes=1048576- status=206"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("stall before the first byte: no resume, failure");
        std::string strLog = Out("stall_start", "update.log");
        EXPECT_EQ(Out("stall_start", "result"), "4") << strLog;
        EXPECT_EQ(Count(strLog, "Http breakpoint transmission fails. err is 28/"), 1u) << strLog;
        EXPECT_NE(strLog.find("]Fail to call curl_easy_perform, err:28"), std::string::npos);
        EXPECT_FALSE(Has("stall_start", "Program.bin"));
        EXPECT_FALSE(Has("stall_start", "download_stat.log"));
        EXPECT_EQ(Out("stall_start", "update_rate.log"), "101");
    }
    {
        // After a resume the whole file counts: a last part under 10240 bytes is no failure.
        SCOPED_TRACE("resumed download with a short last part");
        std::string strLog = Out("stall_tail", "update.log");
        EXPECT_EQ(Out("stall_tail", "result"), "0") << strLog;
        EXPECT_NE(strLog.find("err is 0/206\n"), std::string::npos) << strLog;
        EXPECT_TRUE(Out("stall_tail", "Program.bin") == Pattern(1u << 20, 8083)) << "byte-identical";
        EXPECT_NE(Out("stall_tail", "../stall_tail.server.log").find("status=206 length=5000"), std::string::npos);
    }
}

}  // namespace
