// SPDX-License-Identifier: Apache-2.0
// The read pass against an independent computation (per-block SHA-256 from Python's
// hashlib, the bitwise reference CRC), at every number of hashing threads, and the
// verification built on it.
#include "base/update_log.h"
#include "package/package_pass.h"
#include "package/verify.h"
#include "pkg_test_util.h"
#include "target_program.h"
#include "support/log_capture.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Writes files whose sizes sit around the head, signature area and block boundaries, reads them
// through UPDATE_ReadPass and compares the CRC, digest and block hashes with Python and the
// reference helpers. RunPass copies the results out of the pass structure, and Fold turns Python's
// block hashes into the package digest. Tests that watch for leftover threads take a baseline from
// SettledThreadCount first and wait in ThreadCount at the end. The remaining tests cover failed
// reads, the affinity mask, scarce memory and UPDATE_VerifyPackage. BLOCK is the hashing unit; the
// Python script and RefDigest spell out the same 262144, so the three must change together.
constexpr size_t BLOCK = 262144;

// A package-shaped file of ulSize bytes: a pattern throughout, so the signature area
// holds non-zero bytes.
Bytes Sample(size_t ulSize)
{
    // The seed depends on the size, so files of different sizes do not merely share a prefix: 100
    // bytes use seed 701, 1600 bytes use 11201.
    return Pattern(ulSize, static_cast<uint32_t>(ulSize * 7 + 1));
}

// Per-block SHA-256 of each file with its signature area zeroed, from Python: one line
// per file, the hashes in hexadecimal one after the other.
std::vector<Bytes> PythonBlockHashes(const std::vector<std::string> &files)
{
    // The slice is replaced by zeros of its own length, so a short file keeps its size: 1600 bytes
    // get 64 zeros, 100 bytes get none. An empty file still prints an empty line, which keeps
    // lines and files in step.
    std::string strScript =
        "import hashlib, sys\n"
        "for name in sys.argv[1:]:\n"
        "    d = bytearray(open(name, 'rb').read())\n"
        "    d[1536:2048] = bytes(len(d[1536:2048]))\n"
        "    print(''.join(hashlib.sha256(d[o:o + 262144]).hexdigest() for o in range(0, len(d), 262144)))\n";
    TempFile script;
    EXPECT_TRUE(WriteFile(script.Path(), strScript));
    std::string strCmd = "python3 " + Quote(script.Path());
    for (const std::string &strFile : files) {
        strCmd += " " + Quote(strFile);
    }
    std::string strOut;
    // Standard error stays out of strOut, since a Python warning there would be parsed as hashes.
    EXPECT_EQ(RunShell(strCmd, &strOut, false), 0) << strOut;
    std::vector<Bytes> result;
    size_t ulPos = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        // If Python printed nothing, ulEnd is npos and ulEnd + 1 wraps to 0, so every file gets an
        // empty entry. The caller's length check then fails at the first non-empty file.
        size_t ulEnd = strOut.find('\n', ulPos);
        std::string strLine = strOut.substr(ulPos, ulEnd - ulPos);
        ulPos = ulEnd + 1;
        Bytes hashes;
        // Two digits make one byte, so a block's 64 digits give 32 bytes; an empty line gives no
        // hashes.
        for (size_t c = 0; c + 1 < strLine.size(); c += 2) {
            hashes.push_back(static_cast<unsigned char>(std::stoul(strLine.substr(c, 2), nullptr, 16)));
        }
        result.push_back(hashes);
    }
    return result;
}

// XORs each block hash, with the addend added to every byte modulo 256, into 32 seed bytes. No
// blocks leave the seed bytes as the digest. XOR ignores block order, so a swap of two hashes
// shows only when the hash lists themselves are compared.
Bytes Fold(const Bytes &hashes)
{
    Bytes digest(32, static_cast<unsigned char>(UPDATE_DIGEST_SEED));
    for (size_t b = 0; b + 32 <= hashes.size(); b += 32) {
        for (size_t i = 0; i < 32; ++i) {
            digest[i] ^= static_cast<unsigned char>(hashes[b + i] + UPDATE_DIGEST_ADDEND);
        }
    }
    return digest;
}

struct PassResult {
    // Differs from every code the tests expect, so a result that was never filled in cannot pass
    // for one.
    int lRet = -100;
    unsigned int ulCrc = 0;
    Bytes digest;
    Bytes hashes;
};

// Takes an open descriptor, which stays the caller's, so the failure test can hand in a directory
// or a pipe.
PassResult RunPass(int fd, bool bCrc, bool bDigest, unsigned int ulThreads)
{
    UPDATE_PASS_S stPass;
    stPass.bCrc = bCrc;
    stPass.bDigest = bDigest;
    stPass.ulThreads = ulThreads;
    PassResult r;
    r.lRet = UPDATE_ReadPass(fd, &stPass);
    r.ulCrc = stPass.ulCrc;
    // Copied whatever was asked for; it is worth comparing only when bDigest was set and lRet is
    // 0.
    r.digest.assign(stPass.aucDigest, stPass.aucDigest + 32);
    // The hashes must be copied because stPass goes away on return. With a count of 0 the pointer
    // is not touched and r.hashes stays empty.
    if (stPass.ulBlockCount > 0) {
        r.hashes.assign(stPass.pucBlockHashes.get(), stPass.pucBlockHashes.get() + stPass.ulBlockCount * 32);
    }
    return r;
}

PassResult RunPass(const std::string &strPath, bool bCrc, bool bDigest, unsigned int ulThreads)
{
    UniqueFd fd(open(strPath.c_str(), O_RDONLY));
    EXPECT_TRUE(fd.valid()) << strPath;
    return RunPass(fd.get(), bCrc, bDigest, ulThreads);
}

// The kernel lists one numeric entry per thread here; the names starting with a dot are the
// directory links. Returns 0 when the listing cannot be opened.
size_t CountTasks()
{
    size_t ulCount = 0;
    DIR *pst = opendir("/proc/self/task");
    if (pst == nullptr) {
        return 0;
    }
    while (struct dirent *pstEnt = readdir(pst)) {
        ulCount += pstEnt->d_name[0] != '.';
    }
    closedir(pst);
    return ulCount;
}

// The threads of the process, once the count is down to ulAtMost or after 2 s: a joined
// thread can stay listed for a moment after pthread_join returned, until the kernel has
// released it.
size_t ThreadCount(size_t ulAtMost = 1)
{
    size_t ulCount = CountTasks();
    // At most 200 waits of 10 ms. A count still too high is returned as it is, so the caller's
    // comparison fails and shows it.
    for (int i = 0; i < 200 && ulCount > ulAtMost; ++i) {
        usleep(10000);
        ulCount = CountTasks();
    }
    return ulCount;
}

// The threads of the test program itself once a threaded pass has run and its threads
// are gone: the main thread and any a runtime keeps (ThreadSanitizer starts one when the
// first thread is made, qemu-user has its own).
size_t SettledThreadCount(const std::string &strFile)
{
    // The result is dropped: the pass runs only so that any thread a runtime starts lazily is
    // already in the baseline.
    RunPass(strFile, true, true, 4);
    size_t ulCount = CountTasks();
    // Two equal readings 10 ms apart count as settled; the loop gives up after 200 tries.
    for (int i = 0; i < 200; ++i) {
        usleep(10000);
        size_t ulNow = CountTasks();
        if (ulNow == ulCount) {
            break;
        }
        ulCount = ulNow;
    }
    return ulCount;
}

// 0 has no block, 100 ends before the signature area at 1536, 1600 ends inside it, 4096 leaves the
// CRC no bytes and 4097 leaves it one. The last size is 12 full blocks plus 12345 bytes, so 13
// hashes.
const size_t SIZES[] = {0,         100,       1600,      4096,      4097,          BLOCK - 1,
                        BLOCK,     BLOCK + 1, 2 * BLOCK, 5 * BLOCK, 3 * 1048576 + 12345};
// For the small files several of these exceed the number of blocks, so some threads have nothing
// to hash.
const unsigned int THREADS[] = {1, 2, 3, 4, 8};

TEST(ReadPass, SameCrcDigestAndBlockHashesAsPythonAtEveryThreadCount)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::vector<std::string> files;
    std::vector<Bytes> contents;
    for (size_t ulSize : SIZES) {
        files.push_back(dir / ("pkg" + std::to_string(ulSize)));
        contents.push_back(Sample(ulSize));
        ASSERT_TRUE(WriteFile(files.back(), contents.back()));
    }
    std::vector<Bytes> want = PythonBlockHashes(files);
    ASSERT_EQ(want.size(), files.size());
    size_t ulThreadsBefore = SettledThreadCount(files.back());
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE("size " + std::to_string(SIZES[f]));
        // Blocks are rounded up: 4097 bytes give 1 block and 32 hash bytes, BLOCK + 1 gives 2 and
        // 64, and 0 gives none.
        ASSERT_EQ(want[f].size(), (SIZES[f] + BLOCK - 1) / BLOCK * 32);
        // Checks the references against each other first. RefDigest hashes with UPDATE_Sha256, so
        // a mismatch here points there or at the helpers, not at the read pass.
        EXPECT_EQ(Fold(want[f]), RefDigest(contents[f]));
        for (unsigned int ulThreads : THREADS) {
            SCOPED_TRACE("threads " + std::to_string(ulThreads));
            PassResult r = RunPass(files[f], true, true, ulThreads);
            ASSERT_EQ(r.lRet, 0);
            EXPECT_EQ(r.ulCrc, RefPackageCrc(contents[f]));
            EXPECT_EQ(r.hashes, want[f]);
            EXPECT_EQ(r.digest, Fold(want[f]));
            // Only what was asked for: the CRC alone, the digest alone.
            PassResult crc = RunPass(files[f], true, false, ulThreads);
            EXPECT_EQ(crc.lRet, 0);
            EXPECT_EQ(crc.ulCrc, r.ulCrc);
            // A pass without the digest must leave ulBlockCount at 0.
            EXPECT_TRUE(crc.hashes.empty());
            PassResult digest = RunPass(files[f], false, true, ulThreads);
            EXPECT_EQ(digest.lRet, 0);
            EXPECT_EQ(digest.digest, r.digest);
        }
    }
    EXPECT_EQ(ThreadCount(ulThreadsBefore), ulThreadsBefore) << "a hashing thread outlived its pass";
}

// The plain SHA-256 of the whole file and of ranges, taken in the same read: before the
// signature area is masked for the digest, across block edges, a range in the head, an
// empty one, overlapping ones and one past the end (not whole, so no hash).
TEST(ReadPass, FileAndRangeHashesInTheSameRead)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const size_t ulSize = 3 * BLOCK + 777;
    Bytes data = Sample(ulSize);
    std::string strFile = dir / "p.bin";
    ASSERT_TRUE(WriteFile(strFile, data));
    const std::pair<unsigned long long, unsigned long long> aRanges[] = {
        {0, 2048}, {1500, 600}, {4096, BLOCK}, {BLOCK - 10, 2 * BLOCK + 20}, {ulSize - 5, 5}, {77, 0},
        {ulSize - 5, 6}, {ulSize + 10, 1}};
    for (bool bDigest : {false, true}) {
        for (unsigned int ulThreads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(bDigest) + " digest, threads " + std::to_string(ulThreads));
            UniqueFd fd(open(strFile.c_str(), O_RDONLY));
            UPDATE_PASS_S stPass;
            stPass.bCrc = true;
            stPass.bDigest = bDigest;
            stPass.bFileSha256 = true;
            stPass.ulThreads = ulThreads;
            for (const auto &stRange : aRanges) {
                UPDATE_PASS_RANGE_S st;
                st.ullOffset = stRange.first;
                st.ullLength = stRange.second;
                stPass.ranges.push_back(st);
            }
            ASSERT_EQ(UPDATE_ReadPass(fd.get(), &stPass), 0);
            EXPECT_EQ(stPass.ulCrc, RefPackageCrc(data));
            unsigned char aucWant[32];
            UPDATE_Sha256(data.data(), data.size(), aucWant);
            EXPECT_EQ(Bytes(stPass.aucFileSha256, stPass.aucFileSha256 + 32), Bytes(aucWant, aucWant + 32));
            for (size_t i = 0; i < stPass.ranges.size(); ++i) {
                const UPDATE_PASS_RANGE_S &st = stPass.ranges[i];
                bool bWhole = st.ullOffset + st.ullLength <= ulSize;
                EXPECT_EQ(st.bWhole, bWhole) << i;
                if (bWhole) {
                    UPDATE_Sha256(data.data() + st.ullOffset, static_cast<size_t>(st.ullLength), aucWant);
                    EXPECT_EQ(Bytes(st.aucSha256, st.aucSha256 + 32), Bytes(aucWant, aucWant + 32)) << i;
                }
            }
        }
    }
}

TEST(ReadPass, FailuresAreReportedAndLeaveNoThread)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_TRUE(WriteFile(dir / "pkg", Sample(3 * BLOCK)));
    size_t ulThreadsBefore = SettledThreadCount(dir / "pkg");
    for (unsigned int ulThreads : THREADS) {
        SCOPED_TRACE("threads " + std::to_string(ulThreads));
        // A directory opens but cannot be read.
        UniqueFd fd(open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(fd.valid());
        StdoutCapture cap;
        PassResult r = RunPass(fd.get(), true, true, ulThreads);
        // The whole captured output is compared, so a message printed once per thread would fail
        // too.
        EXPECT_EQ(cap.Stop(), "read head file failed!\n");
        EXPECT_EQ(r.lRet, -5);
        // A pipe cannot seek.
        int afd[2];
        ASSERT_EQ(pipe(afd), 0);
        UniqueFd rd(afd[0]);
        // The write end stays open and nothing is written, so a pass that read before seeking
        // would block here.
        UniqueFd wr(afd[1]);
        StdoutCapture cap2;
        r = RunPass(rd.get(), true, true, ulThreads);
        EXPECT_EQ(cap2.Stop(), "lseek packet file failed!\n");
        EXPECT_EQ(r.lRet, -4);
    }
    EXPECT_EQ(ThreadCount(ulThreadsBefore), ulThreadsBefore);
}

TEST(ReadPass, ThreadCountFollowsTheAffinityMask)
{
    cpu_set_t stOld;
    ASSERT_EQ(sched_getaffinity(0, sizeof(stOld), &stOld), 0);
    unsigned int ulCpus = static_cast<unsigned int>(CPU_COUNT(&stOld));
    EXPECT_EQ(UPDATE_PassThreads(), ulCpus < 8 ? ulCpus : 8u);
    // The single CPU is taken from the present mask, because the kernel refuses a mask with no
    // permitted CPU.
    cpu_set_t stOne;
    CPU_ZERO(&stOne);
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &stOld)) {
            CPU_SET(i, &stOne);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(stOne), &stOne), 0);
    // EXPECT rather than ASSERT, so a failure still reaches the call that restores the mask for
    // later tests in this process.
    EXPECT_EQ(UPDATE_PassThreads(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof(stOld), &stOld), 0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Without memory for the ring of buffers, or for all the threads' stacks, the pass runs
// on the calling thread and finds the same. The limit is set in a child process.
TEST(ReadPass, FallsBackToOneThreadWithoutMemory)
{
    if (TargetIsEmulated()) {
        GTEST_SKIP() << "under qemu-user the address-space limit counts the emulator's own mappings";
    }
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    Bytes pkg = Sample(6 * BLOCK + 99);
    ASSERT_TRUE(WriteFile(dir / "pkg", pkg));
    PassResult want = RunPass(dir / "pkg", true, true, 1);
    ASSERT_EQ(want.lRet, 0);
    // Room above the present size: not for 16 buffers; for them but not 8 stacks.
    for (size_t ulRoom : {size_t(2) << 20, size_t(4500) << 10}) {
        SCOPED_TRACE("room " + std::to_string(ulRoom));
        int afd[2];
        ASSERT_EQ(pipe(afd), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(afd[0]);
            UniqueFd fd(open((dir / "pkg").c_str(), O_RDONLY));
            // The first field is the total address space in pages, the quantity RLIMIT_AS bounds.
            std::ifstream statm("/proc/self/statm");
            unsigned long ulPages = 0;
            statm >> ulPages;
            struct rlimit stLimit;
            stLimit.rlim_cur = stLimit.rlim_max = ulPages * static_cast<unsigned long>(getpagesize()) + ulRoom;
            setrlimit(RLIMIT_AS, &stLimit);
            UPDATE_PASS_S stPass;
            stPass.bCrc = true;
            stPass.bDigest = true;
            stPass.ulThreads = 8;
            int lRet = UPDATE_ReadPass(fd.get(), &stPass);
            // One byte of return code, four of CRC and 32 of digest. The code keeps its low 8
            // bits, so -5 would arrive as 251 and only 0 means success.
            unsigned char aucOut[1 + 4 + 32];
            aucOut[0] = static_cast<unsigned char>(lRet);
            memcpy(aucOut + 1, &stPass.ulCrc, 4);
            memcpy(aucOut + 5, stPass.aucDigest, 32);
            // _exit skips the exit handlers and stdio buffers inherited from the test program.
            _exit(write(afd[1], aucOut, sizeof(aucOut)) == sizeof(aucOut) ? 0 : 1);
        }
        // Without this the read below would wait forever if the child died before writing.
        close(afd[1]);
        unsigned char aucOut[1 + 4 + 32] = {};
        ASSERT_EQ(read(afd[0], aucOut, sizeof(aucOut)), static_cast<ssize_t>(sizeof(aucOut)));
        close(afd[0]);
        int lStatus = 0;
        ASSERT_EQ(waitpid(pid, &lStatus, 0), pid);
        EXPECT_EQ(aucOut[0], 0);
        unsigned int ulCrc = 0;
        memcpy(&ulCrc, aucOut + 1, 4);
        EXPECT_EQ(ulCrc, want.ulCrc);
        EXPECT_EQ(Bytes(aucOut + 5, aucOut + 37), want.digest);
    }
}
#endif

// The verification: which checks run, the messages, their order and the codes.
TEST(VerifyPackage, ChecksMessagesAndCodes)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    Bytes pkg = Sample(3 * BLOCK + 5);
    ASSERT_TRUE(WriteFile(dir / "pkg", pkg));
    ASSERT_TRUE(WriteFile(dir / "key", std::string("present")));
    const unsigned int ulGoodCrc = RefPackageCrc(pkg);
    const Bytes good = RefDigest(pkg);
    Bytes bad = good;
    bad[31] ^= 1;
    const std::string strCrcFailed = "update check crc failed.\n";
    const std::string strSigFailed = "update check digital signature failed.\n";
    const std::string strCrcLine = "Read head crc: " + std::to_string(ulGoodCrc) + ", count file crc: " +
                                   std::to_string(ulGoodCrc) + ".\n";
    const std::string strBadCrcLine = "Read head crc: 1, count file crc: " + std::to_string(ulGoodCrc) + ".\n";
    const struct {
        const char *pszName;
        const char *pszPkg;
        bool bCheckCrc;
        unsigned int ulCrc;
        bool bKey;
        const Bytes *pDigest;
        int lRet;
        std::string strConsole;
        std::vector<std::string> log;  // the log lines in order, without their prefixes
    } astCases[] = {
        {"all good", "pkg", true, ulGoodCrc, true, &good, 0, "",
         {strCrcLine, "start check sha256!\n", "Head DigSig is equal to DigSigResult!\n", "Count sha256 over!\n"}},
        {"CRC mismatch: the signature is not looked at", "pkg", true, 1, true, &good, -9, strCrcFailed,
         {strBadCrcLine, strCrcFailed}},
        {"digest mismatch", "pkg", true, ulGoodCrc, true, &bad, -12, strSigFailed,
         {strCrcLine, "start check sha256!\n", "Head DigSig is not equal to DigSigResult!\n", strSigFailed}},
        {"forced: CRC not compared", "pkg", false, 1, true, &good, 0, "",
         {"start check sha256!\n", "Head DigSig is equal to DigSigResult!\n", "Count sha256 over!\n"}},
        {"forced, digest mismatch", "pkg", false, 1, true, &bad, -12, strSigFailed,
         {"start check sha256!\n", "Head DigSig is not equal to DigSigResult!\n", strSigFailed}},
        {"no key: the signature is not checked", "pkg", true, ulGoodCrc, false, &bad, 0, "", {strCrcLine}},
        {"no package", "none", true, ulGoodCrc, true, &good, -9, strCrcFailed,
         {"open file " + (dir / "none") + " failed!\n", strCrcFailed}},
        {"no package, forced", "none", false, ulGoodCrc, true, &good, -12, strSigFailed,
         {"open packet file failed!\n", strSigFailed}},
        {"nothing to check", "none", false, ulGoodCrc, false, &good, 0, "", {}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        for (unsigned int ulThreads : {1u, 4u}) {
            std::string strPkg = dir / stCase.pszPkg;
            std::string strKey = dir / (stCase.bKey ? "key" : "nokey");
            UPDATE_VERIFY_S stVerify;
            stVerify.pszPkgPath = strPkg.c_str();
            stVerify.ulCrc = stCase.ulCrc;
            stVerify.bCheckCrc = stCase.bCheckCrc;
            stVerify.pucDigest = stCase.pDigest->data();
            stVerify.pszKeyFile = strKey.c_str();
            stVerify.pszP256KeyFile = "/nonexistent/p256";
            stVerify.ulThreads = ulThreads;
            int lRet = 0;
            const LOG_CAPTURE_S stRun = CaptureLog([&] { lRet = UPDATE_VerifyPackage(&stVerify); });
            EXPECT_EQ(lRet, stCase.lRet);
            EXPECT_EQ(stRun.strOut, stCase.strConsole);
            std::vector<std::string> lines;
            std::istringstream in(stRun.strLog);
            for (std::string strLine; std::getline(in, strLine);) {
                lines.push_back(strLine.substr(strLine.find(']') + 1) + "\n");
            }
            EXPECT_EQ(lines, stCase.log);
            // The block hashes stay with the caller when the signature was checked.
            if (lRet == 0 && stCase.bKey) {
                EXPECT_EQ(stVerify.stPass.ulBlockCount, 4u);
                EXPECT_EQ(Bytes(stVerify.stPass.aucDigest, stVerify.stPass.aucDigest + 32), good);
            }
        }
    }
}

}  // namespace
