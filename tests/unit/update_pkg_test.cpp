// The package tool, run as a program: packages it creates are read back by the
// product's code, signatures cross-checked with openssl, bad input refused.
#include "package/container.h"
#include "package/crc.h"
#include "package/digsig.h"
#include "pkg_test_util.h"
#include "target_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const std::string g_strTool = std::string(UPDATE_TEST_BINARY_DIR) + "/tools/update-pkg";

class UpdatePkgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        ASSERT_EQ(access(g_strTool.c_str(), X_OK), 0) << g_strTool << " is not built";
        m_kernel = Pattern(300000, 1);
        m_rootfs = Pattern(5000, 2);
        ASSERT_TRUE(WriteFile(m_dir / "kernel.img", m_kernel));
        ASSERT_TRUE(WriteFile(m_dir / "rootfs.img", m_rootfs));
    }

    int Tool(const std::string &strArgs, std::string *pstrOut = nullptr)
    {
        return RunShell(TargetShellCommand(g_strTool) + " " + strArgs, pstrOut);
    }

    bool HaveOpenssl() { return RunShell("openssl version") == 0; }

    TempDir m_dir;
    Bytes m_kernel;
    Bytes m_rootfs;
};

TEST_F(UpdatePkgTest, CreateWritesTheLayoutTheUpdaterReads)
{
    std::string strPkg = m_dir / "Program.bin";
    std::string strOut;
    ASSERT_EQ(Tool("create -o " + Quote(strPkg) + " --version 'inner 1$second$B1234P05' --compat 'A$BOARD$C'" +
                       " --image 3=" + Quote(m_dir / "rootfs.img") + "@0x200000 --image 0=" +
                       Quote(m_dir / "kernel.img") + "@262144",
                   &strOut),
              0)
        << strOut;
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
    ASSERT_EQ(UPDATE_UnpackFile(strPkg.c_str(), pstKernel->FileOffset, pstKernel->FileLength,
                                (m_dir / "k.out").c_str()),
              0);
    ASSERT_EQ(UPDATE_UnpackFile(strPkg.c_str(), pstRootfs->FileOffset, pstRootfs->FileLength,
                                (m_dir / "r.out").c_str()),
              0);
    EXPECT_EQ(ReadFile(m_dir / "k.out"), m_kernel);
    EXPECT_EQ(ReadFile(m_dir / "r.out"), m_rootfs);

    // --count makes a longer table of empty entries.
    ASSERT_EQ(Tool("create -o " + Quote(m_dir / "p2") + " --version 'i$s$B1234' --compat B --count 9 --image 1=" +
                   Quote(m_dir / "rootfs.img")),
              0);
    HeapBuffer<SUB_IMAGE_S> pstTable2(UPDATE_GetFileStruct((m_dir / "p2").c_str(), &ulCount));
    ASSERT_TRUE(pstTable2);
    EXPECT_EQ(ulCount, 9u);
    for (unsigned int i = 0; i < 9; ++i) {
        EXPECT_EQ(UPDATE_GetSubImage(pstTable2.get(), ulCount, i) != nullptr, i == 1) << i;
    }

    // info reads it all back and passes without a key.
    ASSERT_EQ(Tool("info " + Quote(strPkg), &strOut), 0) << strOut;
    for (const std::string &strLine :
         {std::string("inner version:  inner 1\n"), std::string("public version: B1234P05\n"),
          std::string("compatible:     A BOARD C\n"),
          "CRC:            stored " + std::to_string(ulCrc) + ", computed " + std::to_string(ulCrc) + ": match\n"}) {
        EXPECT_NE(strOut.find(strLine), std::string::npos) << strLine << strOut;
    }
    EXPECT_NE(strOut.find("kernel.img"), std::string::npos) << strOut;
}

TEST_F(UpdatePkgTest, BadInputIsRefused)
{
    std::string strK = Quote(m_dir / "kernel.img");
    std::string strOut = " -o " + Quote(m_dir / "out.bin");
    std::string strOk = " --version 'i$s$B1234' --compat A";
    ASSERT_TRUE(WriteFile(m_dir / "empty.img", std::string()));
    std::string strNames;
    for (int i = 0; i < 65; ++i) {
        strNames += (i ? "$" : "") + std::string("n") + std::to_string(i);
    }
    const struct {
        const char *pszName;
        std::string strArgs;
    } astCases[] = {
        {"no command", ""},
        {"unknown command", "frobnicate"},
        {"create without images", "create" + strOut + strOk},
        {"create without output", "create" + strOk + " --image 0=" + strK},
        {"missing image file", "create" + strOut + strOk + " --image 0=" + Quote(m_dir / "none.img")},
        {"image is a directory", "create" + strOut + strOk + " --image 0=" + Quote(m_dir.Path())},
        {"empty image", "create" + strOut + strOk + " --image 0=" + Quote(m_dir / "empty.img")},
        {"index beyond the table", "create" + strOut + strOk + " --count 2 --image 2=" + strK},
        {"table past the head region", "create" + strOut + strOk + " --image 14=" + strK},
        {"index given twice", "create" + strOut + strOk + " --image 0=" + strK + " --image 0=" + strK},
        {"bad index", "create" + strOut + strOk + " --image x=" + strK},
        {"bad flash offset", "create" + strOut + strOk + " --image 0=" + strK + "@0xZZ"},
        {"flash offset over 32 bits", "create" + strOut + strOk + " --image 0=" + strK + "@4294967296"},
        {"version of two components", "create" + strOut + " --version 'i$B1234' --compat A --image 0=" + strK},
        {"version of four components", "create" + strOut + " --version 'i$s$B1234$5' --compat A --image 0=" + strK},
        {"over-long inner version",
         "create" + strOut + " --version '" + std::string(129, 'v') + "$s$B1234' --compat A --image 0=" + strK},
        {"over-long version text", "create" + strOut + " --version '" + std::string(120, 'v') + "$" +
                                       std::string(10, 's') + "$" + std::string(120, 'p') +
                                       "' --compat A --image 0=" + strK},
        {"over-long compatibility list",
         "create" + strOut + " --version 'i$s$B1' --compat '" + std::string(1280, 'c') + "' --image 0=" + strK},
        {"board name over 19 characters",
         "create" + strOut + " --version 'i$s$B1' --compat '" + std::string(20, 'c') + "' --image 0=" + strK},
        {"65 board names", "create" + strOut + " --version 'i$s$B1' --compat '" + strNames + "' --image 0=" + strK},
        {"empty board name", "create" + strOut + " --version 'i$s$B1' --compat 'A$$B' --image 0=" + strK},
        {"sign a missing package", "sign " + Quote(m_dir / "none.bin") + " --key " + Quote(m_dir / "none.pem")},
        {"sign without key", "sign " + Quote(m_dir / "kernel.img")},
        {"pubkey of a missing key", "pubkey --key " + Quote(m_dir / "none.pem")},
        {"pubkey of a file that is no key", "pubkey --key " + strK},
        {"info of a missing package", "info " + Quote(m_dir / "none.bin")},
        {"info of a short file", "info " + Quote(m_dir / "empty.img")},
        {"info with a missing key file", "info " + strK + " --pub-key " + Quote(m_dir / "none.pub")},
    };
    for (const auto &stCase : astCases) {
        std::string strMsg;
        int lRet = Tool(stCase.strArgs, &strMsg);
        EXPECT_EQ(lRet, 2) << stCase.pszName << ": " << strMsg;
        EXPECT_NE(strMsg.find("update-pkg"), std::string::npos) << stCase.pszName << ": " << strMsg;
        EXPECT_NE(access((m_dir / "out.bin").c_str(), F_OK), 0) << stCase.pszName << " left an output";
    }
    // Nothing half-written is left beside the output either.
    std::string strLs;
    RunShell("ls " + Quote(m_dir.Path()), &strLs);
    EXPECT_EQ(strLs.find("out.bin"), std::string::npos) << strLs;
}

TEST_F(UpdatePkgTest, SignVerifiesWithOpensslAndTheDevice)
{
    if (!HaveOpenssl()) {
        GTEST_SKIP() << "openssl not available";
    }
    std::string strPem;
    std::string strOpensslPub;
    ASSERT_TRUE(MakeOpensslKey(m_dir, "key", 2048, &strPem, &strOpensslPub));
    std::string strPkg = m_dir / "Program.bin";
    ASSERT_EQ(Tool("create -o " + Quote(strPkg) + " --version 'i$s$B1234' --compat BOARD --image 0=" +
                   Quote(m_dir / "kernel.img")),
              0);
    std::string strOut;
    ASSERT_EQ(Tool("sign " + Quote(strPkg) + " --key " + Quote(strPem), &strOut), 0) << strOut;
    Bytes pkg = ReadFile(strPkg);
    EXPECT_TRUE(std::all_of(pkg.begin() + 1536 + 256, pkg.begin() + 2048, [](unsigned char c) { return c == 0; }));

    // openssl recovers the raw digest from the signature.
    Bytes sig(pkg.begin() + 1536, pkg.begin() + 1536 + 256);
    ASSERT_TRUE(WriteFile(m_dir / "sig", sig));
    ASSERT_EQ(RunShell("openssl pkey -in " + Quote(strPem) + " -pubout -out " + Quote(m_dir / "pub.pem")), 0);
    ASSERT_EQ(RunShell("openssl pkeyutl -verifyrecover -pubin -inkey " + Quote(m_dir / "pub.pem") +
                       " -pkeyopt rsa_padding_mode:pkcs1 -in " + Quote(m_dir / "sig") + " -out " +
                       Quote(m_dir / "rec")),
              0);
    EXPECT_EQ(ReadFile(m_dir / "rec"), RefDigest(pkg));

    // pubkey prints the key openssl reports, in the device's format.
    ASSERT_EQ(Tool("pubkey --key " + Quote(strPem), &strOut), 0);
    std::string strWant = ReadText(strOpensslPub);
    std::string strN = strWant.substr(0, strWant.find('\n'));
    EXPECT_EQ(strOut, strN + "\n010001\n");
    ASSERT_TRUE(WriteFile(m_dir / "device.pub", strOut));

    // The device code verifies it with that key file; info agrees.
    unsigned char aucExpected[32];
    ASSERT_EQ(UPDATE_RsaDecryptFrom((m_dir / "device.pub").c_str(), pkg.data() + 1536, aucExpected), 0);
    EXPECT_EQ(UPDATE_CheckDigSig(strPkg.c_str(), aucExpected), 0);
    ASSERT_EQ(Tool("info " + Quote(strPkg) + " --pub-key " + Quote(m_dir / "device.pub"), &strOut), 0) << strOut;
    EXPECT_NE(strOut.find("signature:      match\n"), std::string::npos) << strOut;

    // Another key, a changed byte in the data: info reports the failure with status 1.
    std::string strPem2;
    std::string strPub2;
    ASSERT_TRUE(MakeOpensslKey(m_dir, "other", 1024, &strPem2, &strPub2));
    EXPECT_EQ(Tool("info " + Quote(strPkg) + " --pub-key " + Quote(strPub2), &strOut), 1) << strOut;
    EXPECT_NE(strOut.find("signature:      MISMATCH\n"), std::string::npos) << strOut;
    pkg[5000] ^= 1;
    ASSERT_TRUE(WriteFile(strPkg, pkg));
    EXPECT_EQ(Tool("info " + Quote(strPkg) + " --pub-key " + Quote(m_dir / "device.pub"), &strOut), 1) << strOut;
    EXPECT_NE(strOut.find(": MISMATCH\n"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("signature:      MISMATCH\n"), std::string::npos) << strOut;
}

TEST_F(UpdatePkgTest, KeysOfTheWrongKindOrSizeAreRefused)
{
    if (!HaveOpenssl()) {
        GTEST_SKIP() << "openssl not available";
    }
    ASSERT_EQ(RunShell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                       Quote(m_dir / "ec.pem")),
              0);
    ASSERT_EQ(RunShell("openssl genrsa -out " + Quote(m_dir / "big.pem") + " 4112"), 0);
    ASSERT_EQ(Tool("create -o " + Quote(m_dir / "p.bin") + " --version 'i$s$B1234' --compat B --image 0=" +
                   Quote(m_dir / "rootfs.img")),
              0);
    Bytes before = ReadFile(m_dir / "p.bin");
    for (const char *pszKey : {"ec.pem", "big.pem"}) {
        std::string strOut;
        EXPECT_EQ(Tool("sign " + Quote(m_dir / "p.bin") + " --key " + Quote(m_dir / pszKey), &strOut), 2) << strOut;
        EXPECT_EQ(Tool("pubkey --key " + Quote(m_dir / pszKey), &strOut), 2) << strOut;
    }
    EXPECT_EQ(ReadFile(m_dir / "p.bin"), before);
}

}  // namespace
