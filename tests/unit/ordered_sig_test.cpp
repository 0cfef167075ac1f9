// SPDX-License-Identifier: Apache-2.0
// The ordered signature: its trailer in the signature area, the ordered digest checked
// against Python's hashlib, and P-256 verification checked against openssl's signatures.
#include "package/digsig.h"
#include "package/ordered_sig.h"
#include "package/digsig.h"
#include "package/verify.h"
#include "pkg_test_util.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each byte becomes two lower-case digits, for example 0x0a gives "0a". The buffer of three holds
// the digits and their NUL.
std::string Hex(const unsigned char *p, size_t ulLen)
{
    std::string str;
    char sz[3];
    for (size_t i = 0; i < ulLen; ++i) {
        snprintf(sz, sizeof(sz), "%02x", p[i]);
        str += sz;
    }
    return str;
}

// Only the first byte is made to look like DER, the SEQUENCE tag 0x30; the rest is pattern. That
// is enough for the trailer tests, which deal with lengths and placement and do not verify a
// signature. ulLen must be at least 1.
Bytes Der(size_t ulLen)
{
    Bytes der = Pattern(ulLen, static_cast<uint32_t>(ulLen));
    der[0] = 0x30;
    return der;
}

// ---- trailer ---------------------------------------------------------------------

TEST(OrderedSigTrailer, BuildWritesTheLastNinetySixBytesOnly)
{
    // The area starts with a pattern and not zeros, so a stray write before offset 416 would show
    // in the comparison.
    Bytes area = Pattern(512, 1);
    Bytes der = Der(71);
    ASSERT_EQ(UPDATE_BuildOrderedSig(der.data(), der.size(), area.data()), 0);
    // File offsets 1952.. are area offsets 416..
    Bytes expected = Pattern(512, 1);
    // The trailer takes 512 - 416 = 96 bytes: 8 of mark, the form, the length, two reserved bytes,
    // then up to 72 of DER from 428. With 71 bytes of DER the signature ends at 498, and 499 to
    // 511 must have been cleared.
    std::fill(expected.begin() + 416, expected.end(), 0);
    memcpy(&expected[416], "UPDSIG2\0", 8);
    expected[424] = 1;
    expected[425] = 71;
    std::copy(der.begin(), der.end(), expected.begin() + 428);
    EXPECT_EQ(area, expected);

    UPDATE_ORDERED_SIG_S stSig;
    ASSERT_EQ(UPDATE_ParseOrderedSig(area.data(), &stSig), ORDERED_SIG_PRESENT);
    EXPECT_EQ(stSig.ucForm, 1);
    EXPECT_EQ(Bytes(stSig.aucDer, stSig.aucDer + stSig.ulDerLen), der);

    // The lengths just outside the accepted 1 to 72. The source buffer has 80 bytes, so 73 is
    // refused for its value and not for want of data, and a refusal must leave the area as it was.
    for (size_t ulBad : {size_t(0), size_t(73)}) {
        Bytes big = Der(80);
        Bytes before = area;
        EXPECT_EQ(UPDATE_BuildOrderedSig(big.data(), ulBad, area.data()), -1) << ulBad;
        EXPECT_EQ(area, before);
    }
}

TEST(OrderedSigTrailer, ParseTellsAbsentFromMalformed)
{
    // A DER of the full 72 bytes fills 428 to 499, so the built trailer is also the longest one.
    Bytes good(512, 0);
    Bytes der = Der(72);
    ASSERT_EQ(UPDATE_BuildOrderedSig(der.data(), der.size(), good.data()), 0);
    struct Case {
        const char *pszName;
        size_t ulOffset;  // in the area
        unsigned char ucValue;
        UPDATE_ORDERED_SIG_E eExpected;
    };
    // Each case changes one byte of the built area. Damage to the mark (416 to 423) means there is
    // no trailer at all, while a wrong byte behind an intact mark means a broken one. Callers rely
    // on the difference, because the two are reported differently.
    const Case astCases[] = {
        {"as built", 0, good[0], ORDERED_SIG_PRESENT},
        {"RSA bytes before the trailer", 415, 0xa5, ORDERED_SIG_PRESENT},
        {"no mark", 416, 'u', ORDERED_SIG_ABSENT},
        {"mark without its NUL", 423, '!', ORDERED_SIG_ABSENT},
        {"unknown form", 424, 2, ORDERED_SIG_MALFORMED},
        {"length 0", 425, 0, ORDERED_SIG_MALFORMED},
        {"length past 72", 425, 73, ORDERED_SIG_MALFORMED},
        {"reserved byte", 426, 1, ORDERED_SIG_MALFORMED},
        {"second reserved byte", 427, 1, ORDERED_SIG_MALFORMED},
    };
    for (const Case &stCase : astCases) {
        Bytes area = good;
        area[stCase.ulOffset] = stCase.ucValue;
        UPDATE_ORDERED_SIG_S stSig;
        EXPECT_EQ(UPDATE_ParseOrderedSig(area.data(), &stSig), stCase.eExpected) << stCase.pszName;
    }
    // A shorter DER leaves zeros behind it; any other byte there is refused.
    Bytes shorter(512, 0);
    // Only the first 70 of the 72 bytes are handed over, so the signature ends at offset 497.
    ASSERT_EQ(UPDATE_BuildOrderedSig(der.data(), 70, shorter.data()), 0);
    UPDATE_ORDERED_SIG_S stSig;
    EXPECT_EQ(UPDATE_ParseOrderedSig(shorter.data(), &stSig), ORDERED_SIG_PRESENT);
    EXPECT_EQ(stSig.ulDerLen, 70u);
    // Offset 498 is the first byte behind the DER and still inside its 72-byte field; 511 is the
    // last byte of the area. Together they show that the zero check runs from the end of the
    // signature to the end of the trailer.
    for (size_t ulOffset : {size_t(428 + 70), size_t(511)}) {
        Bytes area = shorter;
        area[ulOffset] = 1;
        EXPECT_EQ(UPDATE_ParseOrderedSig(area.data(), &stSig), ORDERED_SIG_MALFORMED) << ulOffset;
    }
    // An area filled by a 4096-bit RSA block and one of zeros hold no trailer.
    EXPECT_EQ(UPDATE_ParseOrderedSig(Pattern(512, 9).data(), &stSig), ORDERED_SIG_ABSENT);
    EXPECT_EQ(UPDATE_ParseOrderedSig(Bytes(512, 0).data(), &stSig), ORDERED_SIG_ABSENT);
}

// ---- ordered digest ----------------------------------------------------------------

TEST(OrderedDigest, AgreesWithHashlib)
{
    if (RunShell("python3 -c 'import hashlib'") != 0) {
        GTEST_SKIP() << "python3 not available";
    }
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_TRUE(WriteFile(dir / "digest.py", std::string(ORDERED_DIGEST_PY)));
    // Sizes chosen around the edges: an empty file, one that ends inside the signature area (1600
    // lies between 1536 and 2048), one byte below, at and above a block of 262144, whole blocks
    // only, and three blocks with a short tail.
    const size_t aulSizes[] = {0, 1, 1600, 4096, 262143, 262144, 262145, 2 * 262144, 3 * 262144 + 17};
    std::string strArgs;
    std::vector<std::string> ours;
    for (size_t ulSize : aulSizes) {
        // Junk in the signature area: it counts as zeros.
        std::string strPath = dir / ("pkg" + std::to_string(ulSize));
        ASSERT_TRUE(WriteFile(strPath, Pattern(ulSize, static_cast<uint32_t>(ulSize) + 3)));
        // The paths are collected in the order of the sizes, so that a single run of the script
        // prints its digests in the same order as ours.
        strArgs += " " + Quote(strPath);
        UniqueFd fd(open(strPath.c_str(), O_RDONLY));
        unsigned char aucDigest[32];
        ASSERT_EQ(UPDATE_CountOrderedDigest(fd.get(), aucDigest), 0) << ulSize;
        // The newline matches the script's output of one digest to a line, which lets the two
        // texts be compared whole.
        ours.push_back(Hex(aucDigest, sizeof(aucDigest)) + "\n");
    }
    std::string strOut;
    ASSERT_EQ(RunShell("python3 " + Quote(dir / "digest.py") + strArgs, &strOut), 0) << strOut;
    std::string strOurs;
    for (const std::string &str : ours) {
        strOurs += str;
    }
    EXPECT_EQ(strOurs, strOut);
}

// The two changes the XOR-folded digest does not see: whole blocks swapped, and two
// equal blocks replaced by two other equal blocks. The ordered digest sees both.
TEST(OrderedDigest, BindsBlockOrderAndRepeatedBlocks)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const size_t B = 262144;
    // Five whole blocks and a tail of 100 bytes, 1310820 in all, so the package has six blocks and
    // the last one is short.
    Bytes pkg = Pattern(5 * B + 100, 7);
    std::fill(pkg.begin() + 3 * B, pkg.begin() + 5 * B, 0xff);  // two equal padding blocks
    Bytes swapped = pkg;
    // Exchanges blocks 1 and 2, counted from 0. Block 0 keeps its place because it holds the
    // signature area, which the digest treats in its own way.
    std::swap_ranges(swapped.begin() + B, swapped.begin() + 2 * B, swapped.begin() + 2 * B);
    Bytes replaced = pkg;
    // Two equal hashes cancel under XOR, whatever their value. The pair of 0xff blocks and the
    // pair of 0x42 blocks therefore both add nothing to the folded digest.
    std::fill(replaced.begin() + 3 * B, replaced.begin() + 5 * B, 0x42);
    // The results come back through pointers because the ASSERT macros can only be used in a
    // function that returns void.
    auto Digests = [&](const Bytes &data, Bytes *pLegacy, Bytes *pOrdered) {
        ASSERT_TRUE(WriteFile(dir / "pkg", data));
        UniqueFd fd(open((dir / "pkg").c_str(), O_RDONLY));
        // Gives both vectors their 32 bytes before the digest functions write through the raw
        // pointers.
        pLegacy->assign(32, 0);
        pOrdered->assign(32, 0);
        ASSERT_EQ(UPDATE_CountPackageDigest(fd.get(), pLegacy->data()), 0);
        ASSERT_EQ(UPDATE_CountOrderedDigest(fd.get(), pOrdered->data()), 0);
    };
    Bytes legacy, ordered;
    Digests(pkg, &legacy, &ordered);
    for (const Bytes *pForged : {&swapped, &replaced}) {
        Bytes forgedLegacy, forgedOrdered;
        Digests(*pForged, &forgedLegacy, &forgedOrdered);
        // The equality is part of the demonstration: it proves that these changes really pass the
        // folded digest, so that the inequality below says something about the ordered one.
        EXPECT_EQ(forgedLegacy, legacy);
        EXPECT_NE(forgedOrdered, ordered);
    }
    // The length is bound too: a block of zeros more changes the digest.
    Bytes longer = pkg;
    // Adds 262044 zeros, from 1310820 to 1572864 bytes. Both lengths make six blocks, so a changed
    // count of blocks cannot be what tells them apart.
    longer.resize(6 * B, 0);
    Bytes longerLegacy, longerOrdered;
    Digests(longer, &longerLegacy, &longerOrdered);
    EXPECT_NE(longerOrdered, ordered);
}

TEST(OrderedDigest, RefusesABlockCountThatIsNotTheFileLength)
{
    // Room for three hashes of 32 bytes; their values do not matter here, only their number
    // against the length.
    Bytes hashes(3 * 32, 1);
    unsigned char aucDigest[32];
    // 524289 bytes need three blocks, the last of them holding one byte. One byte less needs two,
    // and 786433 need four, so three hashes are refused for both. An empty file goes with no
    // hashes at all.
    EXPECT_EQ(UPDATE_OrderedDigest(2 * 262144 + 1, hashes.data(), 3, aucDigest), 0);
    EXPECT_EQ(UPDATE_OrderedDigest(2 * 262144, hashes.data(), 3, aucDigest), -1);
    EXPECT_EQ(UPDATE_OrderedDigest(3 * 262144 + 1, hashes.data(), 3, aucDigest), -1);
    EXPECT_EQ(UPDATE_OrderedDigest(0, hashes.data(), 0, aucDigest), 0);
}

// ---- P-256 -------------------------------------------------------------------------

class P256Test : public ::testing::Test {
protected:
    // Makes two independent key pairs: a signs in the tests, and b stands for a key that must not
    // match. The digest file has to exist before OpensslSign runs, since openssl reads it from the
    // directory.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        if (RunShell("openssl version") != 0) {
            GTEST_SKIP() << "openssl not available";
        }
        ASSERT_TRUE(Openssl("ecparam -name prime256v1 -genkey -noout -out a.pem"));
        ASSERT_TRUE(Openssl("ec -in a.pem -pubout -out a.pub"));
        ASSERT_TRUE(Openssl("ecparam -name prime256v1 -genkey -noout -out b.pem"));
        ASSERT_TRUE(Openssl("ec -in b.pem -pubout -out b.pub"));
        m_digest = Pattern(32, 11);
        ASSERT_TRUE(WriteFile(m_dir / "digest", m_digest));
    }
    // The shell changes into the temporary directory first, so the arguments can use bare file
    // names. A failed cd also gives false, because openssl then does not run.
    bool Openssl(const std::string &strArgs)
    {
        return RunShell("cd " + Quote(m_dir.Path()) + " && openssl " + strArgs) == 0;
    }
    // openssl's signature over the 32 digest bytes, taken as the hash value.
    Bytes OpensslSign(const std::string &strKey)
    {
        // Signs whatever the file "digest" holds at this moment and overwrites "sig" from an
        // earlier call. The DER length varies between runs, so callers must use the size of the
        // returned bytes.
        EXPECT_TRUE(Openssl("pkeyutl -sign -inkey " + strKey + " -in digest -out sig"));
        return ReadFile(m_dir / "sig");
    }
    P256Key Key(const std::string &strName, std::string *pstrWhy = nullptr)
    {
        const char *pszWhy = nullptr;
        // pszWhy receives the reason when the file is refused. It is copied out only for callers
        // that ask for it, which the test of refused files does.
        P256Key pstKey = UPDATE_P256ReadPublicKey((m_dir / strName).c_str(), &pszWhy);
        if (pstrWhy != nullptr) {
            *pstrWhy = pszWhy;
        }
        return pstKey;
    }
    TempDir m_dir;
    Bytes m_digest;
};

TEST_F(P256Test, VerifiesOpensslSignaturesAndNothingElse)
{
    P256Key pstA = Key("a.pub");
    P256Key pstB = Key("b.pub");
    ASSERT_TRUE(pstA && pstB);
    Bytes sig = OpensslSign("a.pem");
    // 72 is the longest DER form of a P-256 signature: 2 bytes of SEQUENCE header and two integers
    // of at most 2 + 33 bytes each. It is also the room that the trailer has.
    ASSERT_LE(sig.size(), 72u);
    EXPECT_EQ(UPDATE_P256Verify(pstA.get(), m_digest.data(), sig.data(), sig.size()), 0);
    EXPECT_EQ(UPDATE_P256Verify(pstB.get(), m_digest.data(), sig.data(), sig.size()), -1) << "another key";
    Bytes other = m_digest;
    other[31] ^= 1;
    EXPECT_EQ(UPDATE_P256Verify(pstA.get(), other.data(), sig.data(), sig.size()), -1) << "another digest";
    // Flips one bit in every byte in turn, so the tags and lengths of the encoding are hit as well
    // as the two numbers.
    for (size_t i = 0; i < sig.size(); ++i) {
        Bytes flipped = sig;
        flipped[i] ^= 0x10;
        EXPECT_EQ(UPDATE_P256Verify(pstA.get(), m_digest.data(), flipped.data(), flipped.size()), -1) << i;
    }
    // The encoding must fill the given length exactly: one byte too many is refused here, and one
    // too few below.
    Bytes trailing = sig;
    trailing.push_back(0);
    EXPECT_EQ(UPDATE_P256Verify(pstA.get(), m_digest.data(), trailing.data(), trailing.size()), -1);
    EXPECT_EQ(UPDATE_P256Verify(pstA.get(), m_digest.data(), sig.data(), sig.size() - 1), -1);
}

TEST_F(P256Test, KeyFilesThatAreNotAP256PublicKey)
{
    // The order matters, as each public key is derived from the private key made just before it.
    // secp256k1 is included because it has the same 256-bit size on a different curve, so checking
    // the size alone would not reject it.
    for (const char *pszArgs : {"ecparam -name secp384r1 -genkey -noout -out p384.pem",
                                "ec -in p384.pem -pubout -out p384.pub",
                                "ecparam -name secp256k1 -genkey -noout -out k1.pem", "ec -in k1.pem -pubout -out k1.pub",
                                "genrsa -out rsa.pem 1024", "rsa -in rsa.pem -pubout -out rsa.pub"}) {
        ASSERT_TRUE(Openssl(pszArgs)) << pszArgs;
    }
    ASSERT_TRUE(WriteFile(m_dir / "empty", std::string()));
    ASSERT_TRUE(WriteFile(m_dir / "hex", std::string("c0ffee\n10001\n")));
    Bytes cut = ReadFile(m_dir / "a.pub");
    // Half of a valid PEM file has its beginning but not its end line.
    cut.resize(cut.size() / 2);
    ASSERT_TRUE(WriteFile(m_dir / "cut", cut));
    // A directory exists but its contents cannot be read as a file, so it must give the same
    // reason as a missing one.
    ASSERT_EQ(mkdir((m_dir / "dir").c_str(), 0700), 0);
    // There are two reasons: the file could not be read, or it was read and does not hold the
    // wanted key.
    const struct {
        const char *pszFile;
        const char *pszWhy;
    } astCases[] = {
        {"missing", "cannot be read"},
        {"dir", "cannot be read"},
        {"empty", "holds no P-256 public key in PEM form"},
        {"hex", "holds no P-256 public key in PEM form"},
        {"cut", "holds no P-256 public key in PEM form"},
        {"rsa.pub", "holds no P-256 public key in PEM form"},
        {"p384.pub", "holds no P-256 public key in PEM form"},
        {"k1.pub", "holds no P-256 public key in PEM form"},
    };
    for (const auto &stCase : astCases) {
        std::string strWhy;
        EXPECT_FALSE(Key(stCase.pszFile, &strWhy)) << stCase.pszFile;
        EXPECT_EQ(strWhy, stCase.pszWhy) << stCase.pszFile;
    }
}

// ---- the verification of a package --------------------------------------------------

// Packages signed by openssl over the ordered digest (from hashlib), checked by the one
// verification function with only the P-256 key file present.
class VerifyOrderedTest : public P256Test {
protected:
    void SetUp() override
    {
        P256Test::SetUp();
        // A skip or a failed ASSERT in the base SetUp only returns from that function. Without
        // this check the set-up would go on without openssl or the keys.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (RunShell("python3 -c 'import hashlib'") != 0) {
            GTEST_SKIP() << "python3 not available";
        }
        const size_t B = 262144;
        // One entry "a" of four blocks, placed at 4096 directly behind the head. The CRC at the
        // end of the version text starts as 0 and is filled in below.
        m_pkg = MakeHead("inn$x$B1234P01$0", "BOARD", 1, {{"a", 4 * B, 4096, 0}});
        Bytes data = Pattern(4 * B, 5);
        std::fill(data.begin() + 2 * B, data.end(), 0xff);  // padding blocks
        m_pkg.insert(m_pkg.end(), data.begin(), data.end());
        // Must come after the data is appended, since the CRC is computed from the package's
        // contents. The explicit NUL ends the text behind the digits.
        PutText(&m_pkg, 0, "inn$x$B1234P01$" + std::to_string(RefPackageCrc(m_pkg)) + std::string(1, '\0'));
    }
    // The package with a trailer holding openssl's signature by strKey.
    Bytes Signed(Bytes pkg, const std::string &strKey)
    {
        EXPECT_TRUE(WriteFile(m_dir / "unsigned", pkg));
        // Replaces the pattern digest from the base fixture with the digest of this package. It
        // must run before OpensslSign, which reads the same file.
        EXPECT_TRUE(PyOrderedDigest(m_dir.Path(), m_dir / "unsigned", m_dir / "digest"));
        Bytes sig = OpensslSign(strKey);
        // The signature area starts at file offset 1536, so the trailer lands at 1536 + 416 =
        // 1952. Writing it after the digest was taken does not change that digest, because the
        // area counts as zeros.
        EXPECT_EQ(UPDATE_BuildOrderedSig(sig.data(), sig.size(), pkg.data() + 1536), 0);
        // pkg is a copy, so m_pkg stays unsigned for the next call and for the case without a
        // trailer.
        return pkg;
    }
    int Verify(const Bytes &pkg, const std::string &strKeyFile, std::string *pstrOut)
    {
        EXPECT_TRUE(WriteFile(m_dir / "pkg", pkg));
        UPDATE_VERIFY_S stVerify;
        // The paths are kept in named strings because stVerify holds plain pointers into them,
        // which must stay valid until the verification returns.
        std::string strPkg = m_dir / "pkg";
        std::string strKey = m_dir / strKeyFile;
        std::string strNoRsa = m_dir / "no-rsa-key";
        stVerify.pszPkgPath = strPkg.c_str();
        // Computed afresh from the bytes under test, so that a refusal comes from the signature
        // and not from an outdated CRC.
        stVerify.ulCrc = RefPackageCrc(pkg);
        stVerify.pszKeyFile = strNoRsa.c_str();
        stVerify.pszP256KeyFile = strKey.c_str();
        StdoutCapture stCapture;
        int lRet = UPDATE_VerifyPackage(&stVerify);
        *pstrOut = stCapture.Stop();
        return lRet;
    }
    Bytes m_pkg;
};

TEST_F(VerifyOrderedTest, AcceptsOnlyAGoodSignatureOverThePackageAsItIs)
{
    const size_t B = 262144;
    Bytes good = Signed(m_pkg, "a.pem");
    Bytes swapped = good;  // two blocks swapped: the CRC of the data changes, so keep it
    // File blocks 1 and 2 are exchanged. The head and the trailer lie in block 0 and stay as they
    // were signed.
    std::swap_ranges(swapped.begin() + B, swapped.begin() + 2 * B, swapped.begin() + 2 * B);
    Bytes flipped = good;
    // Byte 10 of the DER, at file offset 1974. The trailer still parses, so the failure has to
    // come from the verification itself.
    flipped[1536 + 428 + 10] ^= 0x01;
    Bytes other = Signed(m_pkg, "b.pem");
    Bytes none = m_pkg;
    Bytes malformed = good;
    // The form byte, at file offset 1960. The mark before it is intact, so this is a malformed
    // trailer and not an absent one.
    malformed[1536 + 416 + 8] = 2;
    // The RSA bytes before the trailer are not covered: another RSA block leaves it good.
    Bytes rsa = good;
    // Covers 1536 to 1791, the size of a 2048-bit RSA block, and ends well before the trailer at
    // 1952.
    std::fill(rsa.begin() + 1536, rsa.begin() + 1536 + 256, 0x5a);
    // The unsigned package appears twice: it passes when there is no key file and is refused when
    // there is one. The last case shows that a key path which exists but cannot be read is also a
    // refusal, and does not count as an absent key.
    const struct {
        const char *pszName;
        const Bytes *pPkg;
        const char *pszKey;
        int lExpected;
        const char *pszSays;
    } astCases[] = {
        {"good", &good, "a.pub", 0, ""},
        {"RSA block beside it", &rsa, "a.pub", 0, ""},
        {"key file absent: not checked", &none, "missing", 0, ""},
        {"another key's signature", &other, "a.pub", -13, "does not match"},
        {"one bit flipped", &flipped, "a.pub", -13, "does not match"},
        {"blocks swapped", &swapped, "a.pub", -13, "does not match"},
        {"no trailer", &none, "a.pub", -13, "carries none"},
        {"malformed trailer", &malformed, "a.pub", -13, "malformed"},
        {"the key file is the private key", &good, "a.pem", -13, "a.pem holds no P-256 public key"},
        {"the key file cannot be read", &good, "dir", -13, "dir cannot be read"},
    };
    // Needed before the loop, because the last case names this directory as its key file.
    ASSERT_EQ(mkdir((m_dir / "dir").c_str(), 0700), 0);
    for (const auto &stCase : astCases) {
        Bytes pkg = *stCase.pPkg;
        if (stCase.pPkg == &swapped) {
            // Keep the stored CRC right, as the forger would with the CRC's last bytes.
            PutText(&pkg, 0, "inn$x$B1234P01$" + std::to_string(RefPackageCrc(pkg)) + std::string(1, '\0'));
        }
        std::string strOut;
        EXPECT_EQ(Verify(pkg, stCase.pszKey, &strOut), stCase.lExpected) << stCase.pszName << "\n" << strOut;
        // Both parts of the message are checked, the common beginning and the reason, as every
        // refusal here returns the same -13.
        if (stCase.lExpected != 0) {
            EXPECT_NE(strOut.find("update check ordered signature failed: "), std::string::npos) << strOut;
            EXPECT_NE(strOut.find(stCase.pszSays), std::string::npos) << stCase.pszName << "\n" << strOut;
        }
    }
}

}  // namespace
