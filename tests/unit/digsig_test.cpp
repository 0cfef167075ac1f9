// SPDX-License-Identifier: Apache-2.0
#include "base/update_log.h"
#include "package/container.h"
#include "package/digsig.h"
#include "package/verify.h"
#include "pkg_test_util.h"
#include "private_tmp.h"
#include "support/log_capture.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tests how a package's SHA-256 style digest is counted, how the expected digest is recovered from
// an RSA signature block, and how the two are compared. The digest tests use a reference computed
// in memory; the signature tests let openssl make keys and blocks, so that the code is checked
// against an independent implementation. There a digest is signed, the block is copied to offset
// 1536, the public key turns it back into 32 bytes, and the check compares these with a fresh
// count. Signing before insertion works because bytes 1536 to 2047 count as zeros.
Bytes Digest(const std::string &strPath, bool bPackage)
{
    UniqueFd fd(open(strPath.c_str(), O_RDONLY));
    Bytes digest(32, 0);
    int lRet = bPackage ? UPDATE_CountPackageDigest(fd.get(), digest.data())
                        : UPDATE_CountDigSig(fd.get(), digest.data());
    EXPECT_EQ(lRet, 0) << strPath;
    return digest;
}

// A package of head, table and two images, with junk in the signature area.
Bytes SamplePackage(size_t ulDataLen, uint32_t ulSeed)
{
    // The two table entries adjoin: 4096 + 100 = 4196. Callers may append more data than the 150
    // bytes these entries describe, since the digest runs to the end of the file.
    Bytes pkg = MakeHead("inn$x$B1234P01$0", "BOARD", 2, {{"a", 100, 4096, 0}, {"b", 50, 4196, 0}});
    Bytes data = Pattern(ulDataLen, ulSeed);
    pkg.insert(pkg.end(), data.begin(), data.end());
    Bytes junk = Pattern(512, ulSeed + 1);
    // The junk fills all 512 bytes from 1536 to 2047. A count that forgot to blank the area would
    // therefore miss the reference digest.
    std::copy(junk.begin(), junk.end(), pkg.begin() + 1536);
    return pkg;
}

TEST(CountDigSig, MatchesTheDefinitionAcrossBlockBoundaries)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    // A file of 100 bytes ends before the signature area and one of 1600 ends inside it. The
    // larger sizes end on a block of 262144 bytes or just after one.
    for (size_t ulSize : {size_t(100), size_t(1600), size_t(4096), size_t(262144), size_t(262145),
                          size_t(3 * 262144), size_t(3 * 262144 + 17)}) {
        Bytes pkg = Pattern(ulSize, static_cast<uint32_t>(ulSize));
        ASSERT_TRUE(WriteFile(dir / "pkg", pkg));
        EXPECT_EQ(Digest(dir / "pkg", true), RefDigest(pkg)) << ulSize;
        // The plain digest takes the file as it stands.
        Bytes zeroed = pkg;
        // Both ends are clamped to the file size: for 1600 bytes the range is 1536 to 1599, and
        // for 100 bytes it is empty.
        std::fill(zeroed.begin() + std::min<size_t>(1536, ulSize), zeroed.begin() + std::min<size_t>(2048, ulSize),
                  0);
        ASSERT_TRUE(WriteFile(dir / "zeroed", zeroed));
        EXPECT_EQ(Digest(dir / "zeroed", false), RefDigest(pkg)) << ulSize;
    }
}

TEST(CountDigSig, WhichChangesMatter)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    // With the 4096 bytes of head this makes four full blocks and 1000 bytes more, enough for the
    // block swap below to stay clear of the first and the last block.
    Bytes pkg = SamplePackage(4 * 262144 + 1000 - 4096, 20);
    ASSERT_TRUE(WriteFile(dir / "pkg", pkg));
    Bytes base = Digest(dir / "pkg", true);
    const struct {
        size_t ulOffset;
        bool bChanges;
    } astCases[] = {{0, true},      {1535, true},       {1536, false},          {1800, false},
                    {2047, false},  {2048, true},       {4096, true},           {262143, true},
                    {262144, true}, {2 * 262144, true}, {pkg.size() - 1, true}};
    for (const auto &stCase : astCases) {
        Bytes changed = pkg;
        changed[stCase.ulOffset] ^= 0x80;
        ASSERT_TRUE(WriteFile(dir / "changed", changed));
        EXPECT_EQ(Digest(dir / "changed", true) != base, stCase.bChanges) << "offset " << stCase.ulOffset;
    }
    // The per-block hashes are folded with XOR: the order of whole blocks after the
    // first does not matter.
    Bytes swapped = pkg;
    // Exchanges the second and third blocks, bytes 262144 to 524287 with 524288 to 786431.
    std::swap_ranges(swapped.begin() + 262144, swapped.begin() + 2 * 262144, swapped.begin() + 3 * 262144);
    // If the pattern repeated from block to block, the swap would change nothing and the equal
    // digest would prove nothing.
    ASSERT_NE(swapped, pkg);
    ASSERT_TRUE(WriteFile(dir / "swapped", swapped));
    EXPECT_EQ(Digest(dir / "swapped", true), base);
}

TEST(CountDigSig, ReadErrorIsReported)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    // A directory opens but cannot be read.
    for (bool bPackage : {false, true}) {
        UniqueFd fd(open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(fd.valid());
        unsigned char aucDigest[32];
        StdoutCapture cap;
        int lRet = bPackage ? UPDATE_CountPackageDigest(fd.get(), aucDigest) : UPDATE_CountDigSig(fd.get(), aucDigest);
        std::string strOut = cap.Stop();
        EXPECT_EQ(lRet, -1);
        EXPECT_EQ(strOut, "read head file failed!\n");
    }
    unsigned char aucDigest[32] = {};
    const LOG_CAPTURE_S stRun = CaptureLog([&] { EXPECT_EQ(UPDATE_CheckDigSig(dir.Path().c_str(), aucDigest), -1); });
    EXPECT_NE(stRun.strLog.find("]Count 256 failed!\n"), std::string::npos) << stRun.strLog;
}

// ---- keys and signature blocks made by openssl ----------------------------------

class SignatureTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests can rely on
    // a key pair being present.
    void SetUp() override
    {
        if (RunShell("openssl version") != 0) {
            GTEST_SKIP() << "openssl not available";
        }
        ASSERT_TRUE(m_dir.Valid());
        ASSERT_TRUE(MakeOpensslKey(m_dir, "key", 2048, &m_strPem, &m_strPub));
    }

    // The RSA private-key operation of openssl with the given padding. Without padding
    // the raw operation is the one openssl names decryption.
    Bytes OpensslSign(const Bytes &in, const char *pszPadding)
    {
        const char *pszOp = strcmp(pszPadding, "none") == 0 ? "-decrypt" : "-sign";
        std::string strIn = m_dir / "in.bin";
        std::string strOut = m_dir / "out.bin";
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one. A failure is recorded, but the function goes on.
        EXPECT_TRUE(WriteFile(strIn, in));
        std::string strMsg;
        // No digest is named to openssl, so with pkcs1 padding the input is padded as it stands,
        // without a wrapper that names a hash. The recovered payload is then exactly the 32 digest
        // bytes.
        int lRet = RunShell(std::string("openssl pkeyutl ") + pszOp + " -inkey " + Quote(m_strPem) + " -pkeyopt rsa_padding_mode:" +
                                pszPadding + " -in " + Quote(strIn) + " -out " + Quote(strOut),
                            &strMsg);
        EXPECT_EQ(lRet, 0) << strMsg;
        return ReadFile(strOut);
    }

    // A package whose signature area holds sig (and junk after it).
    std::string WriteSigned(const Bytes &pkg, const Bytes &sig, const std::string &strName = "signed")
    {
        Bytes out = pkg;
        // The block must not exceed 512 bytes, or it would run into bytes that the digest covers.
        // A block of 256 bytes leaves the package's junk in the second half of the area.
        std::copy(sig.begin(), sig.end(), out.begin() + 1536);
        std::string strPath = m_dir / strName;
        EXPECT_TRUE(WriteFile(strPath, out));
        return strPath;
    }

    TempDir m_dir;
    // Path of the private key, which only openssl uses.
    std::string m_strPem;
    // Path of the public key in the text form the code reads: the modulus in hexadecimal on the
    // first line, the exponent on the second.
    std::string m_strPub;
};

TEST_F(SignatureTest, OpensslSignedPackageVerifies)
{
    Bytes pkg = SamplePackage(300000, 30);
    Bytes digest = RefDigest(pkg);
    Bytes sig = OpensslSign(digest, "pkcs1");
    ASSERT_EQ(sig.size(), 256u);
    std::string strPath = WriteSigned(pkg, sig);

    Bytes area = ReadFile(strPath);
    unsigned char aucExpected[32];
    ASSERT_EQ(UPDATE_RsaDecryptFrom(m_strPub.c_str(), area.data() + 1536, aucExpected), 0);
    EXPECT_EQ(Bytes(aucExpected, aucExpected + 32), digest);

    const LOG_CAPTURE_S stRun = CaptureLog([&] { EXPECT_EQ(UPDATE_CheckDigSig(strPath.c_str(), aucExpected), 0); });
    EXPECT_NE(stRun.strLog.find("]start check sha256!\n"), std::string::npos);
    EXPECT_NE(stRun.strLog.find("]Head DigSig is equal to DigSigResult!\n"), std::string::npos);

    // One byte changed outside the area: the digest no longer matches.
    Bytes changed = ReadFile(strPath);
    changed[4096 + 1234] ^= 1;
    ASSERT_TRUE(WriteFile(m_dir / "changed", changed));
    ASSERT_EQ(UPDATE_RsaDecryptFrom(m_strPub.c_str(), changed.data() + 1536, aucExpected), 0);
    const LOG_CAPTURE_S stChanged =
        CaptureLog([&] { EXPECT_EQ(UPDATE_CheckDigSig((m_dir / "changed").c_str(), aucExpected), -1); });
    EXPECT_NE(stChanged.strLog.find("]Head DigSig is not equal to DigSigResult!\n"), std::string::npos);
}

// The check never writes: the package stays byte for byte and time for time as it was
// (a write, even of the same bytes, or a truncating open would move its modification and
// change times; the pause makes that visible at any time-stamp resolution).
TEST_F(SignatureTest, CheckLeavesThePackageUntouched)
{
    Bytes pkg = SamplePackage(600000, 31);
    Bytes digest = RefDigest(pkg);
    std::string strPath = WriteSigned(pkg, OpensslSign(digest, "pkcs1"));
    Bytes before = ReadFile(strPath);
    struct stat stBefore;
    ASSERT_EQ(stat(strPath.c_str(), &stBefore), 0);
    usleep(20000);

    EXPECT_EQ(UPDATE_CheckDigSig(strPath.c_str(), digest.data()), 0);
    Bytes wrong = digest;
    // The mismatch path is run as well, since it too must leave the file alone.
    wrong[31] ^= 1;
    EXPECT_EQ(UPDATE_CheckDigSig(strPath.c_str(), wrong.data()), -1);

    struct stat stAfter;
    ASSERT_EQ(stat(strPath.c_str(), &stAfter), 0);
    EXPECT_EQ(ReadFile(strPath), before);
    // The same inode shows that the file was not replaced by a copy. The access time is left out
    // of the comparison because reading may move it.
    EXPECT_EQ(stAfter.st_ino, stBefore.st_ino);
    EXPECT_EQ(stAfter.st_mtim.tv_sec, stBefore.st_mtim.tv_sec);
    EXPECT_EQ(stAfter.st_mtim.tv_nsec, stBefore.st_mtim.tv_nsec);
    EXPECT_EQ(stAfter.st_ctim.tv_sec, stBefore.st_ctim.tv_sec);
    EXPECT_EQ(stAfter.st_ctim.tv_nsec, stBefore.st_ctim.tv_nsec);
}

// On a read-only mount, where not even root may write, the package verifies: it is
// opened for reading only. The mount is made in a private mount namespace of a child
// process (through a user namespace without root); where neither is allowed the test
// fails with the reason.
TEST_F(SignatureTest, PackageOnAReadOnlyMountVerifies)
{
    Bytes pkg = SamplePackage(300000, 47);
    Bytes digest = RefDigest(pkg);
    std::string strPath = WriteSigned(pkg, OpensslSign(digest, "pkcs1"));
    std::string strDir = m_dir.Path();
    // Buffered output is written out before the fork, so that the child does not inherit a copy it
    // could print a second time.
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string strFailure;
        if (!EnterPrivateMounts(&strFailure)) {
            printf("%s\n", strFailure.c_str());
            _exit(77);
        }
        // Two calls are needed: Linux ignores the read-only flag when a bind mount is first made
        // and applies it on the remount. Binding the directory to itself turns it into a mount
        // that can have its own flags.
        if (mount(strDir.c_str(), strDir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, strDir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            printf("read-only bind mount of %s: %s\n", strDir.c_str(), strerror(errno));
            _exit(77);
        }
        // Proves that the mount does its job before the check runs. EROFS is demanded because
        // another error would only show that the open failed for a different reason.
        int fd = open(strPath.c_str(), O_RDWR);
        if (fd >= 0 || errno != EROFS) {
            _exit(3);  // the mount is not read-only after all
        }
        // The exit code carries the result to the parent: 0 verified, 1 refused, 3 still writable,
        // 77 no mount. _exit skips the teardown of gtest and the fixture, which belongs to the
        // parent.
        _exit(UPDATE_CheckDigSig(strPath.c_str(), digest.data()) == 0 ? 0 : 1);
    }
    int lStatus = 0;
    ASSERT_EQ(waitpid(pid, &lStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(lStatus));
    EXPECT_EQ(WEXITSTATUS(lStatus), 0) << "77: no private read-only mount here (the child printed why)";
}

TEST_F(SignatureTest, MissingPackage)
{
    unsigned char aucDigest[32] = {};
    const LOG_CAPTURE_S stRun =
        CaptureLog([&] { EXPECT_EQ(UPDATE_CheckDigSig((m_dir / "none").c_str(), aucDigest), -3); });
    EXPECT_NE(stRun.strLog.find("]open packet file failed!\n"), std::string::npos);
}

// All 32 bytes are compared, also after a zero byte both digests share.
TEST_F(SignatureTest, DigestsAgreeingUpToAZeroByteDiffer)
{
    std::string strPath = m_dir / "pkg";
    // A given byte of a digest is zero about once in 256, so roughly one seed in nine has a zero
    // among the first 31 bytes and the search ends early.
    for (uint32_t ulSeed = 0; ulSeed < 5000; ++ulSeed) {
        Bytes pkg = Pattern(4200, ulSeed);
        Bytes digest = RefDigest(pkg);
        // The last byte is left out of the search, so that at least one byte follows the zero
        // found.
        auto it = std::find(digest.begin(), digest.end() - 1, 0);
        if (it == digest.end() - 1) {
            continue;
        }
        ASSERT_TRUE(WriteFile(strPath, pkg));
        Bytes expected = digest;
        // Only the last byte differs. A comparison that stopped at the zero, as string functions
        // do, would call the two digests equal.
        expected.back() ^= 0x5a;
        EXPECT_EQ(UPDATE_CheckDigSig(strPath.c_str(), expected.data()), -1) << "zero at " << (it - digest.begin());
        EXPECT_EQ(UPDATE_CheckDigSig(strPath.c_str(), digest.data()), 0);
        return;
    }
    FAIL() << "no digest with a zero byte found";
}

// One 256-byte block to build and the result expected from decrypting it.
struct BlockCase {
    const char *pszName;
    size_t ulPayload;     // payload bytes after the separator
    unsigned char ucType; // second byte of the block
    int lRet;
};

// Raw blocks signed without padding, so that malformed blocks can be made.
TEST_F(SignatureTest, DecryptChecksTheBlock)
{
    const BlockCase astCases[] = {
        {"well-formed", 32, 0x01, 0},
        {"second byte 0x02", 32, 0x02, -1},
        {"payload of 33 bytes", 33, 0x01, -1},
        {"short payload is zero-filled", 20, 0x01, 0},
    };
    for (const BlockCase &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        Bytes payload = Pattern(stCase.ulPayload, 40);
        Bytes block(256, 0xFF);
        // The leading zero byte also keeps the block, taken as a number, below the 2048-bit
        // modulus, as the raw RSA operation requires.
        block[0] = 0x00;
        block[1] = stCase.ucType;
        // For a payload of 32 the separator is at 256 - 32 - 1 = 223 and the payload fills 224 to
        // 255, leaving 0xFF padding from 2 to 222. For 20 the separator moves to 235.
        block[256 - stCase.ulPayload - 1] = 0x00;
        std::copy(payload.begin(), payload.end(), block.end() - static_cast<long>(stCase.ulPayload));
        Bytes area = OpensslSign(block, "none");
        ASSERT_EQ(area.size(), 256u);
        area.resize(512, 0xA5);  // the rest of the area is not read

        unsigned char aucDigest[32];
        // The marker value makes the zero fill visible: after a payload of 20 bytes, digest bytes
        // 20 to 31 must have been set to 0 by the call.
        memset(aucDigest, 0x77, sizeof(aucDigest));
        StdoutCapture cap;
        int lRet = UPDATE_RsaDecryptFrom(m_strPub.c_str(), area.data(), aucDigest);
        std::string strOut = cap.Stop();
        EXPECT_EQ(lRet, stCase.lRet);
        if (lRet == 0) {
            Bytes want = payload;
            want.resize(32, 0);
            EXPECT_EQ(Bytes(aucDigest, aucDigest + 32), want);
            EXPECT_EQ(strOut, "");
        } else {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The error number after the minus sign is left open.
            EXPECT_EQ(strOut.rfind("rsa_pkcs1_decrypt failed, -", 0), 0u) << strOut;
        }
    }
}

TEST_F(SignatureTest, KeyFileFailures)
{
    Bytes area(512, 0);
    // The valid modulus without its line end, so that the case with the missing exponent fails on
    // the second line and not on the first.
    std::string strN = ReadText(m_strPub).substr(0, ReadText(m_strPub).find('\n'));
    // An empty message matches any output, so the last two cases check the return value alone.
    // 1026 hexadecimal digits are 513 bytes, one more than the limit.
    const struct {
        const char *pszName;
        std::string strContent;  // "-" for no file
        std::string strMessage;  // start of the stdout line
    } astCases[] = {
        {"no key file", "-", "open " + (m_dir / "case.pub") + " failed!\n"},
        {"first line not hexadecimal", "xyz\n10001\n", "mpi_read_file failed, -"},
        {"hexadecimal with junk", "12zz34\n10001\n", "mpi_read_file failed, -"},
        {"empty file", "", "mpi_read_file failed, -"},
        {"exponent missing", strN + "\n", "mpi_read_file failed, -"},
        {"modulus above 512 bytes", std::string(1026, 'F') + "\n10001\n", ""},
        {"modulus zero", "0\n10001\n", ""},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::string strKey = m_dir / "case.pub";
        // All cases share one path, so the file of the previous case is removed first; a case
        // without a file then really finds none.
        unlink(strKey.c_str());
        if (stCase.strContent != "-") {
            ASSERT_TRUE(WriteFile(strKey, stCase.strContent));
        }
        unsigned char aucDigest[32];
        StdoutCapture cap;
        EXPECT_EQ(UPDATE_RsaDecryptFrom(strKey.c_str(), area.data(), aucDigest), -1);
        std::string strOut = cap.Stop();
        EXPECT_EQ(strOut.rfind(stCase.strMessage, 0), 0u) << strOut;
        if (stCase.strMessage.rfind("mpi_read_file", 0) == 0) {
            EXPECT_EQ(strOut.back(), '!') << strOut;  // the mark opens the next console line
        }
    }
}

// The largest key the area holds: k = 512.
TEST(SignatureLargestKey, Rsa4096Verifies)
{
    if (RunShell("openssl version") != 0) {
        GTEST_SKIP() << "openssl not available";
    }
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::string strPem;
    std::string strPub;
    ASSERT_TRUE(MakeOpensslKey(dir, "big", 4096, &strPem, &strPub));
    Bytes pkg = SamplePackage(10000, 50);
    Bytes digest = RefDigest(pkg);
    ASSERT_TRUE(WriteFile(dir / "digest", digest));
    ASSERT_EQ(RunShell("openssl pkeyutl -sign -inkey " + Quote(strPem) + " -pkeyopt rsa_padding_mode:pkcs1 -in " +
                       Quote(dir / "digest") + " -out " + Quote(dir / "sig")),
              0);
    Bytes sig = ReadFile(dir / "sig");
    ASSERT_EQ(sig.size(), 512u);
    // The 512-byte block replaces all the junk and ends at byte 2047, right before bytes that the
    // digest covers.
    std::copy(sig.begin(), sig.end(), pkg.begin() + 1536);
    ASSERT_TRUE(WriteFile(dir / "pkg", pkg));
    unsigned char aucExpected[32];
    ASSERT_EQ(UPDATE_RsaDecryptFrom(strPub.c_str(), pkg.data() + 1536, aucExpected), 0);
    EXPECT_EQ(UPDATE_CheckDigSig((dir / "pkg").c_str(), aucExpected), 0);
}

}  // namespace
