// SPDX-License-Identifier: Apache-2.0
// The package tool, run as a program: packages it creates are read back by the
// product's code and cross-checked with openssl, info is read back through Python's
// json module, and every unusable input gives exit status 2 and one line.
#include "package/container.h"
#include "package/crc.h"
#include "package/digsig.h"
#include "package/verify.h"
#include "plan/install_plan.h"
#include "plan/plan_check.h"
#include "pkg_test_util.h"
#include "pkg_tool_run.h"
#include "target_program.h"

#include <gtest/gtest.h>
#include <mbedtls/version.h>

#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace {

// Keys made once by openssl for the whole suite: RSA 2048 (also as a public PEM key,
// encrypted in the traditional PEM form and as PKCS#8, and as the device key file),
// a weak 1024-bit key and an EC key.
class Keys {
public:
    Keys()
    {
        m_bOk = RunShell("openssl version") == 0 && MakeOpensslKey(m_dir, "key", 2048, &m_strPem, &m_strDevicePub) &&
                Openssl("rsa -in key.pem -pubout -out pub.pem") &&
                Openssl("rsa -in key.pem -traditional -aes256 -passout pass:secret -out enc.pem") &&
                Openssl("pkcs8 -topk8 -in key.pem -v2 aes256 -passout pass:secret -out p8.pem") &&
                Openssl("genrsa -out weak.pem 1024") &&
                Openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem") &&
                WriteFile(m_dir / "pass", std::string("secret\n")) &&
                WriteFile(m_dir / "wrongpass", std::string("terces\n")) && MakeGarbledKey();
    }
    bool Ok() const { return m_bOk; }
    // A key too large for the signature area, slow to make: only for the test that needs it.
    bool MakeBig() { return access((m_dir / "big.pem").c_str(), F_OK) == 0 || Openssl("genrsa -out big.pem 4112"); }
    std::string operator/(const std::string &strName) const { return Quote(m_dir / strName); }
    std::string Path(const std::string &strName) const { return m_dir / strName; }

private:
    // An encrypted key made so that the wrong passphrase "terces" passes the library's
    // padding check (as about one wrong passphrase in a hundred does by chance): under it
    // the text decrypts to the start of a DER sequence, zeros and a whole block of padding.
    bool MakeGarbledKey()
    {
        const std::string strIv = "00112233445566778899AABBCCDDEEFF";
        return RunShell("cd " + Quote(m_dir.Path()) +
                        " && k=$(openssl enc -aes-256-cbc -md md5 -pass pass:terces -S " + strIv.substr(0, 16) +
                        " -P 2>/dev/null | sed -n 's/^key *= *//p') && [ -n \"$k\" ]"
                        " && { printf '\\060\\202\\004\\240'; head -c 28 /dev/zero;"
                        " printf '\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020\\020'; }"
                        " >garbled.plain && { echo '-----BEGIN RSA PRIVATE KEY-----'; echo 'Proc-Type: 4,ENCRYPTED';"
                        " echo 'DEK-Info: AES-256-CBC," +
                        strIv + "'; echo; openssl enc -aes-256-cbc -K \"$k\" -iv " + strIv +
                        " -nopad -in garbled.plain | base64; echo '-----END RSA PRIVATE KEY-----'; } >garbled.pem") ==
               0;
    }
    bool Openssl(const std::string &strArgs)
    {
        return RunShell("cd " + Quote(m_dir.Path()) + " && openssl " + strArgs) == 0;
    }
    TempDir m_dir;
    bool m_bOk = false;
    std::string m_strPem;
    std::string m_strDevicePub;
};

// An executable as devices run it: a little-endian ELF program of the given class and
// machine, its program headers inside it, then filler.
Bytes ElfExecutable(unsigned char ucClass, uint16_t usMachine, size_t ulLen, uint32_t ulSeed)
{
    return ElfProgram(ucClass, 1, usMachine, ulLen, ulSeed);
}
constexpr uint16_t ELF_MACHINE_ARM = 40;

// A zip archive of stored entries, made by Unix (links carry their mode), as unzip reads it.
struct ZIP_ITEM_S {
    std::string strName;
    Bytes data;
    bool bLink = false;
};
Bytes ZipArchive(const std::vector<ZIP_ITEM_S> &items)
{
    auto Put = [](Bytes *p, uint64_t ullValue, int lBytes) {
        for (int i = 0; i < lBytes; ++i) {
            p->push_back(static_cast<unsigned char>(ullValue >> (8 * i)));
        }
    };
    Bytes archive;
    Bytes central;
    for (const ZIP_ITEM_S &stItem : items) {
        uint32_t ulCrc = 0xffffffffu;
        for (unsigned char uc : stItem.data) {
            ulCrc ^= uc;
            for (int i = 0; i < 8; ++i) {
                ulCrc = (ulCrc >> 1) ^ (0xedb88320u & (0u - (ulCrc & 1)));
            }
        }
        ulCrc = ~ulCrc;
        const uint32_t ulMode = stItem.bLink ? 0120777 : stItem.strName.back() == '/' ? 040755 : 0100644;
        const size_t ulLocalAt = archive.size();
        Put(&archive, 0x04034b50, 4);
        Put(&archive, 10, 2);  // version needed
        Put(&archive, 0, 4);   // flags, method (stored)
        Put(&archive, 0, 4);   // time, date
        Put(&archive, ulCrc, 4);
        Put(&archive, stItem.data.size(), 4);
        Put(&archive, stItem.data.size(), 4);
        Put(&archive, stItem.strName.size(), 2);
        Put(&archive, 0, 2);
        archive.insert(archive.end(), stItem.strName.begin(), stItem.strName.end());
        archive.insert(archive.end(), stItem.data.begin(), stItem.data.end());
        Put(&central, 0x02014b50, 4);
        Put(&central, 0x030a, 2);  // made by Unix
        Put(&central, 10, 2);
        Put(&central, 0, 8);
        Put(&central, ulCrc, 4);
        Put(&central, stItem.data.size(), 4);
        Put(&central, stItem.data.size(), 4);
        Put(&central, stItem.strName.size(), 2);
        Put(&central, 0, 8);  // extra and comment lengths, disk, internal attributes
        Put(&central, static_cast<uint64_t>(ulMode) << 16, 4);
        Put(&central, ulLocalAt, 4);
        central.insert(central.end(), stItem.strName.begin(), stItem.strName.end());
    }
    const size_t ulCentralAt = archive.size();
    archive.insert(archive.end(), central.begin(), central.end());
    Put(&archive, 0x06054b50, 4);
    Put(&archive, 0, 4);
    Put(&archive, items.size(), 2);
    Put(&archive, items.size(), 2);
    Put(&archive, central.size(), 4);
    Put(&archive, ulCentralAt, 4);
    Put(&archive, 0, 2);
    return archive;
}
constexpr uint16_t ELF_MACHINE_X86_64 = 62;

class UpdatePkgTest : public ::testing::Test {
protected:
    // The keys are made on first use, so tests without keys do not wait for them.
    static void TearDownTestSuite()
    {
        delete s_pKeys;
        s_pKeys = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        ASSERT_EQ(access(g_strTool.c_str(), X_OK), 0) << g_strTool << " is not built";
        m_kernel = Pattern(300000, 1);
        m_rootfs = Pattern(5000, 2);
        m_updater = ElfExecutable(1, ELF_MACHINE_ARM, 7000, 3);
        // An archive the device extracts whole, of 333 bytes.
        m_custom = ZipArchive({{"oem/", {}}, {"oem/manuinfo.txt", Pattern(119, 4)}});
        ASSERT_EQ(m_custom.size(), 333u);
        ASSERT_TRUE(WriteFile(m_dir / "kernel.img", m_kernel));
        ASSERT_TRUE(WriteFile(m_dir / "rootfs.img", m_rootfs));
        ASSERT_TRUE(WriteFile(m_dir / "busybox", m_updater));
        ASSERT_TRUE(WriteFile(m_dir / "custom.zip", m_custom));
    }

    // The tool with its standard output and standard error apart.
    Result Tool(const std::string &strArgs, const std::string &strEnv = "") { return RunTool(m_dir, strArgs, strEnv); }

    // A package with board 12's kernel (3), program (4), own updater (8) and
    // customization archive (10).
    std::string Board12Args(const std::string &strOut)
    {
        return "create -o " + Quote(strOut) + " --version 'inner 7$second$B1234P05' --compat 'A$BOARD$C' --image 3=" +
               Quote(m_dir / "kernel.img") + "@0xc0000 --image 4=" + Quote(m_dir / "rootfs.img") + " --image 8=" +
               Quote(m_dir / "busybox") + " --image 10=" + Quote(m_dir / "custom.zip");
    }

    bool NeedKeys()
    {
        if (s_pKeys == nullptr) {
            s_pKeys = new Keys();
        }
        return s_pKeys->Ok();
    }

    static Keys *s_pKeys;
    TempDir m_dir;
    Bytes m_kernel;
    Bytes m_rootfs;
    Bytes m_updater;
    Bytes m_custom;
};

Keys *UpdatePkgTest::s_pKeys = nullptr;

TEST_F(UpdatePkgTest, CreateWritesTheLayoutTheUpdaterReads)
{
    std::string strPkg = m_dir / "Program.bin";
    Result st = Tool("create -o " + Quote(strPkg) + " --version 'inner 1$second$B1234P05' --compat 'A$BOARD$C'" +
                     " --image 3=" + Quote(m_dir / "rootfs.img") + "@0x200000 --image 0=" +
                     Quote(m_dir / "kernel.img") + "@262144");
    ASSERT_EQ(st.lRc, 0) << st;
    EXPECT_EQ(st.strErr, "");
    Bytes pkg = ReadFile(strPkg);
    ASSERT_EQ(pkg.size(), 4096 + m_kernel.size() + m_rootfs.size());

    // Version text with the CRC as fourth component, compatibility list, zero signature.
    uint32_t ulCrc = RefPackageCrc(pkg);
    std::string strVersion(reinterpret_cast<const char *>(pkg.data()));
    EXPECT_EQ(strVersion, "inner 1$second$B1234P05$" + std::to_string(ulCrc));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pkg.data() + 256)), "A$BOARD$C");
    EXPECT_TRUE(std::all_of(pkg.begin() + 1536, pkg.begin() + 2048, [](unsigned char c) { return c == 0; }));
    EXPECT_EQ(UPDATE_CheckCrc(ulCrc, strPkg.c_str()), 0);

    // Table of highest index + 1 entries, each image stored once after 4096.
    unsigned int ulCount = 0;
    HeapBuffer<SUB_IMAGE_S> pstTable(UPDATE_GetFileStruct(strPkg.c_str(), &ulCount));
    ASSERT_TRUE(pstTable);
    ASSERT_EQ(ulCount, 4u);
    const SUB_IMAGE_S *pstKernel = UPDATE_GetSubImage(pstTable.get(), ulCount, 0);
    const SUB_IMAGE_S *pstRootfs = UPDATE_GetSubImage(pstTable.get(), ulCount, 3);
    ASSERT_NE(pstKernel, nullptr);
    ASSERT_NE(pstRootfs, nullptr);
    EXPECT_EQ(UPDATE_GetSubImage(pstTable.get(), ulCount, 1), nullptr);
    EXPECT_EQ(UPDATE_GetSubImage(pstTable.get(), ulCount, 2), nullptr);
    EXPECT_STREQ(pstKernel->FileName, "kernel.img");
    EXPECT_EQ(pstKernel->FlashOffset, 262144u);
    EXPECT_EQ(pstRootfs->FlashOffset, 0x200000u);
    EXPECT_GE(pstKernel->FileOffset, 4096u);
    EXPECT_GE(pstRootfs->FileOffset, 4096u);
    EXPECT_TRUE(pstKernel->FileOffset + pstKernel->FileLength <= pstRootfs->FileOffset ||
                pstRootfs->FileOffset + pstRootfs->FileLength <= pstKernel->FileOffset);

    // --count makes a longer table of empty entries.
    ASSERT_EQ(Tool("create -o " + Quote(m_dir / "p2") + " --version 'i$s$B1234' --compat B --count 9 --force --image 1=" +
                   Quote(m_dir / "rootfs.img"))
                  .lRc,
              0);
    HeapBuffer<SUB_IMAGE_S> pstTable2(UPDATE_GetFileStruct((m_dir / "p2").c_str(), &ulCount));
    ASSERT_TRUE(pstTable2);
    EXPECT_EQ(ulCount, 9u);
    for (unsigned int i = 0; i < 9; ++i) {
        EXPECT_EQ(UPDATE_GetSubImage(pstTable2.get(), ulCount, i) != nullptr, i == 1) << i;
    }

    // info reads it all back and passes without a key; none of the device's log lines
    // (such as "sub image count") reach its output.
    st = Tool("info " + Quote(strPkg));
    ASSERT_EQ(st.lRc, 0) << st;
    for (const std::string &strLine :
         {std::string("inner version:  inner 1\n"), std::string("public version: B1234P05\n"),
          std::string("public parses:  yes\n"), std::string("compatible:     A BOARD C\n"),
          "CRC:            stored " + std::to_string(ulCrc) + ", computed " + std::to_string(ulCrc) + ": match\n",
          std::string("signature:      not signed\n")}) {
        EXPECT_TRUE(Contains(st.strOut, strLine)) << strLine << st;
    }
    EXPECT_TRUE(Contains(st.strOut, "kernel.img")) << st;
    EXPECT_FALSE(Contains(st.strOut, "sub image count")) << st;
    EXPECT_EQ(st.strErr, "");
}

// Without @FLASHOFFSET an image the updater writes to a partition goes to the start of
// that partition (board 12 NOR, board 13 NAND); @FLASHOFFSET keeps its value, entries
// nothing writes (the updater, the archive) and boards without a table stay at 0. The
// created line says where each went and shows the texts as the tool got them: the board
// name the shell took from "NVR12$NVR12B" in double quotes is missing there.
TEST_F(UpdatePkgTest, ImagesGoToTheStartOfTheirPartition)
{
    const std::string strK = Quote(m_dir / "kernel.img");
    const std::string strP = Quote(m_dir / "rootfs.img");
    const std::string strU = Quote(m_dir / "busybox");
    const std::string strC = Quote(m_dir / "custom.zip");
    const struct {
        const char *pszName;
        std::string strArgs;
        std::vector<std::pair<unsigned int, uint32_t>> offsets;  // entry, flash offset
        std::vector<std::string> lines;                          // of the created report
    } astCases[] = {
        {"board 12",
         "--compat \"NVR12$NVR12B\" --image kernel=" + strK + " --image 4=" + strP + " --image updater=" + strU +
             " --image 10=" + strC,
         {{3, 0xc0000}, {4, 0x2a0000}, {8, 0}, {10, 0}},
         {"not signed; version 'R7 build 41$rc1$B1234P05', compatible 'NVR12'\n",
          "  entry 3 (kernel) kernel.img: 300000 bytes at flash offset 0x000c0000 (start of partition kernel)\n",
          "  entry 4 (program) rootfs.img: 5000 bytes at flash offset 0x002a0000 (start of partition program)\n",
          "  entry 8 (updater) busybox: 7000 bytes at flash offset 0x00000000 (no partition)\n",
          "  entry 10 (custom) custom.zip: 333 bytes at flash offset 0x00000000 (no partition)\n"}},
        {"an offset given",
         "--compat 'NVR12$NVR12B' --image kernel=" + strK + "@0xd0000 --image 10=" + strC + "@0x100",
         {{3, 0xd0000}, {10, 0x100}},
         {"compatible 'NVR12$NVR12B'\n",
          "  entry 3 (kernel) kernel.img: 300000 bytes at flash offset 0x000d0000 (as given; partition kernel starts "
          "at 0x000c0000)\n",
          "  entry 10 (custom) custom.zip: 333 bytes at flash offset 0x00000100 (as given)\n"}},
        {"board 13 (NAND)", "--board 13 --compat A --image kernel=" + strK + " --image program=" + strP,
         {{3, 0x16c0000}, {4, 0x2180000}},
         {"  entry 3 (kernel) kernel.img: 300000 bytes at flash offset 0x016c0000 (start of partition kernel)\n"}},
        {"board 5 (no table)", "--board 5 --compat A --image kernel=" + strK,
         {{3, 0}},
         {"  entry 3 (kernel) kernel.img: 300000 bytes at flash offset 0x00000000 (no partition)\n"}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        const std::string strPkg = m_dir / "placed.bin";
        Result st = Tool("create --overwrite -o " + Quote(strPkg) +
                         " --inner 'R7 build 41' --second rc1 --public B1234P05 " + stCase.strArgs);
        ASSERT_EQ(st.lRc, 0) << st;
        EXPECT_EQ(st.strOut.compare(0, 8 + strPkg.size(), "created " + strPkg), 0) << st;
        for (const std::string &strLine : stCase.lines) {
            EXPECT_TRUE(Contains(st.strOut, strLine)) << strLine << st;
        }
        unsigned int ulCount = 0;
        HeapBuffer<SUB_IMAGE_S> pstTable(UPDATE_GetFileStruct(strPkg.c_str(), &ulCount));
        ASSERT_TRUE(pstTable);
        for (const auto &stWant : stCase.offsets) {
            const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(pstTable.get(), ulCount, stWant.first);
            ASSERT_NE(pstEntry, nullptr) << stWant.first;
            EXPECT_EQ(pstEntry->FlashOffset, stWant.second) << "entry " << stWant.first;
        }
    }
}

TEST_F(UpdatePkgTest, ExtractReturnsEachImageByteForByte)
{
    std::string strPkg = m_dir / "Program.bin";
    ASSERT_EQ(Tool(Board12Args(strPkg)).lRc, 0);
    // By index, by role name and to standard output; the package's updater is
    // executable, the other files readable by all.
    const struct {
        std::string strWhich;
        const Bytes *pData;
        mode_t mode;
    } astImages[] = {{"3", &m_kernel, 0644}, {"program", &m_rootfs, 0644}, {"8", &m_updater, 0755},
                     {"custom", &m_custom, 0644}, {"updater", &m_updater, 0755}};
    umask(022);
    for (const auto &stImage : astImages) {
        std::string strOut = m_dir / ("out-" + stImage.strWhich);
        Result st = Tool("extract " + Quote(strPkg) + " " + stImage.strWhich + " -o " + Quote(strOut));
        ASSERT_EQ(st.lRc, 0) << st;
        EXPECT_EQ(ReadFile(strOut), *stImage.pData) << stImage.strWhich;
        struct stat stFile;
        ASSERT_EQ(stat(strOut.c_str(), &stFile), 0);
        EXPECT_EQ(stFile.st_mode & 0777, stImage.mode) << stImage.strWhich;
        st = Tool("extract " + Quote(strPkg) + " " + stImage.strWhich + " -o -");
        ASSERT_EQ(st.lRc, 0) << st;
        EXPECT_EQ(Bytes(st.strOut.begin(), st.strOut.end()), *stImage.pData) << stImage.strWhich;
    }
    EXPECT_NE(access((m_dir / "-").c_str(), F_OK), 0) << "-o - made a file named -";

    // --all: one file an entry, named by role, into a directory made for it or already there.
    for (const char *pszDir : {"all", "all"}) {
        Result st = Tool("extract " + Quote(strPkg) + " --all " + Quote(m_dir / pszDir));
        ASSERT_EQ(st.lRc, 0) << st;
    }
    std::string strLs;
    RunShell("cd " + Quote(m_dir / "all") + " && ls", &strLs);
    EXPECT_EQ(strLs, "custom\nkernel\nprogram\nupdater\n");
    EXPECT_EQ(ReadFile(m_dir / "all/kernel"), m_kernel);
    EXPECT_EQ(ReadFile(m_dir / "all/custom"), m_custom);
    EXPECT_EQ(access((m_dir / "all/updater").c_str(), X_OK), 0);

    // A package cut short: status 1, one line, and no file, also none of --all's.
    Bytes pkg = ReadFile(strPkg);
    pkg.resize(pkg.size() - 100);
    ASSERT_TRUE(WriteFile(m_dir / "cut.bin", pkg));
    for (const std::string &strArgs : {"10 -o " + Quote(m_dir / "cut.out"), std::string("custom -o -"),
                                       "--all " + Quote(m_dir / "cutall")}) {
        Result st = Tool("extract " + Quote(m_dir / "cut.bin") + " " + strArgs);
        EXPECT_EQ(st.lRc, 1) << strArgs << ": " << st;
        EXPECT_EQ(st.strOut, "") << strArgs;
        EXPECT_EQ(st.strErr, "update-pkg: " + (m_dir / "cut.bin") + ": entry 10 runs past the end of the package (233 "
                                 "of its 333 bytes are there); the package is cut short, nothing written\n")
            << strArgs;
    }
    std::string strLeft;
    RunShell("cd " + Quote(m_dir.Path()) + " && ls -a", &strLeft);
    EXPECT_FALSE(Contains(strLeft, "cut.out") || Contains(strLeft, "cutall")) << strLeft;
}

TEST_F(UpdatePkgTest, BadInputIsRefusedWithOneLine)
{
    if (!NeedKeys()) {
        GTEST_SKIP() << "openssl not available";
    }
    ASSERT_TRUE(s_pKeys->MakeBig());
    const Keys &k = *s_pKeys;
    std::string strPkg = m_dir / "good.bin";
    ASSERT_EQ(Tool(Board12Args(strPkg)).lRc, 0);
    std::string strGood = Quote(strPkg);
    Bytes pkg = ReadFile(strPkg);
    pkg[5000] ^= 1;
    ASSERT_TRUE(WriteFile(m_dir / "crcbad.bin", pkg));
    Bytes zero = MakeHead("i$s$B1$4294967295", "A", 0, {});
    ASSERT_TRUE(WriteFile(m_dir / "zero.bin", zero));
    ASSERT_TRUE(WriteFile(m_dir / "short.bin", Bytes(2000, 0)));
    ASSERT_TRUE(WriteFile(m_dir / "empty", std::string()));
    ASSERT_TRUE(WriteFile(m_dir / "text", std::string("hello, world\n")));
    ASSERT_TRUE(WriteFile(m_dir / "oneline.pub", std::string("C0FFEE\n")));
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((m_dir / "dir").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(m_dir / "pc", ElfExecutable(2, ELF_MACHINE_X86_64, 500, 6)));
    std::string strK = Quote(m_dir / "kernel.img");
    std::string strO = " -o " + Quote(m_dir / "out.bin");
    std::string strT = " --version 'i$s$B1234' --compat A";
    std::string strNames;
    for (int i = 0; i < 65; ++i) {
        strNames += (i ? "$" : "") + std::string("n") + std::to_string(i);
    }
    auto F = [this](const std::string &strName) { return Quote(m_dir / strName); };
    const struct {
        const char *pszName;
        std::string strArgs;
        std::string strLine;  // a part of the one line
        std::string strEnv;
    } astCases[] = {
        // Packages of every unusable kind, for each command that reads one.
        {"info: missing package", "info " + F("none.bin"), "none.bin: cannot open the package: No such file", ""},
        {"info: directory", "info " + F("dir"), "dir: is a directory", ""},
        {"info: FIFO (no wait)", "info " + F("fifo"), "fifo: is a FIFO", ""},
        {"info: empty file", "info " + F("empty"), "empty: empty file", ""},
        {"info: shorter than the table count", "info " + F("short.bin"), "2000 bytes, too short", ""},
        {"info: a text file", "info " + F("text"), "text: 13 bytes, too short", ""},
        {"sign: count 0", "sign " + F("zero.bin") + " --key " + k / "key.pem", "table count is 0", ""},
        {"sign: CRC mismatch", "sign " + F("crcbad.bin") + " --key " + k / "key.pem", "does not match the data", ""},
        {"sign: directory", "sign " + F("dir") + " --key " + k / "key.pem", "dir: is a directory", ""},
        {"extract: missing package", "extract " + F("none.bin") + " 3 -o " + F("x"), "none.bin: cannot open", ""},
        {"extract: empty entry", "extract " + strGood + " 5 -o " + F("x"), "entry 5 is empty", ""},
        {"extract: beyond the table", "extract " + strGood + " 11 -o " + F("x"), "beyond the table of 11", ""},
        {"extract: not an index", "extract " + strGood + " three -o " + F("x"), "three: not an entry index", ""},
        {"extract: -o the package", "extract " + strGood + " 3 -o " + strGood, "-o names the package", ""},
        {"extract: -o a directory", "extract " + strGood + " 3 -o " + F("dir"), "is a directory", ""},
        // Device key files.
        {"--pub-key missing", "info " + strGood + " --pub-key " + F("none.pub"), "none.pub: cannot open", ""},
        {"--pub-key empty", "info " + strGood + " --pub-key " + F("empty"), "empty: empty file", ""},
        {"--pub-key a PEM key", "info " + strGood + " --pub-key " + k / "pub.pem", "a PEM key", ""},
        {"--pub-key a directory", "info " + strGood + " --pub-key " + F("dir"), "dir: is a directory", ""},
        {"--pub-key not hexadecimal", "info " + strGood + " --pub-key " + F("text"), "line 1 is not a hexadecimal number", ""},
        {"--pub-key one line", "info " + strGood + " --pub-key " + F("oneline.pub"), "line 2 is not a hexadecimal number", ""},
        {"--pub-key FIFO", "info " + strGood + " --pub-key " + F("fifo"), "fifo: is a FIFO", ""},
        // Keys.
        {"--key missing", "sign " + strGood + " --key " + F("none.pem"), "none.pem: cannot open the key", ""},
        {"--key not a key", "pubkey --key " + F("text"), "text: not a PEM or DER key", ""},
        {"--key a device key file", "pubkey --key " + k / "key.pub", "a device key file", ""},
        {"--key EC", "sign " + strGood + " --key " + k / "ec.pem", "an EC key", ""},
        {"--key too large", "pubkey --key " + k / "big.pem", "4112-bit key", ""},
        {"--key weak", "sign " + strGood + " --key " + k / "weak.pem", "1024-bit key is weak", ""},
        {"--key public for signing", "sign " + strGood + " --key " + k / "pub.pem", "a public key; signing needs", ""},
        {"--key encrypted, no passphrase", "sign " + strGood + " --key " + k / "enc.pem" + " </dev/null", "--pass FILE",
         ""},
        {"--pass wrong", "pubkey --key " + k / "enc.pem" + " --pass " + k / "wrongpass", "does not decrypt", ""},
        {"--pass wrong, padding passed", "pubkey --key " + k / "garbled.pem" + " --pass " + k / "wrongpass",
         "does not decrypt", ""},
        {"--pass empty file", "pubkey --key " + k / "enc.pem" + " --pass " + F("empty"), "--pass: empty file", ""},
        {"--pass-env unset", "pubkey --key " + k / "enc.pem" + " --pass-env UPDATE_PKG_NO_SUCH_VAR", "is not set", ""},
        {"--pass-env wrong", "pubkey --key " + k / "enc.pem" + " --pass-env PW", "from $PW does not decrypt",
         "PW=terces "},
        {"--pass and --pass-env", "pubkey --key " + k / "enc.pem" + " --pass " + k / "pass" + " --pass-env PW",
         "not both", ""},
        {"create with a weak key", "create" + strO + strT + " --image 0=" + strK + " --key " + k / "weak.pem",
         "is weak", ""},
        // Option mistakes.
        {"no command", "", "no command given", ""},
        {"unknown command", "frobnicate", "unknown command frobnicate", ""},
        {"create: lone unknown option", "create --frob", "unknown option --frob", ""},
        {"info: lone unknown option", "info --frob", "unknown option --frob", ""},
        {"sign: unknown option", "sign " + strGood + " --frob", "unknown option --frob", ""},
        {"create: missing value", "create" + strO + strT + " --image", "--image needs a value", ""},
        {"create: option twice", "create" + strO + strO + strT + " --image 0=" + strK, "-o given twice", ""},
        {"create: no images", "create" + strO + strT, "at least one --image", ""},
        {"create: no output", "create" + strT + " --image 0=" + strK, "needs -o OUT", ""},
        {"create: stray word", "create" + strO + strT + " --image 0=" + strK + " extra", "unexpected argument", ""},
        {"create: -o .", "create -o ." + strT + " --image 0=" + strK, ".: is a directory", ""},
        {"create: -o an input", "create -o " + strK + strT + " --image 0=" + strK, "-o names the input", ""},
        {"create: -o the key", "create -o " + k / "weak.pem" + strT + " --image 0=" + strK + " --key " +
                                   k / "weak.pem" + " --allow-weak-key",
         "-o names the key", ""},
        {"create: missing image", "create" + strO + strT + " --image 0=" + F("none.img"), "none.img: cannot read", ""},
        {"create: image is a directory", "create" + strO + strT + " --image 0=" + F("dir"), "is a directory", ""},
        {"create: image is a FIFO", "create" + strO + strT + " --image 0=" + F("fifo"), "not a regular file", ""},
        {"create: empty image", "create" + strO + strT + " --image 0=" + F("empty"), "empty image", ""},
        {"create: index 14", "create" + strO + strT + " --image 14=" + strK, "index 14 is beyond the table", ""},
        {"create: index beyond --count", "create" + strO + strT + " --count 2 --image 2=" + strK, "set by --count", ""},
        {"create: --count 0", "create" + strO + strT + " --count 0 --image 0=" + strK, "holds 1 to 14", ""},
        {"create: index twice", "create" + strO + strT + " --image 0=" + strK + " --image 0=" + strK, "given twice", ""},
        {"create: bad index", "create" + strO + strT + " --image x=" + strK,
         "x is not an entry index or a role of the board (roles: bootloader, config, kernel, program, updater, custom)",
         ""},
        {"create: bad flash offset", "create" + strO + strT + " --image 0=" + strK + "@0xZZ", "flash offset", ""},
        {"create: flash offset over 32 bits", "create" + strO + strT + " --image 0=" + strK + "@4294967296",
         "flash offset", ""},
        {"create: two version components", "create" + strO + " --version 'i$B1' --compat A --image 0=" + strK,
         "three '$'-separated", ""},
        {"create: four version components", "create" + strO + " --version 'i$s$B1$5' --compat A --image 0=" + strK,
         "three '$'-separated", ""},
        {"create: long inner version",
         "create" + strO + " --version '" + std::string(129, 'v') + "$s$B1' --compat A --image 0=" + strK,
         "inner version is 129 characters", ""},
        {"create: long version text",
         "create" + strO + " --version '" + std::string(120, 'v') + "$" + std::string(10, 's') + "$" +
             std::string(120, 'p') + "' --compat A --image 0=" + strK,
         "the field holds 255", ""},
        {"create: long compatibility list",
         "create" + strO + " --version 'i$s$B1' --compat '" + std::string(1280, 'c') + "' --image 0=" + strK,
         "the field holds 1279", ""},
        {"create: 65 board names", "create" + strO + " --version 'i$s$B1' --compat '" + strNames + "' --image 0=" + strK,
         "65 board names", ""},
        {"create: empty board name", "create" + strO + " --version 'i$s$B1' --compat 'A$$B' --image 0=" + strK,
         "empty board name", ""},
        // The forms without '$', and texts the shell cut short.
        {"create: --version and --inner", "create" + strO + strT + " --inner i --second s --public B1 --image 0=" + strK,
         "not both", ""},
        {"create: --inner without --public", "create" + strO + " --inner i --second s --compat A --image 0=" + strK,
         "(--public is missing)", ""},
        {"create: '$' in a component", "create" + strO + " --inner 'i$x' --second s --public B1 --compat A --image 0=" +
                                           strK,
         "--inner i$x: a component cannot hold '$'", ""},
        {"create: --compat emptied by the shell", "create" + strO + strT + " --compat '' --image 0=" + strK,
         "empty board name (in double quotes the shell replaces $NAME; use single quotes", ""},
        {"create: --version cut by the shell", "create" + strO + " --version 'R7' --compat A --image 0=" + strK,
         "(the CRC is added) (in double quotes the shell replaces $NAME", ""},
        // Packages that could never install.
        {"create: an entry no role uses", "create" + strO + strT + " --image 5=" + strK,
         "entry 5 has no role on board 12: no device reads it (update-pkg roles --board 12 lists the roles); --force "
         "builds it anyway",
         ""},
        {"create: a data file as the updater", "create" + strO + strT + " --image 8=" + strK,
         "the package's updater (entry 8) is not an ELF executable", ""},
        {"create: an updater for the simulated board", "create" + strO + strT + " --image 8=" + F("pc"),
         "is an executable for x86-64, not for arm", ""},
        {"create: the board's updater for another", "create" + strO + strT + " --arch x86-64 --image 8=" + F("busybox"),
         "is an executable for arm, not for x86-64", ""},
        {"create: unknown --arch", "create" + strO + strT + " --arch mips --image 0=" + strK, "expected arm or x86-64",
         ""},
        {"create: --board of no profile", "create" + strO + strT + " --board 14 --image 0=" + strK,
         "--board 14: no board profile", ""},
        // sign and extract, and the passphrase sources.
        {"sign: -o the package", "sign " + strGood + " -o " + strGood + " --key " + k / "key.pem", "-o names the package",
         ""},
        {"extract: no such role", "extract " + strGood + " rootfs -o " + F("x"),
         "rootfs: not an entry index or a role of board 12", ""},
        {"extract: --all and -o", "extract " + strGood + " --all " + F("d") + " -o " + F("x"), "or PACKAGE --all DIR",
         ""},
        {"extract: --all and an index", "extract " + strGood + " 3 --all " + F("d"), "or PACKAGE --all DIR", ""},
        {"--pass-fd not open", "pubkey --key " + k / "enc.pem" + " --pass-fd 9", "descriptor 9: not open", ""},
        {"--pass-fd not a number", "pubkey --key " + k / "enc.pem" + " --pass-fd x", "--pass-fd x: not a descriptor",
         ""},
        {"--pass and --pass-fd", "pubkey --key " + k / "enc.pem" + " --pass " + k / "pass" + " --pass-fd 0",
         "not both", ""},
        {"--pass - wrong", "pubkey --key " + k / "enc.pem" + " --pass - <" + k / "wrongpass", "standard input does not decrypt", ""},
        {"roles: --board of no profile", "roles --board 14", "--board 14: no board profile", ""},
        {"help: unknown command", "help frob", "help: unknown command frob", ""},
        {"create: --pass without --key", "create" + strO + strT + " --image 0=" + strK + " --pass " + k / "pass",
         "go with --key", ""},
        {"sign: no key", "sign " + strGood, "needs PACKAGE and --key", ""},
        {"pubkey: no key", "pubkey", "needs --key", ""},
        {"info: no package", "info --json", "name the package", ""},
        {"info: two packages", "info " + strGood + " " + strGood, "unexpected argument", ""},
        {"info: --board of no profile", "info " + strGood + " --board 14", "--board 14: no board profile", ""},
        {"info: --board not a number", "info " + strGood + " --board twelve", "not a board id", ""},
        {"extract: no -o", "extract " + strGood + " 3", "needs PACKAGE INDEX -o FILE", ""},
    };
    Bytes before = ReadFile(strPkg);
    for (const auto &stCase : astCases) {
        Result st = Tool(stCase.strArgs, stCase.strEnv);
        EXPECT_EQ(st.lRc, 2) << stCase.pszName << ": " << st;
        EXPECT_EQ(st.strOut, "") << stCase.pszName;
        EXPECT_EQ(st.strErr.compare(0, 12, "update-pkg: "), 0) << stCase.pszName << ": " << st.strErr;
        EXPECT_EQ(std::count(st.strErr.begin(), st.strErr.end(), '\n'), 1) << stCase.pszName << ": " << st.strErr;
        EXPECT_TRUE(Contains(st.strErr, stCase.strLine)) << stCase.pszName << ": " << st.strErr;
        EXPECT_NE(access((m_dir / "out.bin").c_str(), F_OK), 0) << stCase.pszName << " left an output";
    }
    // A private key encrypted as PKCS#8 with AES: the 2.28 library cannot read it and the
    // tool says how to convert it; the 3.x library reads it as it reads the traditional form.
    Result stP8 = Tool("pubkey --key " + k / "p8.pem" + " --pass " + k / "pass");
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    EXPECT_EQ(stP8.lRc, 0) << stP8;
    EXPECT_EQ(stP8.strOut, Tool("pubkey --key " + k / "key.pem").strOut);
#else
    EXPECT_EQ(stP8.lRc, 2) << stP8;
    EXPECT_EQ(stP8.strOut, "");
    EXPECT_EQ(stP8.strErr.compare(0, 12, "update-pkg: "), 0) << stP8.strErr;
    EXPECT_EQ(std::count(stP8.strErr.begin(), stP8.strErr.end(), '\n'), 1) << stP8.strErr;
    EXPECT_TRUE(Contains(stP8.strErr, "-traditional")) << stP8.strErr;
#endif
    // Nothing half-written is left beside an output, and no input was touched.
    std::string strLs;
    RunShell("ls -a " + Quote(m_dir.Path()) + " " + Quote(s_pKeys->Path("")), &strLs);
    EXPECT_FALSE(Contains(strLs, "out.bin") || Contains(strLs, "\nx\n") || Contains(strLs, "\nx.") ||
                 Contains(strLs, ".pem."))
        << strLs;
    EXPECT_EQ(ReadFile(strPkg), before);
    EXPECT_EQ(ReadFile(m_dir / "kernel.img"), m_kernel);
}

TEST_F(UpdatePkgTest, WarningsDoNotStopCreate)
{
    // Names over the 19 characters devices compare and a public version that does not
    // parse make a package, with one warning each.
    Result st = Tool("create -o " + Quote(m_dir / "p.bin") + " --version 'i$s$1.0' --compat '" +
                     std::string(25, 'N') + "$B' --image 0=" + Quote(m_dir / "kernel.img"));
    ASSERT_EQ(st.lRc, 0) << st;
    EXPECT_TRUE(Contains(st.strErr, "update-pkg: warning: public version '1.0' does not parse")) << st;
    EXPECT_TRUE(Contains(st.strErr, "update-pkg: warning: board name '" + std::string(25, 'N') +
                                        "' is 25 characters; devices compare only its first 19"))
        << st;
    EXPECT_EQ(std::count(st.strErr.begin(), st.strErr.end(), '\n'), 2) << st;
}

// The info --json document strJson, checked against the schema shipped beside the tool,
// read by the Python lines strRead (the document is d): what they print.
std::string ReadJson(const std::string &strJson, const TempDir &dir, const std::string &strRead)
{
    std::string strFile = dir / ".json";
    if (!WriteFile(strFile, strJson)) {
        return "cannot write";
    }
    std::string strOut;
    RunShell("python3 -c 'import json, sys, jsonschema\n"
             "d = json.load(open(sys.argv[1]))\n"
             "jsonschema.Draft202012Validator(json.load(open(sys.argv[2]))).validate(d)\n" +
                 strRead + "' " + Quote(strFile) + " " +
                 Quote(std::string(UPDATE_TEST_SOURCE_DIR) + "/tools/update-pkg-info.schema.json") + " 2>&1",
             &strOut);
    return strOut;
}

// The customization entry as devices unpack it: create and info warn (neither refuses) when
// it is no zip archive or holds entries devices leave out, and name those entries.
TEST_F(UpdatePkgTest, CustomEntryIsWarnedOfAsTheDeviceUnpacksIt)
{
    const Bytes hostile = ZipArchive({{"oem/", {}},
                                      {"oem/manuinfo.txt", Pattern(50, 5)},
                                      {"busybox", Pattern(60, 6)},
                                      {"oem/lnk", {'/', 'e', 't', 'c'}, true},
                                      {"oem/lnk/passwd", Pattern(10, 7)}});
    const struct {
        const char *pszName;
        Bytes archive;
        std::string strWarning;  // empty: none
        std::string strJson;     // customization_archive
    } astCases[] = {
        {"extracted whole", m_custom, "", "{\"zip\": true, \"left_out\": []}"},
        {"no zip", Pattern(500, 9),
         "entry 10 (custom) is no zip archive whose directory devices read: they extract nothing of it",
         "{\"zip\": false, \"left_out\": []}"},
        {"entries left out", hostile,
         "entry 10 (custom): devices leave out 3 of its 5 archive entries: busybox (outside oem/), oem/lnk (a link), "
         "oem/lnk/passwd (its path passes through a link)",
         "{\"zip\": true, \"left_out\": [{\"name\": \"busybox\", \"reason\": \"outside oem/\"}, {\"name\": "
         "\"oem/lnk\", \"reason\": \"a link\"}, {\"name\": \"oem/lnk/passwd\", \"reason\": \"its path passes through "
         "a link\"}]}"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        ASSERT_TRUE(WriteFile(m_dir / "custom.zip", stCase.archive));
        const std::string strPkg = m_dir / "c.bin";
        Result st = Tool(Board12Args(strPkg) + " --overwrite");
        ASSERT_EQ(st.lRc, 0) << st;
        EXPECT_EQ(st.strErr, stCase.strWarning.empty() ? "" : "update-pkg: warning: " + stCase.strWarning + "\n");
        st = Tool("info " + Quote(strPkg));
        EXPECT_EQ(st.lRc, 0) << st;
        EXPECT_EQ(Contains(st.strOut, "\nwarning: " + stCase.strWarning + "\n"), !stCase.strWarning.empty()) << st;
        EXPECT_FALSE(Contains(st.strOut, "(custom)") && stCase.strWarning.empty()) << st;
        st = Tool("info --json " + Quote(strPkg));
        EXPECT_EQ(st.lRc, 0) << st;
        EXPECT_EQ(ReadJson(st.strOut, m_dir,
                           "print(json.dumps(d[\"customization_archive\"]))\n"
                           "print(\"\\n\".join(d[\"warnings\"]))"),
                  stCase.strJson + "\n" + stCase.strWarning + "\n");
    }
    // An absent customization entry is looked into by nobody.
    Result st = Tool("create -o " + Quote(m_dir / "none.bin") + " --version 'i$s$B1234P05' --compat A --image 3=" +
                     Quote(m_dir / "kernel.img"));
    ASSERT_EQ(st.lRc, 0) << st;
    st = Tool("info --json " + Quote(m_dir / "none.bin"));
    EXPECT_TRUE(Contains(st.strOut, "\"customization_archive\": null,")) << st;
}

// info --json read by Python: the summary of the fields the test looks at.
std::string JsonSummary(const std::string &strJson, const TempDir &dir)
{
    return ReadJson(strJson, dir,
             "if d[\"not_a_package\"] is not None: print(\"not a package: \" + d[\"not_a_package\"]); sys.exit(0)\n"
             "import hashlib\n"
             "data = open(d[\"package\"], \"rb\").read()\n"
             "assert d[\"sha256\"] == hashlib.sha256(data).hexdigest(), \"package sha256\"\n"
             "for e in d[\"entries\"]:\n"
             "    whole = not e[\"empty\"] and e[\"offset\"] + e[\"length\"] <= len(data)\n"
             "    want = hashlib.sha256(data[e[\"offset\"]:e[\"offset\"] + e[\"length\"]]).hexdigest() if whole else None\n"
             "    assert e[\"sha256\"] == want, \"entry %d sha256\" % e[\"index\"]\n"
             "print(\"crc_sum=%s\" % d[\"version\"][\"crc_sum\"])\n"
             "roles = \" \".join(\"%d=%s\" % (e[\"index\"], \"+\".join(e[\"roles\"])) for e in d[\"entries\"] if e[\"roles\"])\n"
             "print(\"signature=%s crc=%s ok=%s updater=%s custom=%s roles=[%s] warnings=%d\" % (d[\"signature\"], "
             "d[\"crc\"][\"match\"], d[\"ok\"], d[\"updater\"][\"present\"], d[\"customization\"][\"present\"], roles, "
             "len(d[\"warnings\"])))\n"
             "for w in d[\"warnings\"]: print(w)\n");
}

TEST_F(UpdatePkgTest, InfoJsonReadsAsTheDeviceDoes)
{
    if (!NeedKeys()) {
        GTEST_SKIP() << "openssl not available";
    }
    const Keys &k = *s_pKeys;
    std::string strPub = " --pub-key " + k / "key.pub";
    std::string strGood = m_dir / "good.bin";
    ASSERT_EQ(Tool(Board12Args(strGood) + " --key " + k / "key.pem").lRc, 0);
    std::string strUnsigned = m_dir / "unsigned.bin";
    ASSERT_EQ(Tool(Board12Args(strUnsigned)).lRc, 0);
    // Signed, then changed in its data: CRC and signature both fail.
    Bytes pkg = ReadFile(strGood);
    pkg[4096 + 10] ^= 0x80;
    ASSERT_TRUE(WriteFile(m_dir / "changed.bin", pkg));
    // Signed, then its signature damaged.
    pkg = ReadFile(strGood);
    pkg[1536 + 100] ^= 1;
    ASSERT_TRUE(WriteFile(m_dir / "badsig.bin", pkg));
    // A malformed table: a count the head cannot hold, an entry starting in the head,
    // two overlapping entries, one past the end, a name with control characters.
    Bytes data = Pattern(9000, 5);
    Bytes bad = MakeHead("i$B1234P05", "A$$B", 20,
                         {{"", 0, 0, 0},
                          {"", 0, 0, 0},
                          {"", 0, 0, 0},
                          {"head\x01\x1b[2J", 100, 2000, 0},
                          {"a", 5000, 4096, 0},
                          {"b", 5000, 6000, 0},
                          {"c", 100, 4096 + 8950, 0}});
    bad.insert(bad.end(), data.begin(), data.end());
    ASSERT_TRUE(WriteFile(m_dir / "malformed.bin", bad));
    // Shorter than the head region: no entry can lie in the file, so it is not a package.
    Bytes shortPkg = MakeHead("i$s$B1234$4294967295", "A", 2, {});
    shortPkg.resize(3000);
    ASSERT_TRUE(WriteFile(m_dir / "short.bin", shortPkg));
    // Not packages either: a raw image (its head is no text), a table count of 0, entries
    // that all lie past the end.
    Bytes raw = {0x27, 0x05, 0x19, 0x56, 0x5a, 0x1b, 0x43, 0xd2};
    raw.resize(8000, 0x11);
    ASSERT_TRUE(WriteFile(m_dir / "uImage", raw));
    Bytes zero = MakeHead("i$s$B1$1", "A", 0, {});
    ASSERT_TRUE(WriteFile(m_dir / "zero.bin", zero));
    Bytes past = MakeHead("i$s$B1$1", "A", 4, {{"", 0, 0, 0}, {"", 0, 0, 0}, {"", 0, 0, 0}, {"k", 100, 5000, 0}});
    past.resize(4500);
    ASSERT_TRUE(WriteFile(m_dir / "past.bin", past));
    // Installable only in part: an entry no role uses, an x86-64 updater, a CRC
    // component that is not decimal, bytes that belong to no entry.
    Bytes odd = MakeHead("i$s$B1234P05$12ab", "A", 9,
                         {{"", 0, 0, 0}, {"", 0, 0, 0}, {"", 0, 0, 0}, {"k", 1000, 4096, 0xc0000}, {"", 0, 0, 0},
                          {"x", 100, 5596, 0}, {"", 0, 0, 0}, {"", 0, 0, 0}, {"u", 200, 5696, 0}});
    Bytes pc = ElfExecutable(2, ELF_MACHINE_X86_64, 200, 9);
    odd.resize(5096, 0x22);  // 5096..5595 belong to no entry
    odd.resize(5596, 0x33);
    odd.insert(odd.end(), 100, 0x44);
    odd.insert(odd.end(), pc.begin(), pc.end());
    odd.insert(odd.end(), 10, 0x55);  // a tail after the last entry
    ASSERT_TRUE(WriteFile(m_dir / "odd.bin", odd));

    const struct {
        const char *pszName;
        std::string strArgs;
        int lRc;
        std::string strSummary;
        std::vector<std::string> warnings;
    } astCases[] = {
        {"good", Quote(strGood) + strPub, 0,
         "signature=good crc=True ok=True updater=True custom=True roles=[0=bootloader 2=config 3=kernel "
         "4=program 8=updater 10=custom] warnings=1",
         {"the legacy signature does not bind block order or repeated blocks"}},
        {"good, no key", Quote(strGood), 0, "signature=not checked crc=True ok=True", {}},
        {"unsigned", Quote(strUnsigned), 0, "signature=not signed crc=True ok=True updater=True custom=True", {}},
        {"unsigned, key given", Quote(strUnsigned) + strPub, 1, "signature=not signed crc=True ok=False", {}},
        {"changed after signing", Quote(m_dir / "changed.bin") + strPub, 1, "signature=bad crc=False ok=False", {}},
        {"damaged signature", Quote(m_dir / "badsig.bin") + strPub, 1, "signature=bad crc=True ok=False", {}},
        {"another board's roles", Quote(strGood) + " --board 3", 0,
         "roles=[0=bootloader 2=config 3=kernel 4=program 5=webcontrol 8=updater 10=custom]",
         {}},
        {"malformed", Quote(m_dir / "malformed.bin"), 1,
         "signature=not signed crc=False ok=False updater=False custom=False roles=[0=bootloader 2=config "
         "3=kernel 4=program 8=updater 10=custom]",
         {"table count 20 is more than the 14 entries", "entry 3 starts at 2000, inside the 4096-byte head",
          "entries 4 and 5 overlap", "entry 6 ends at 13146, past the end of the file (13096 bytes)",
          "entry 3: the name holds control characters", "create would refuse this: the version text has 2 components",
          "devices of board 12 refuse the package: package entry 3 (head\\\\x01\\\\x1b[2J) starts at 2000, inside the "
          "4096-byte head.",
          "create would refuse this: an empty board name"}},
        {"shorter than the head", Quote(m_dir / "short.bin"), 1,
         "not a package: no entry of the table lies inside the file", {}},
        {"raw image", Quote(m_dir / "uImage"), 1, "not a package: the version text holds bytes that are not text", {}},
        {"count 0", Quote(m_dir / "zero.bin"), 1, "not a package: the sub-image table count is 0", {}},
        {"every entry past the end", Quote(m_dir / "past.bin"), 1,
         "not a package: no entry of the table lies inside the file", {}},
        {"installable in part", Quote(m_dir / "odd.bin"), 1,
         "crc_sum=None\nsignature=not signed crc=False ok=False updater=True custom=False roles=[0=bootloader "
         "2=config 3=kernel 4=program 8=updater] warnings=6",
         {"entry 5 has no role on board 12: no device reads it",
          "the package's updater (entry 8) is an executable for x86-64, not for arm: devices cannot start it",
          "devices of board 12 refuse the package: package entry 8 (u), the package's updater, is not a program for "
          "this machine.",
          "bytes 5096 to 5595 (500 bytes) belong to no entry", "bytes 5896 to 5905 (10 bytes) belong to no entry",
          "the CRC component '12ab' is not the decimal CRC"}},
        {"x86-64 updater for the simulated board", Quote(m_dir / "odd.bin") + " --arch x86-64", 1, "warnings=4", {}},
        {"good: CRC component as a number", Quote(strGood), 0, "crc_sum=" + std::to_string(RefPackageCrc(ReadFile(strGood))), {}},
    };
    for (const auto &stCase : astCases) {
        Result st = Tool("info --json " + stCase.strArgs);
        EXPECT_EQ(st.lRc, stCase.lRc) << stCase.pszName << ": " << st;
        EXPECT_EQ(st.strErr, "") << stCase.pszName;
        std::string strSummary = JsonSummary(st.strOut, m_dir);
        EXPECT_TRUE(Contains(strSummary, stCase.strSummary)) << stCase.pszName << ":\n" << strSummary << st.strOut;
        for (const std::string &strWarning : stCase.warnings) {
            EXPECT_TRUE(Contains(strSummary, strWarning)) << stCase.pszName << ": " << strWarning << "\n"
                                                          << strSummary;
        }
        // The text form agrees on the signature and shows no raw control character.
        Result stText = Tool("info " + stCase.strArgs);
        EXPECT_EQ(stText.lRc, stCase.lRc) << stCase.pszName;
        if (Contains(strSummary, "not a package: ")) {
            EXPECT_EQ(stText.strOut, stCase.strArgs.substr(1, stCase.strArgs.find('\'', 1) - 1) + ": " +
                                         stCase.strSummary + "\n")
                << stCase.pszName;
            continue;
        }
        size_t ulSig = strSummary.find("signature=");
        std::string strSig = strSummary.substr(ulSig, strSummary.find(" crc=", ulSig) - ulSig);
        EXPECT_TRUE(Contains(stText.strOut, "signature:      " + strSig.substr(strlen("signature="))))
            << stCase.pszName << ": " << stText;
        EXPECT_FALSE(Contains(stText.strOut, "\x1b")) << stCase.pszName;
    }
}

// An updater whose ELF header passes but whose program headers the kernel cannot load
// keeps the package from installing by the device's own rule: create refuses it unless
// --force, info warns of it.
TEST_F(UpdatePkgTest, AnUpdaterTheKernelCannotLoadIsRefusedAndWarnedOf)
{
    // The 32-bit fields: e_phoff at 28, e_phentsize at 42, the program header at 52 with
    // p_filesz at 68.
    const struct {
        const char *pszWhat;
        std::function<void(Bytes *)> fnChange;
        const char *pszWhy;
    } astCases[] = {
        {"program header size 0", [](Bytes *p) { (*p)[42] = 0; },
         "an executable for arm whose program header size is not that of its class"},
        {"cut after its ELF header", [](Bytes *p) { p->resize(52); },
         "an executable for arm whose program header table is empty, too large or past its end"},
        {"a segment past its end", [](Bytes *p) { (*p)[69] = 0x40; },
         "an executable for arm with a segment past its end (cut short?)"},
        {"nothing to load", [](Bytes *p) { (*p)[52] = 4; },
         "an executable for arm with nothing to load (no PT_LOAD program header)"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        Bytes updater = m_updater;
        stCase.fnChange(&updater);
        ASSERT_TRUE(WriteFile(m_dir / "bad_updater", updater));
        const std::string strPkg = m_dir / "bad.bin";
        const std::string strCreate = "create -o " + Quote(strPkg) + " --version 'i$s$B1234' --compat A --image 3=" +
                                      Quote(m_dir / "kernel.img") + " --image 8=" + Quote(m_dir / "bad_updater");
        const std::string strFinding =
            std::string("the package's updater (entry 8) is ") + stCase.pszWhy + ": devices cannot start it";
        Result st = Tool(strCreate);
        EXPECT_EQ(st.lRc, 2) << st;
        EXPECT_TRUE(Contains(st.strErr, "create: " + strFinding)) << st;
        st = Tool(strCreate + " --force --overwrite");
        ASSERT_EQ(st.lRc, 0) << st;
        st = Tool("info " + Quote(strPkg));
        EXPECT_TRUE(Contains(st.strOut, strFinding)) << st;
    }
    // The same updater whole is accepted.
    Result st = Tool("create -o " + Quote(m_dir / "good.bin") + " --version 'i$s$B1234' --compat A --image 3=" +
                     Quote(m_dir / "kernel.img") + " --image 8=" + Quote(m_dir / "busybox"));
    EXPECT_EQ(st.lRc, 0) << st;
    EXPECT_FALSE(Contains(st.strErr, "updater")) << st;
}

// create and info make the check a recorder makes before it writes anything (its install
// plan for "all", before the hand-over and in the package's updater): create refuses
// what the device refuses, with the device's line, and writes nothing; --force writes it
// with a warning; info warns with the line and JSON carries it.
TEST_F(UpdatePkgTest, TheDevicesCheckOnTheDesk)
{
    // A 40 MB kernel for board 12's 1920 KiB partition, a 3 MiB one that fits board 13's
    // 8 MiB, a boot loader over board 12's 320 KiB (sparse files: only their size matters).
    ASSERT_EQ(RunShell("cd " + Quote(m_dir.Path()) +
                       " && truncate -s 41943040 big.img && truncate -s 3145728 k3m.img && truncate -s 409600 boot.img"),
              0);
    const std::string strK = " --image kernel=" + Quote(m_dir / "kernel.img");
    const std::string strRest = " --image 4=" + Quote(m_dir / "rootfs.img") + " --image 8=" + Quote(m_dir / "busybox") +
                                " --image 10=" + Quote(m_dir / "custom.zip");
    const std::string strBoot = " --image bootloader=" + Quote(m_dir / "boot.img");
    const std::string strForcedLine = "package entry 0 (boot.img): 409600 bytes at flash offset 0x0 do not fit "
                                      "partition uboot (0x0, 0x50000 bytes).";
    const struct {
        const char *pszName;
        std::string strArgs;  // after the texts
        std::string strLine;  // the device's line; empty: accepted
        bool bForced;         // refused only with the forced boot-loader step
    } astCases[] = {
        {"the release path, no @FLASHOFFSET", " --public B1234P05" + strK + strRest, "", false},
        {"a 40 MB kernel", " --public B1234P05 --image kernel=" + Quote(m_dir / "big.img") + strRest,
         "package entry 3 (big.img): 41943040 bytes at flash offset 0xc0000 do not fit partition kernel "
         "(0xc0000, 0x1e0000 bytes).",
         false},
        {"a kernel at the boot loader's offset",
         " --public B1234P05 --image kernel=" + Quote(m_dir / "kernel.img") + "@0x40000" + strRest,
         "package entry 3 (kernel.img): 300000 bytes at flash offset 0x40000 do not fit partition kernel "
         "(0xc0000, 0x1e0000 bytes).",
         false},
        {"a program off an erase-block boundary",
         " --public B1234P05" + strK + " --image 4=" + Quote(m_dir / "rootfs.img") + "@0x2a1004",
         "package entry 4 (rootfs.img): flash offset 0x2a1004 is not on an erase-block boundary of partition "
         "program (0x10000-byte blocks).",
         false},
        {"an updater cut short", " --public B1234P05" + strK + " --image 8=" + Quote(m_dir / "cut_updater"),
         "package entry 8 (cut_updater), the package's updater, is not a program for this machine.", false},
        {"a 3 MiB kernel on board 12", " --public B1234P05 --image kernel=" + Quote(m_dir / "k3m.img"),
         "package entry 3 (k3m.img): 3145728 bytes at flash offset 0xc0000 do not fit partition kernel "
         "(0xc0000, 0x1e0000 bytes).",
         false},
        {"the same on board 13", " --board 13 --public B1234P05 --image kernel=" + Quote(m_dir / "k3m.img"), "",
         false},
        // The boot loader is not part of "all": only a step an installed version forces
        // writes it, and only for a package whose public version lets it.
        {"a boot loader too large, no installed version", " --public B1218P80" + strK + strBoot, "", false},
        {"the same with an installed version", " --public B1218P80 --installed-version B1218P70" + strK + strBoot,
         strForcedLine, true},
        {"a public version that forces nothing", " --public B1217P99 --installed-version B1217P90" + strK + strBoot,
         "", false},
    };
    Bytes cut = m_updater;
    cut.resize(52);
    ASSERT_TRUE(WriteFile(m_dir / "cut_updater", cut));
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        const std::string strPkg = m_dir / "dev.bin";
        unlink(strPkg.c_str());
        const std::string strCreate =
            "create -o " + Quote(strPkg) + " --inner R7 --second rc1 --compat NVR12" + stCase.strArgs;
        const std::string strBoard = Contains(stCase.strArgs, "--board 13") ? "13" : "12";
        const std::string strWarning =
            "devices of board " + strBoard +
            (stCase.bForced ? " that force the boot loader step (by their installed version)" : "") +
            " refuse the package: " + stCase.strLine;
        // The updater's own finding refuses first; the device's line follows with --force.
        const bool bOwnFinding = Contains(stCase.strArgs, "cut_updater");
        Result st = Tool(strCreate);
        if (stCase.strLine.empty()) {
            ASSERT_EQ(st.lRc, 0) << st;
            EXPECT_FALSE(Contains(st.strErr, "refuse")) << st;
        } else {
            EXPECT_EQ(st.lRc, 2) << st;
            if (!bOwnFinding) {
                EXPECT_EQ(st.strErr, "update-pkg: create: " + strWarning + "; --force builds it anyway\n");
            }
            EXPECT_NE(access(strPkg.c_str(), F_OK), 0) << "a refused package is not written";
            EXPECT_NE(RunShell("ls " + Quote(m_dir.Path()) + " | grep -q '^dev\\.bin\\.'"), 0) << "nor left beside OUT";
            st = Tool(strCreate + " --force");
            ASSERT_EQ(st.lRc, 0) << st;
            EXPECT_TRUE(Contains(st.strErr, "update-pkg: warning: " + strWarning + "\n")) << st;
        }
        const std::string strInfo = "info " + Quote(strPkg) + (strBoard == "13" ? " --board 13" : "") +
                                    (stCase.bForced ? " --installed-version B1218P70" : "");
        st = Tool(strInfo);
        EXPECT_EQ(st.lRc, 0) << st;
        EXPECT_EQ(Contains(st.strOut, "\nwarning: " + strWarning + "\n"), !stCase.strLine.empty()) << st;
        EXPECT_FALSE(stCase.strLine.empty() && Contains(st.strOut, "refuse")) << st;
        st = Tool(strInfo + " --json");
        EXPECT_EQ(st.lRc, 0) << st;
        EXPECT_EQ(ReadJson(st.strOut, m_dir, "print(d[\"device_refuses\"])"), (stCase.strLine.empty() ? "None" : stCase.strLine) + "\n");
    }
}

TEST_F(UpdatePkgTest, VerdictIsTheDevices)
{
    std::string strPkg = m_dir / "Program.bin";
    ASSERT_EQ(Tool("create -o " + Quote(strPkg) + " --version 'i$s$B1234P05' --compat 'A$" + std::string(19, 'L') +
                   "$C' --image 4=" + Quote(m_dir / "rootfs.img"))
                  .lRc,
              0);
    const struct {
        std::string strBoardType;
        std::string strInstalled;
        int lRc;
        bool bCompatible;
        const char *pszDetail;
    } astCases[] = {
        {"C", "B1234P04", 0, true, "the package is newer"},
        {"D", "B1234P04", 1, false, "the package is newer"},
        // Compared on the first 19 characters of the board type.
        {std::string(25, 'L'), "B1234P04", 0, true, "the package is newer"},
        {"A", "B1234P05", 1, true, "the package is equal (refused unless forced)"},
        {"A", "B1234P06", 1, true, "the package is older or of another type"},
        {"A", "B9999T", 0, true, "the package is newer"},
        {"A", "1.0", 1, true, "the package is not comparable (a version does not parse)"},
    };
    for (const auto &stCase : astCases) {
        Result st = Tool("info " + Quote(strPkg) + " --board-type " + Quote(stCase.strBoardType) +
                         " --installed-version " + Quote(stCase.strInstalled));
        EXPECT_EQ(st.lRc, stCase.lRc) << stCase.strBoardType << " " << stCase.strInstalled << ": " << st;
        EXPECT_TRUE(Contains(st.strOut, "board type:     " + stCase.strBoardType + ": " +
                                            (stCase.bCompatible ? "compatible\n" : "not compatible")))
            << st;
        EXPECT_TRUE(Contains(st.strOut, "installed:      " + stCase.strInstalled + ": " + stCase.pszDetail)) << st;
        EXPECT_FALSE(Contains(st.strOut, "Board type is not compatible")) << st;
    }
}

TEST_F(UpdatePkgTest, SignaturesVerifyWithOpensslAndTheDevice)
{
    if (!NeedKeys()) {
        GTEST_SKIP() << "openssl not available";
    }
    const Keys &k = *s_pKeys;
    // Created and signed in one step, with the key given plain, encrypted with the
    // passphrase from a file, and from the environment.
    const struct {
        const char *pszName;
        std::string strKeyArgs;
        std::string strEnv;
    } astWays[] = {
        {"plain", " --key " + k / "key.pem", ""},
        {"passphrase file", " --key " + k / "enc.pem" + " --pass " + k / "pass", ""},
        {"passphrase variable", " --key " + k / "enc.pem" + " --pass-env UPDATE_PKG_PW", "UPDATE_PKG_PW=secret "},
    };
    for (const auto &stWay : astWays) {
        std::string strPkg = m_dir / "Program.bin";
        Result st = Tool(Board12Args(strPkg) + stWay.strKeyArgs, stWay.strEnv);
        ASSERT_EQ(st.lRc, 0) << stWay.pszName << ": " << st;
        EXPECT_TRUE(Contains(st.strOut, "signed with a 2048-bit key")) << st;
        Bytes pkg = ReadFile(strPkg);
        EXPECT_TRUE(std::all_of(pkg.begin() + 1536 + 256, pkg.begin() + 2048, [](unsigned char c) { return c == 0; }));

        // openssl recovers the raw digest from the signature.
        ASSERT_TRUE(WriteFile(m_dir / "sig", Bytes(pkg.begin() + 1536, pkg.begin() + 1536 + 256)));
        ASSERT_EQ(RunShell("openssl pkeyutl -verifyrecover -pubin -inkey " + k / "pub.pem" +
                           " -pkeyopt rsa_padding_mode:pkcs1 -in " + Quote(m_dir / "sig") + " -out " +
                           Quote(m_dir / "rec")),
                  0);
        EXPECT_EQ(ReadFile(m_dir / "rec"), RefDigest(pkg)) << stWay.pszName;

        // The device code verifies it with the exported key file.
        unsigned char aucExpected[32];
        ASSERT_EQ(UPDATE_RsaDecryptFrom(k.Path("key.pub").c_str(), pkg.data() + 1536, aucExpected), 0);
        EXPECT_EQ(UPDATE_CheckDigSig(strPkg.c_str(), aucExpected), 0);
        unlink(strPkg.c_str());
    }

    // sign on an unsigned package writes the signature openssl recovers the digest of.
    std::string strPkg = m_dir / "Program.bin";
    ASSERT_EQ(Tool(Board12Args(strPkg)).lRc, 0);
    Result st = Tool("sign " + Quote(strPkg) + " --key " + k / "key.pem");
    ASSERT_EQ(st.lRc, 0) << st;
    Bytes pkg = ReadFile(strPkg);
    ASSERT_TRUE(WriteFile(m_dir / "sig", Bytes(pkg.begin() + 1536, pkg.begin() + 1536 + 256)));
    ASSERT_EQ(RunShell("openssl pkeyutl -verifyrecover -pubin -inkey " + k / "pub.pem" +
                       " -pkeyopt rsa_padding_mode:pkcs1 -in " + Quote(m_dir / "sig") + " -out " +
                       Quote(m_dir / "rec")),
              0);
    EXPECT_EQ(ReadFile(m_dir / "rec"), RefDigest(pkg));
    // A signed package keeps its signature unless --force; -o writes a signed copy and
    // leaves the input as it is.
    st = Tool("sign " + Quote(strPkg) + " --key " + k / "weak.pem" + " --allow-weak-key");
    EXPECT_EQ(st.lRc, 2) << st;
    EXPECT_EQ(st.strErr, "update-pkg: " + strPkg + ": the package is signed already; --force replaces its signature\n");
    EXPECT_EQ(ReadFile(strPkg), pkg);
    std::string strCopy = m_dir / "copy.bin";
    st = Tool("sign " + Quote(strPkg) + " -o " + Quote(strCopy) + " --force --key " + k / "weak.pem" +
              " --allow-weak-key");
    EXPECT_EQ(st.lRc, 0) << st;
    EXPECT_EQ(ReadFile(strPkg), pkg);
    Bytes copy = ReadFile(strCopy);
    ASSERT_EQ(copy.size(), pkg.size());
    EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + 1536, pkg.begin()));
    EXPECT_TRUE(std::equal(copy.begin() + 2048, copy.end(), pkg.begin() + 2048));
    EXPECT_FALSE(std::equal(copy.begin() + 1536, copy.begin() + 2048, pkg.begin() + 1536));
    // A weak key signs test packages only when allowed to.
    st = Tool("sign " + Quote(strPkg) + " --force --key " + k / "weak.pem" + " --allow-weak-key");
    EXPECT_EQ(st.lRc, 0) << st;
    EXPECT_EQ(ReadFile(strPkg), copy);

    // pubkey prints the key openssl reports, in the device's format, from the private,
    // the encrypted and the public PEM key alike.
    std::string strWant = ReadText(k.Path("key.pub"));
    std::string strN = strWant.substr(0, strWant.find('\n'));
    for (const std::string &strArgs :
         {"--key " + k / "key.pem", "--key " + k / "enc.pem" + " --pass " + k / "pass", "--key " + k / "pub.pem"}) {
        st = Tool("pubkey " + strArgs);
        EXPECT_EQ(st.lRc, 0) << strArgs << ": " << st;
        EXPECT_EQ(st.strOut, strN + "\n010001\n") << strArgs;
    }
}

TEST_F(UpdatePkgTest, HelpForEveryCommand)
{
    for (const char *pszCmd : {"create", "sign", "pubkey", "info", "extract", "roles"}) {
        for (const std::string &strArgs : {std::string(pszCmd) + " --help", std::string(pszCmd) + " -h",
                                           std::string("help ") + pszCmd}) {
            Result st = Tool(strArgs);
            EXPECT_EQ(st.lRc, 0) << strArgs << ": " << st;
            EXPECT_EQ(st.strErr, "") << strArgs;
            EXPECT_EQ(st.strOut.compare(0, 18 + strlen(pszCmd), std::string("usage: update-pkg ") + pszCmd), 0)
                << strArgs << ": " << st.strOut;
        }
    }
    // INDEX and the board's roles are explained where an index is asked for.
    for (const char *pszCmd : {"create", "extract"}) {
        Result st = Tool(std::string(pszCmd) + " --help");
        EXPECT_TRUE(Contains(st.strOut, "INDEX is the entry of the package's table, 0 to 13")) << st;
        EXPECT_TRUE(Contains(st.strOut, "board 12: bootloader 0, config 2, kernel 3")) << st;
    }
    // Each role with the partition its entry is written to, from the board's table (board
    // 12 is NOR, 13 NAND, 3 has no table); the entries nothing writes have none.
    const struct {
        const char *pszArgs;
        std::string strOut;
    } astRoles[] = {
        {"roles",
         "board 12\n  index  role              partition              start        size\n"
         "      0  bootloader        uboot             0x00000000      327680\n"
         "      2  config            config            0x00060000      393216\n"
         "      3  kernel            kernel            0x000c0000     1966080\n"
         "      4  program           program           0x002a0000    13434880\n"
         "      8  updater           -                          -           -\n"
         "     10  custom            -                          -           -\n"},
        {"roles --board 13",
         "board 13\n  index  role              partition              start        size\n"
         "      0  bootloader        uboot             0x002c0000      786432\n"
         "      2  config            config            0x006c0000    16777216\n"
         "      3  kernel            kernel            0x016c0000     8388608\n"
         "      4  program           program           0x02180000    99090432\n"
         "      8  updater           -                          -           -\n"
         "     10  custom            -                          -           -\n"},
        {"roles --board 5",
         "board 5\n  index  role              partition              start        size\n"
         "      1  bootloader        -                          -           -\n"
         "      2  config            -                          -           -\n"
         "      3  kernel            -                          -           -\n"
         "      4  program           -                          -           -\n"
         "      5  webcontrol        -                          -           -\n"
         "     12  slave-kernel      -                          -           -\n"
         "      8  updater           -                          -           -\n"
         "     10  custom            -                          -           -\n"},
    };
    for (const auto &stCase : astRoles) {
        Result st = Tool(stCase.pszArgs);
        ASSERT_EQ(st.lRc, 0) << st;
        EXPECT_EQ(st.strOut, stCase.strOut) << stCase.pszArgs;
    }
}

TEST_F(UpdatePkgTest, BoundariesOfTheInputs)
{
    if (!NeedKeys()) {
        GTEST_SKIP() << "openssl not available";
    }
    const Keys &k = *s_pKeys;
    std::string strK = Quote(m_dir / "kernel.img");
    auto Create = [&](const std::string &strOut, const std::string &strArgs) {
        return Tool("create -o " + Quote(m_dir / strOut) + " --version 'i$s$B1234P05' " + strArgs);
    };
    // The largest 32-bit flash offset is taken, one more is not.
    // (Devices refuse a kernel there: --force.)
    Result st = Create("max.bin", "--compat A --force --image 3=" + strK + "@0xffffffff");
    EXPECT_EQ(st.lRc, 0) << st;
    st = Create("over.bin", "--compat A --image 3=" + strK + "@0x100000000");
    EXPECT_EQ(st.lRc, 2) << st;
    // A board name as long as devices compare takes no warning, one character more does.
    st = Create("n19.bin", "--compat " + std::string(19, 'N') + " --image 3=" + strK);
    EXPECT_EQ(st.lRc, 0) << st;
    EXPECT_EQ(st.strErr, "");
    st = Create("n20.bin", "--compat " + std::string(20, 'N') + " --image 3=" + strK);
    EXPECT_EQ(st.lRc, 0) << st;
    EXPECT_EQ(st.strErr, "update-pkg: warning: board name '" + std::string(20, 'N') +
                             "' is 20 characters; devices compare only its first 19 ('" + std::string(19, 'N') +
                             "')\n");
    // DEL is shown escaped like the other bytes that are not printable.
    st = Create("del.bin", "--compat \"$(printf 'A\\177B')\" --image 3=" + strK);
    ASSERT_EQ(st.lRc, 0) << st;
    st = Tool("info " + Quote(m_dir / "del.bin"));
    EXPECT_TRUE(Contains(st.strOut, "compatible:     A\\x7fB\n")) << st;
    // Packages are readable by everyone whatever the umask (a server must read them).
    st = Tool("create -o " + Quote(m_dir / "mode.bin") + " --version 'i$s$B1234P05' --compat A --image 3=" + strK,
              "umask 077; ");
    ASSERT_EQ(st.lRc, 0) << st;
    struct stat stFile;
    ASSERT_EQ(stat((m_dir / "mode.bin").c_str(), &stFile), 0);
    EXPECT_EQ(stFile.st_mode & 0777, 0644u);
    // A CRC mismatch fails info also without a key.
    Bytes pkg = ReadFile(m_dir / "mode.bin");
    pkg[4100] ^= 1;
    ASSERT_TRUE(WriteFile(m_dir / "crcbad.bin", pkg));
    st = Tool("info " + Quote(m_dir / "crcbad.bin"));
    EXPECT_EQ(st.lRc, 1) << st;
    EXPECT_TRUE(Contains(st.strOut, ": MISMATCH\n")) << st;
    // The passphrase from a file with a CRLF line end, standard input and a descriptor.
    ASSERT_TRUE(WriteFile(m_dir / "crlf", std::string("secret\r\nrest\n")));
    std::string strWant = Tool("pubkey --key " + k / "key.pem").strOut;
    ASSERT_FALSE(strWant.empty());
    const struct {
        std::string strPass;
        std::string strBefore;
    } astPass[] = {{"--pass " + Quote(m_dir / "crlf"), ""},
                   {"--pass - <" + Quote(m_dir / "crlf"), ""},
                   {"--pass-fd 7 7<" + Quote(m_dir / "crlf"), ""},
                   {"--pass -", "printf secret | "}};
    for (const auto &stPass : astPass) {
        st = Tool("pubkey --key " + k / "enc.pem" + " " + stPass.strPass, stPass.strBefore);
        EXPECT_EQ(st.lRc, 0) << stPass.strPass << ": " << st;
        EXPECT_EQ(st.strOut, strWant) << stPass.strPass;
    }
}

// The README's release path, once with the options that need no '$' and once with the
// '$' forms in single quotes: the same bytes.
TEST_F(UpdatePkgTest, ReleasePathWithAndWithoutDollarForms)
{
    if (!NeedKeys()) {
        GTEST_SKIP() << "openssl not available";
    }
    const Keys &k = *s_pKeys;
    auto Images = [&](const char *pszKernel, const char *pszProgram) {
        return std::string(" --image ") + pszKernel + "=" + Quote(m_dir / "kernel.img") + " --image " + pszProgram +
               "=" + Quote(m_dir / "rootfs.img") + " --image 8=" + Quote(m_dir / "busybox") + " --image 10=" +
               Quote(m_dir / "custom.zip") + " --key " + k / "enc.pem" + " --pass " + k / "pass";
    };
    Result stNew = Tool("create -o " + Quote(m_dir / "new.bin") +
                        " --inner 'R7 build 41' --second rc1 --public B1234P05 --compat NVR12 --compat NVR12B" +
                        Images("kernel", "program"));
    ASSERT_EQ(stNew.lRc, 0) << stNew;
    Result stOld = Tool("create -o " + Quote(m_dir / "old.bin") +
                        " --version 'R7 build 41$rc1$B1234P05' --compat 'NVR12$NVR12B'" + Images("3", "4"));
    ASSERT_EQ(stOld.lRc, 0) << stOld;
    EXPECT_EQ(stNew.strErr, "");
    EXPECT_EQ(ReadFile(m_dir / "new.bin"), ReadFile(m_dir / "old.bin"));
    // Without @FLASHOFFSET it passes a board-12 recorder's own check of the request "all",
    // before the hand-over and in the package's updater.
    const std::string strNew = m_dir / "new.bin";
    const BOARD_PROFILE_S *pstProfile = nullptr;
    ASSERT_EQ(UPDATE_SelectBoardProfile(12, &pstProfile), 0);
    unsigned int ulCount = 0;
    HeapBuffer<SUB_IMAGE_S> pstTable(UPDATE_GetFileStruct(strNew.c_str(), &ulCount));
    ASSERT_TRUE(pstTable);
    UniqueFd fd(open(strNew.c_str(), O_RDONLY));
    ASSERT_TRUE(fd.valid());
    const uint32_t ulAll = UPDATE_BoardAllBits(*pstProfile);
    for (uint32_t ulType : {ulAll | UPDATE_TYPE_UPDATE, ulAll}) {
        const PLAN_REQUEST_S stReq = {ulType, pstProfile, pstTable.get(), ulCount, false, strNew.c_str()};
        UPDATE_PLAN_S stPlan;
        UPDATE_MakePlan(&stReq, &stPlan);
        const PLAN_FILE_S stFile = {ReadFile(strNew).size(), fd.get(), {1, 1, ELF_MACHINE_ARM}};
        std::string strWhy;
        EXPECT_EQ(UPDATE_CheckPlan(&stPlan, &stFile, &strWhy), 0) << strWhy;
    }
    Result st = Tool("info " + Quote(m_dir / "new.bin") + " --pub-key " + k / "key.pub" +
                     " --board-type NVR12B --installed-version B1234P04");
    EXPECT_EQ(st.lRc, 0) << st;
    EXPECT_TRUE(Contains(st.strOut, "compatible:     NVR12 NVR12B\n")) << st;
    EXPECT_TRUE(Contains(st.strOut, "signature:      good\n")) << st;
    st = Tool("extract " + Quote(m_dir / "new.bin") + " program -o " + Quote(m_dir / "program.check"));
    EXPECT_EQ(st.lRc, 0) << st;
    EXPECT_EQ(ReadFile(m_dir / "program.check"), m_rootfs);
}

TEST_F(UpdatePkgTest, VersionShowsTheDigestSettings)
{
    Result st = Tool("--version");
    ASSERT_EQ(st.lRc, 0) << st;
    char szWant[64];
    snprintf(szWant, sizeof(szWant), "digest seed 0x%02x, addend 0x%02x\n", static_cast<unsigned>(UPDATE_DIGEST_SEED),
             static_cast<unsigned>(UPDATE_DIGEST_ADDEND));
    EXPECT_EQ(st.strOut, std::string("update-pkg " UPDATE_VERSION "\n") + szWant + "default board " +
                             std::to_string(UPDATE_BOARD_ID) + "\n");
}

// The ordered signature: written by create and sign with --ec-key beside the RSA one,
// checked by openssl over the ordered digest from hashlib, deterministic, and judged by
// info as a device holding the P-256 key would.
TEST_F(UpdatePkgTest, OrderedSignatureBesideTheRsaOne)
{
    if (!NeedKeys() || RunShell("python3 -c 'import hashlib'") != 0) {
        GTEST_SKIP() << "openssl or python3 not available";
    }
    const Keys &k = *s_pKeys;
    auto Openssl = [&](const std::string &strArgs) {
        return RunShell("cd " + Quote(m_dir.Path()) + " && openssl " + strArgs) == 0;
    };
    ASSERT_TRUE(Openssl("ec -in " + k / "ec.pem" + " -pubout -out ec.pub"));
    ASSERT_TRUE(Openssl("ec -in " + k / "ec.pem" + " -aes256 -passout pass:secret -out ecenc.pem"));
    ASSERT_TRUE(Openssl("ecparam -name prime256v1 -genkey -noout -out other.pem"));
    ASSERT_TRUE(Openssl("ec -in other.pem -pubout -out other.pub"));
    // Both keys at once, the P-256 key encrypted with the passphrase of both options.
    std::string strBoth = m_dir / "both.bin";
    Result st = Tool(Board12Args(strBoth) + " --key " + k / "enc.pem" + " --ec-key " + Quote(m_dir / "ecenc.pem") +
                     " --pass - <" + k / "pass");
    ASSERT_EQ(st.lRc, 0) << st;
    EXPECT_TRUE(Contains(st.strOut, "signed with a 2048-bit key and a P-256 key")) << st;
    Bytes both = ReadFile(strBoth);
    ASSERT_EQ(memcmp(both.data() + 1952, "UPDSIG2\0\x01", 9), 0);
    size_t ulDer = both[1961];
    ASSERT_GT(ulDer, 0u);
    ASSERT_LE(ulDer, 72u);
    EXPECT_EQ(both[1962], 0);
    EXPECT_EQ(both[1963], 0);
    EXPECT_TRUE(std::all_of(both.begin() + 1964 + ulDer, both.begin() + 2048, [](unsigned char c) { return c == 0; }));
    EXPECT_TRUE(std::all_of(both.begin() + 1536 + 256, both.begin() + 1952, [](unsigned char c) { return c == 0; }));
    // openssl checks the DER over the 32 digest bytes; the RSA block still opens.
    ASSERT_TRUE(PyOrderedDigest(m_dir.Path(), strBoth, m_dir / "digest"));
    ASSERT_TRUE(WriteFile(m_dir / "der", Bytes(both.begin() + 1964, both.begin() + 1964 + ulDer)));
    EXPECT_TRUE(Openssl("pkeyutl -verify -pubin -inkey ec.pub -in digest -sigfile der"));
    EXPECT_FALSE(Openssl("pkeyutl -verify -pubin -inkey other.pub -in digest -sigfile der"));
    unsigned char aucExpected[32];
    ASSERT_EQ(UPDATE_RsaDecryptFrom(k.Path("key.pub").c_str(), both.data() + 1536, aucExpected), 0);
    EXPECT_EQ(UPDATE_CheckDigSig(strBoth.c_str(), aucExpected), 0);

    // Adding the second form to a legacy-signed package keeps its RSA block and gives the
    // same bytes (both signings are deterministic); a form present needs --force.
    std::string strLegacy = m_dir / "legacy.bin";
    ASSERT_EQ(Tool(Board12Args(strLegacy) + " --key " + k / "key.pem").lRc, 0);
    Bytes legacy = ReadFile(strLegacy);
    st = Tool("sign " + Quote(strLegacy) + " --ec-key " + k / "ec.pem");
    ASSERT_EQ(st.lRc, 0) << st;
    EXPECT_EQ(st.strOut, "signed " + strLegacy + " with a P-256 key\n");
    EXPECT_EQ(ReadFile(strLegacy), both);
    st = Tool("sign " + Quote(strLegacy) + " --ec-key " + Quote(m_dir / "other.pem"));
    EXPECT_EQ(st.lRc, 2) << st;
    EXPECT_TRUE(Contains(st.strErr, "carries an ordered signature already; --force replaces it")) << st;
    st = Tool("sign " + Quote(strLegacy) + " --force --ec-key " + k / "ec.pem");
    EXPECT_EQ(st.lRc, 0) << st;
    EXPECT_EQ(ReadFile(strLegacy), both);
    // An RSA signature after the ordered one keeps the trailer too.
    ASSERT_EQ(Tool(Board12Args(strLegacy) + " --overwrite --ec-key " + k / "ec.pem").lRc, 0);
    ASSERT_EQ(Tool("sign " + Quote(strLegacy) + " --key " + k / "key.pem").lRc, 0);
    EXPECT_EQ(ReadFile(strLegacy), both);

    // A key over 3328 bits leaves no room: refused beside the trailer, and the trailer
    // is not added to a package it signed.
    ASSERT_TRUE(Openssl("genrsa -out rsa3336.pem 3336"));
    st = Tool(Board12Args(m_dir / "long.bin") + " --key " + Quote(m_dir / "rsa3336.pem") + " --ec-key " +
              k / "ec.pem");
    EXPECT_EQ(st.lRc, 2) << st;
    EXPECT_TRUE(Contains(st.strErr, "a 3336-bit RSA key runs into the ordered signature")) << st;
    ASSERT_EQ(Tool(Board12Args(m_dir / "long.bin") + " --key " + Quote(m_dir / "rsa3336.pem")).lRc, 0);
    Bytes longRsa = ReadFile(m_dir / "long.bin");
    st = Tool("sign " + Quote(m_dir / "long.bin") + " --ec-key " + k / "ec.pem");
    EXPECT_EQ(st.lRc, 2) << st;
    EXPECT_TRUE(Contains(st.strErr, "signed with an RSA key over 3328 bits")) << st;
    EXPECT_EQ(ReadFile(m_dir / "long.bin"), longRsa);
    st = Tool("sign " + Quote(strLegacy) + " --force --key " + Quote(m_dir / "rsa3336.pem"));
    EXPECT_EQ(st.lRc, 2) << st;
    EXPECT_EQ(ReadFile(strLegacy), both);

    // pubkey prints openssl's PEM public key for the private, encrypted or public key.
    std::string strPem = ReadText(m_dir / "ec.pub");
    for (const std::string &strArgs : {"--key " + k / "ec.pem", "--key " + Quote(m_dir / "ecenc.pem") + " --pass " +
                                                                    k / "pass",
                                       "--key " + Quote(m_dir / "ec.pub")}) {
        st = Tool("pubkey " + strArgs);
        EXPECT_EQ(st.lRc, 0) << strArgs << ": " << st;
        EXPECT_EQ(st.strOut, strPem) << strArgs;
    }
    ASSERT_TRUE(Openssl("ecparam -name secp384r1 -genkey -noout -out p384.pem"));
    st = Tool("sign " + Quote(strBoth) + " --force --ec-key " + Quote(m_dir / "p384.pem"));
    EXPECT_EQ(st.lRc, 2) << st;
    EXPECT_TRUE(Contains(st.strErr, "takes a P-256 (prime256v1) key")) << st;

    // info's verdicts, in text and JSON; the warning of a legacy-only package leaves the
    // exit status alone.
    Bytes flipped = both;
    flipped[1964 + 20] ^= 0x01;
    ASSERT_TRUE(WriteFile(m_dir / "flipped.bin", flipped));
    std::string strUnsigned = m_dir / "unsigned.bin";
    ASSERT_EQ(Tool(Board12Args(strUnsigned)).lRc, 0);
    std::string strLegacyOnly = m_dir / "legacy-only.bin";
    ASSERT_TRUE(WriteFile(strLegacyOnly, legacy));
    const std::string strP256 = " --pub-key-p256 " + Quote(m_dir / "ec.pub");
    const struct {
        const char *pszName;
        std::string strArgs;
        int lRc;
        const char *pszVerdict;
        bool bWarns;
    } astCases[] = {
        {"both, checked", Quote(strBoth) + strP256, 0, "good", false},
        {"both, another key", Quote(strBoth) + " --pub-key-p256 " + Quote(m_dir / "other.pub"), 1, "bad", false},
        {"both, not checked", Quote(strBoth), 0, "not checked", false},
        {"one bit flipped", Quote(m_dir / "flipped.bin") + strP256, 1, "bad", false},
        {"legacy only, not checked", Quote(strLegacyOnly), 0, "absent", true},
        {"legacy only, with the key", Quote(strLegacyOnly) + strP256, 1, "absent", true},
        {"unsigned", Quote(strUnsigned), 0, "absent", false},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        st = Tool("info " + stCase.strArgs);
        EXPECT_EQ(st.lRc, stCase.lRc) << st;
        EXPECT_TRUE(Contains(st.strOut, std::string("ordered sig:    ") + stCase.pszVerdict)) << st;
        const char *pszWarning = "warning: the legacy signature does not bind block order or repeated blocks\n";
        EXPECT_EQ(Contains(st.strOut, pszWarning), stCase.bWarns) << st;
        Result stJson = Tool("info --json " + stCase.strArgs);
        EXPECT_EQ(stJson.lRc, stCase.lRc) << stJson;
        std::string strPy;
        ASSERT_TRUE(WriteFile(m_dir / "info.json", stJson.strOut));
        EXPECT_EQ(RunShell("python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[\"ordered_signature\"])' " +
                               Quote(m_dir / "info.json"),
                           &strPy),
                  0);
        EXPECT_EQ(strPy, std::string(stCase.pszVerdict) + "\n");
    }
    st = Tool("info " + Quote(strBoth) + " --pub-key-p256 " + k / "key.pub");
    EXPECT_EQ(st.lRc, 2) << st;
    EXPECT_TRUE(Contains(st.strErr, "holds no P-256 public key in PEM form")) << st;
}

// --option=value works wherever --option value does, "--" ends the options, and a flag
// takes no value: each pair of command lines gives the same output.
TEST_F(UpdatePkgTest, OptionValuesAfterEqualsAndTheEndOfOptions)
{
    std::string strPkg = m_dir / "Program.bin";
    std::string strK = Quote(m_dir / "kernel.img");
    Result st = Tool("create -o " + Quote(strPkg) + " --version='i$s$B1234P05' --compat=A --image=kernel=" + strK +
                     "@0xc0000 --board=12 --arch=arm");
    ASSERT_EQ(st.lRc, 0) << st;
    ASSERT_TRUE(WriteFile(m_dir / "-dash.bin", ReadFile(strPkg)));
    const struct {
        std::string strSpaced;
        std::string strJoined;
    } astPairs[] = {
        {"info " + Quote(strPkg) + " --board 3 --board-type A", "info " + Quote(strPkg) + " --board=3 --board-type=A"},
        {"info " + Quote(strPkg) + " --installed-version B1234P04", "info --installed-version=B1234P04 " + Quote(strPkg)},
        {"extract " + Quote(strPkg) + " kernel -o -", "extract " + Quote(strPkg) + " -o - -- kernel"},
        {"roles --board 3", "roles --board=3"},
        // A value that itself holds '=' keeps it.
        {"info " + Quote(strPkg) + " --board-type 'A=B'", "info " + Quote(strPkg) + " --board-type='A=B'"},
        // After "--" a word starting with '-' is a package.
        {"info " + Quote(m_dir / "-dash.bin"), "info -- -dash.bin"},
    };
    for (const auto &stPair : astPairs) {
        Result stA = Tool(stPair.strSpaced);
        Result stB = Tool(stPair.strJoined, "cd " + Quote(m_dir.Path()) + " && ");
        EXPECT_EQ(stA.lRc, stB.lRc) << stPair.strJoined << ": " << stB;
        if (stPair.strJoined.find("-dash") == std::string::npos) {
            EXPECT_EQ(stA.strOut, stB.strOut) << stPair.strJoined;
        } else {
            EXPECT_TRUE(Contains(stB.strOut, "package:        -dash.bin (")) << stB;
        }
        EXPECT_EQ(stA.strErr, stB.strErr) << stPair.strJoined;
    }
    const struct {
        std::string strArgs;
        std::string strErr;
    } astRefused[] = {
        {"info " + Quote(strPkg) + " --json=yes", "update-pkg: info: --json takes no value\n"},
        {"info " + Quote(strPkg) + " --nope=1", "update-pkg: info: unknown option --nope (update-pkg info --help lists "
                                                "the options)\n"},
        {"info " + Quote(strPkg) + " --board=3 --board=12", "update-pkg: info: --board given twice\n"},
        {"info -- " + Quote(strPkg) + " --json", "update-pkg: info: unexpected argument '--json'\n"},
    };
    for (const auto &stCase : astRefused) {
        st = Tool(stCase.strArgs);
        EXPECT_EQ(st.lRc, 2) << stCase.strArgs << ": " << st;
        EXPECT_EQ(st.strErr, stCase.strErr) << stCase.strArgs;
    }
}

// A role has one name: the one roles prints is the one --image ROLE= and extract take,
// the one text and JSON reports show and the file name of extract --all. A name the
// board lacks is refused with the board's names.
TEST_F(UpdatePkgTest, OneNamePerRoleEverywhere)
{
    for (const char *pszBoard : {"12", "3"}) {
        SCOPED_TRACE(std::string("board ") + pszBoard);
        std::string strBoard = std::string(" --board ") + pszBoard;
        Result st = Tool(std::string("roles") + strBoard);
        ASSERT_EQ(st.lRc, 0) << st;
        std::vector<std::pair<std::string, std::string>> roles;  // index, name
        std::string strPy;
        ASSERT_TRUE(WriteFile(m_dir / "roles.txt", st.strOut));
        RunShell("awk 'NR > 2 { print $1, $2 }' " + Quote(m_dir / "roles.txt"), &strPy);
        std::string strImages;
        std::string strNames;
        std::istringstream stLines(strPy);
        for (std::string strIndex, strName; stLines >> strIndex >> strName;) {
            roles.emplace_back(strIndex, strName);
            // The updater entry must be an executable the tool takes; the rest any bytes.
            std::string strFile = m_dir / (strName == "updater" ? std::string("busybox") : "f" + strIndex);
            if (strName != "updater") {
                ASSERT_TRUE(WriteFile(strFile, Pattern(100 + roles.size(), static_cast<uint32_t>(roles.size()))));
            }
            strImages += " --image " + strName + "=" + Quote(strFile);
        }
        ASSERT_GE(roles.size(), 6u);
        std::string strPkg = m_dir / (std::string("roles") + pszBoard + ".bin");
        st = Tool("create -o " + Quote(strPkg) + " --version 'i$s$B1234P05' --compat A" + strBoard + strImages);
        ASSERT_EQ(st.lRc, 0) << st;
        // The text report's role column and the JSON document's roles.
        st = Tool("info " + Quote(strPkg) + strBoard);
        Result stJson = Tool("info --json " + Quote(strPkg) + strBoard);
        ASSERT_TRUE(WriteFile(m_dir / "roles.json", stJson.strOut));
        std::string strJsonRoles;
        RunShell("python3 -c 'import json, sys\nfor e in json.load(open(sys.argv[1]))[\"entries\"]:\n"
                 "    for r in e[\"roles\"]: print(e[\"index\"], r)' " +
                     Quote(m_dir / "roles.json"),
                 &strJsonRoles);
        // extract --all names each file by the role.
        std::string strDir = m_dir / (std::string("all") + pszBoard);
        ASSERT_EQ(Tool("extract " + Quote(strPkg) + " --all " + Quote(strDir) + strBoard).lRc, 0);
        std::vector<std::pair<std::string, std::string>> byIndex = roles;
        std::stable_sort(byIndex.begin(), byIndex.end(),
                         [](const auto &stA, const auto &stB) { return std::stoi(stA.first) < std::stoi(stB.first); });
        std::string strExpectJson;
        for (const auto &stRole : byIndex) {
            strExpectJson += stRole.first + " " + stRole.second + "\n";
        }
        for (const auto &stRole : roles) {
            EXPECT_TRUE(Contains(st.strOut, "  " + stRole.second + "\n")) << stRole.second << "\n" << st.strOut;
            EXPECT_EQ(access((strDir + "/" + stRole.second).c_str(), F_OK), 0) << stRole.second;
            Result stOne = Tool("extract " + Quote(strPkg) + " " + stRole.second + " -o -" + strBoard);
            EXPECT_EQ(Bytes(stOne.strOut.begin(), stOne.strOut.end()), ReadFile(strDir + "/" + stRole.second));
        }
        EXPECT_EQ(strJsonRoles, strExpectJson);
    }
    // A name the board lacks, in each place a role is taken: the board's roles are listed.
    const std::string strRoles = "(roles: bootloader, config, kernel, program, updater, custom)";
    Result st = Tool("create -o " + Quote(m_dir / "x.bin") + " --version 'i$s$B1234P05' --compat A --image webcontrol=" +
                     Quote(m_dir / "kernel.img"));
    EXPECT_EQ(st.lRc, 2) << st;
    EXPECT_TRUE(Contains(st.strErr, "webcontrol is not an entry index or a role of the board " + strRoles)) << st;
    st = Tool("extract " + Quote(m_dir / "roles12.bin") + " custom.zip -o -");
    EXPECT_EQ(st.lRc, 2) << st;
    EXPECT_EQ(st.strErr, "update-pkg: extract: custom.zip: not an entry index or a role of board 12 " + strRoles + "\n");
}

// create does not replace an existing file without --overwrite (--force is not enough);
// sign of a package whose data does not match its CRC says so, also when it is signed.
TEST_F(UpdatePkgTest, ReleasePackagesAreNotReplacedByAccident)
{
    if (!NeedKeys()) {
        GTEST_SKIP() << "openssl not available";
    }
    const Keys &k = *s_pKeys;
    std::string strPkg = m_dir / "Program.bin";
    ASSERT_EQ(Tool(Board12Args(strPkg) + " --key " + k / "key.pem").lRc, 0);
    Bytes signedPkg = ReadFile(strPkg);
    for (const char *pszExtra : {"", " --force"}) {
        Result st = Tool(Board12Args(strPkg) + pszExtra);
        EXPECT_EQ(st.lRc, 2) << pszExtra << ": " << st;
        EXPECT_EQ(st.strErr, "update-pkg: " + strPkg + ": exists already; --overwrite replaces it\n");
        EXPECT_EQ(ReadFile(strPkg), signedPkg) << pszExtra;
    }
    Result st = Tool(Board12Args(strPkg) + " --overwrite");
    ASSERT_EQ(st.lRc, 0) << st;
    EXPECT_NE(ReadFile(strPkg), signedPkg);
    // A link at -o is refused too, and the file it names is kept.
    ASSERT_EQ(symlink("Program.bin", (m_dir / "link.bin").c_str()), 0);
    EXPECT_EQ(Tool(Board12Args(m_dir / "link.bin")).lRc, 2);

    Bytes changed = signedPkg;
    changed[5000] ^= 1;
    ASSERT_TRUE(WriteFile(m_dir / "changed.bin", changed));
    for (const char *pszForce : {"", " --force"}) {
        st = Tool("sign " + Quote(m_dir / "changed.bin") + pszForce + " --key " + k / "key.pem");
        EXPECT_EQ(st.lRc, 2) << st;
        EXPECT_TRUE(Contains(st.strErr, "changed.bin: the stored CRC ")) << st;
        EXPECT_TRUE(Contains(st.strErr, "does not match the data")) << st;
        EXPECT_FALSE(Contains(st.strErr, "signed already")) << st;
    }
    EXPECT_EQ(ReadFile(m_dir / "changed.bin"), changed);
}

// info on a package cut short says so first, before the CRC, signature and entry lines,
// in the text and the JSON form; one cut at the head is still not a package.
TEST_F(UpdatePkgTest, InfoSaysFirstThatAPackageIsCutShort)
{
    std::string strPkg = m_dir / "Program.bin";
    ASSERT_EQ(Tool(Board12Args(strPkg)).lRc, 0);
    Bytes pkg = ReadFile(strPkg);
    const size_t ulFull = pkg.size();
    for (size_t ulCut : {ulFull - 1, size_t(100000), size_t(4097)}) {
        SCOPED_TRACE(ulCut);
        ASSERT_TRUE(WriteFile(m_dir / "cut.bin", Bytes(pkg.begin(), pkg.begin() + ulCut)));
        Result st = Tool("info " + Quote(m_dir / "cut.bin"));
        EXPECT_EQ(st.lRc, 1) << st;
        std::string strFirst = st.strOut.substr(0, st.strOut.find('\n'));
        EXPECT_EQ(strFirst, "cut short:      " + std::to_string(ulCut) + " of " + std::to_string(ulFull) +
                                " bytes: the file ends before its entries do");
        EXPECT_TRUE(Contains(st.strOut, ": MISMATCH\n")) << st;
        st = Tool("info --json " + Quote(m_dir / "cut.bin"));
        EXPECT_TRUE(Contains(st.strOut, "\"cut_short\": {\"size\": " + std::to_string(ulCut) +
                                            ", \"expected\": " + std::to_string(ulFull) + "}"))
            << st;
        EXPECT_TRUE(Contains(JsonSummary(st.strOut, m_dir), "crc=False ok=False")) << st;
    }
    Result st = Tool("info --json " + Quote(strPkg));
    EXPECT_TRUE(Contains(st.strOut, "\"cut_short\": null,")) << st;
    st = Tool("info " + Quote(strPkg));
    EXPECT_EQ(st.strOut.compare(0, 16, "package:        "), 0) << st;
}

// info reads the package once: what the tool reads stays under one and a half times the
// package (reading it for the CRC, the digest and the hashes apart took three).
TEST_F(UpdatePkgTest, InfoReadsThePackageOnce)
{
    if (TargetIsEmulated() || access("/proc/self/io", R_OK) != 0) {
        GTEST_SKIP() << "needs the native tool and /proc/PID/io";
    }
    if (!NeedKeys()) {
        GTEST_SKIP() << "openssl not available";
    }
    const Keys &k = *s_pKeys;
    const size_t ulBig = 24u << 20;
    ASSERT_TRUE(WriteFile(m_dir / "big.img", Pattern(ulBig, 7)));
    std::string strPkg = m_dir / "big.bin";
    // (Larger than board 12's program partition: --force.)
    ASSERT_EQ(Tool("create -o " + Quote(strPkg) + " --version 'i$s$B1234P05' --compat A --force --image 4=" +
                   Quote(m_dir / "big.img") + " --key " + k / "key.pem")
                  .lRc,
              0);
    // A shell's /proc/PID/io counts the reads of the children it waited for.
    std::string strOut;
    ASSERT_EQ(RunShell("sh -c '" + g_strTool + " info \"$1\" --pub-key \"$2\" >/dev/null; "
                       "sed -n \"s/^rchar: //p\" /proc/$$/io' sh " + Quote(strPkg) + " " + k / "key.pub",
                       &strOut),
              0);
    unsigned long long ullRead = std::stoull(strOut);
    EXPECT_GT(ullRead, ulBig);
    EXPECT_LT(ullRead, ulBig + ulBig / 2) << ullRead << " bytes read for a package of " << ulBig;
}

// The bash completion offers the commands, each command's options (--overwrite too) and
// the board's role names, for --option value and --option=value alike.
TEST_F(UpdatePkgTest, BashCompletion)
{
    if (TargetIsEmulated() || RunShell("command -v bash >/dev/null") != 0) {
        GTEST_SKIP() << "needs bash and the native tool";
    }
    std::string strScript = m_dir / "complete.sh";
    ASSERT_TRUE(WriteFile(strScript, std::string(
        "source \"$1\"\n"
        "line=$2\n"
        "COMP_LINE=$line; COMP_POINT=${#line}\n"
        // bash's own split: blanks, and '=' as a word of its own.
        "read -ra COMP_WORDS <<<\"${line//=/ = }\"\n"
        "case $line in *' ' | *=) COMP_WORDS+=(\"\") ;; esac\n"
        "COMP_WORDS[0]=$3\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_update_pkg\n"
        "echo \"${COMPREPLY[*]}\"\n")));
    const struct {
        const char *pszLine;
        const char *pszWant;
    } astCases[] = {
        {"update-pkg ", "create extract info pubkey roles sign --help --version"},
        {"update-pkg cr", "create"},
        {"update-pkg create --ov", "--overwrite"},
        {"update-pkg info x --pub", "--pub-key --pub-key-p256"},
        {"update-pkg create --image ", "bootloader= config= kernel= program= updater= custom="},
        {"update-pkg create --image=ker", "kernel="},
        {"update-pkg create --board 3 --image w", "webcontrol="},
        {"update-pkg create --image kernel=kernel.i", "kernel.img"},
        {"update-pkg extract p.bin cu", "custom"},
        {"update-pkg extract --board=3 p.bin web", "webcontrol"},
        {"update-pkg info p.bin --arch=", "arm x86-64"},
        {"update-pkg create --board ", ""},
    };
    for (const auto &stCase : astCases) {
        std::string strOut;
        RunShell("cd " + Quote(m_dir.Path()) + " && bash " + Quote(strScript) + " " +
                     Quote(std::string(UPDATE_TEST_SOURCE_DIR) + "/tools/update-pkg.bash") + " " +
                     Quote(stCase.pszLine) + " " + Quote(g_strTool),
                 &strOut);
        EXPECT_EQ(strOut, std::string(stCase.pszWant) + "\n") << stCase.pszLine;
    }
}

}  // namespace

namespace {

// A passphrase from a descriptor is its first line and no more: what follows the line
// end stays for the next reader of that descriptor.
TEST_F(UpdatePkgTest, PassphraseFromADescriptorTakesItsLineOnly)
{
    if (!NeedKeys()) {
        GTEST_SKIP() << "openssl not available";
    }
    const Keys &k = *s_pKeys;
    ASSERT_TRUE(WriteFile(m_dir / "lines", std::string("secret\nnext line\n")));
    const std::string strWant = Tool("pubkey --key " + k / "key.pem").strOut;
    ASSERT_FALSE(strWant.empty());
    for (const std::string &strPass : {std::string("--pass-fd 7"), std::string("--pass - <&7")}) {
        SCOPED_TRACE(strPass);
        std::string strOut;
        const int lRc = RunShell("{ timeout 60 " + TargetShellCommand(g_strTool) + " pubkey --key " + k / "enc.pem" +
                                     " " + strPass + " && cat <&7; } 7<" + Quote(m_dir / "lines"),
                                 &strOut, false);
        EXPECT_EQ(lRc, 0) << strOut;
        EXPECT_EQ(strOut, strWant + "next line\n");
    }
}

// The largest RSA key whose signature leaves room for the ordered signature's trailer
// (3328 bits, 416 bytes) signs beside it; the trailer follows the RSA block.
TEST_F(UpdatePkgTest, LargestRsaKeyBesideTheOrderedSignature)
{
    if (!NeedKeys()) {
        GTEST_SKIP() << "openssl not available";
    }
    const Keys &k = *s_pKeys;
    ASSERT_EQ(RunShell("cd " + Quote(m_dir.Path()) + " && openssl genrsa -out rsa3328.pem 3328"), 0);
    const std::string strPkg = m_dir / "both.bin";
    Result st = Tool(Board12Args(strPkg) + " --key " + Quote(m_dir / "rsa3328.pem") + " --ec-key " + k / "ec.pem");
    ASSERT_EQ(st.lRc, 0) << st;
    EXPECT_TRUE(Contains(st.strOut, "signed with a 3328-bit key and a P-256 key")) << st;
    const Bytes pkg = ReadFile(strPkg);
    ASSERT_GE(pkg.size(), 2048u);
    EXPECT_EQ(memcmp(pkg.data() + 1952, "UPDSIG2\0\x01", 9), 0);
    EXPECT_FALSE(std::all_of(pkg.begin() + 1536 + 400, pkg.begin() + 1952, [](unsigned char c) { return c == 0; }))
        << "the RSA block's last bytes hold its signature";
}

// info --json names a package whose path holds a backslash and a quote as it is.
TEST_F(UpdatePkgTest, JsonStringsKeepBackslashesAndQuotes)
{
    const std::string strPkg = m_dir / "back\\slash \"quoted\" \\q.bin";
    ASSERT_EQ(Tool(Board12Args(strPkg)).lRc, 0);
    Result st = Tool("info --json " + Quote(strPkg));
    ASSERT_TRUE(WriteFile(m_dir / "info.json", st.strOut));
    std::string strPath;
    EXPECT_EQ(RunShell("python3 -c 'import json, sys; sys.stdout.write(json.load(open(sys.argv[1]))[\"package\"])' " +
                           Quote(m_dir / "info.json"),
                       &strPath, false),
              0)
        << st.strOut;
    EXPECT_EQ(strPath, strPkg);
}

}  // namespace
