// SPDX-License-Identifier: Apache-2.0
// update-pkg signing with keys it does not hold, run as a program: sign commands (openssl
// with a PEM key standing in for a token, and a real SoftHSM2 token through OpenSSL's
// PKCS#11 engine), the passphrase sources of --pass, the terminal prompt (through a
// pty) and the conversion hint of a key form mbed TLS cannot read.
#include "package/digsig.h"
#include "package/verify.h"
#include "pkg_test_util.h"
#include "pkg_tool_run.h"
#include "target_program.h"

#include <gtest/gtest.h>
#include <mbedtls/version.h>

namespace {

class PkgSignTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        ASSERT_EQ(access(g_strTool.c_str(), X_OK), 0) << g_strTool << " is not built";
        if (RunShell("openssl version") != 0 || RunShell("python3 -c 'import pty, termios'") != 0) {
            GTEST_SKIP() << "openssl or python3 not available";
        }
        m_kernel = Pattern(300000, 1);
        ASSERT_TRUE(WriteFile(m_dir / "kernel.img", m_kernel));
        // RSA 2048 (plain, encrypted traditionally), another RSA key, P-256 (plain,
        // encrypted), another P-256 key, and their public halves in the devices' forms.
        ASSERT_TRUE(Openssl("genrsa -out rsa.pem 2048") && Openssl("genrsa -out other.pem 2048") &&
                    Openssl("rsa -in rsa.pem -traditional -aes256 -passout pass:secret -out rsaenc.pem") &&
                    Openssl("ecparam -name prime256v1 -genkey -noout -out ec.pem") &&
                    Openssl("ec -in ec.pem -aes256 -passout pass:secret -out ecenc.pem") &&
                    Openssl("ecparam -name prime256v1 -genkey -noout -out ecother.pem") &&
                    Openssl("ec -in ec.pem -pubout -out ec.pub"));
        ASSERT_EQ(Tool("pubkey --key " + F("rsa.pem") + " >" + F("rsa.pub")).lRc, 0);
        ASSERT_TRUE(WriteFile(m_dir / "pass", std::string("secret\n")));
    }

    bool Openssl(const std::string &strArgs)
    {
        return RunShell("cd " + Quote(m_dir.Path()) + " && openssl " + strArgs) == 0;
    }
    std::string F(const std::string &strName) const { return Quote(m_dir / strName); }

    // The tool with its standard output and standard error apart.
    Result Tool(const std::string &strArgs, const std::string &strEnv = "")
    {
        return RunTool(m_dir, strArgs, strEnv, m_dir.Path());
    }

    std::string CreateArgs(const std::string &strOut)
    {
        return "create -o " + F(strOut) + " --version 'V2$sig$B1234P05' --compat A --image kernel=" + F("kernel.img");
    }

    // The one line of a refusal, after what a sign command printed on standard error:
    // status 2, nothing on standard output.
    static void ExpectRefusal(const Result &st, const std::string &strLine, const char *pszCase)
    {
        EXPECT_EQ(st.lRc, 2) << pszCase << ": " << st;
        EXPECT_EQ(st.strOut, "") << pszCase;
        size_t ulLast = st.strErr.rfind('\n', st.strErr.size() - 2);
        std::string strOwn = st.strErr.substr(ulLast == std::string::npos ? 0 : ulLast + 1);
        EXPECT_EQ(strOwn.compare(0, 12, "update-pkg: "), 0) << pszCase << ": " << st.strErr;
        EXPECT_EQ(st.strErr.find("update-pkg: "), st.strErr.rfind("update-pkg: ")) << pszCase << ": " << st.strErr;
        EXPECT_TRUE(Contains(strOwn, strLine)) << pszCase << ": " << st.strErr;
    }

    TempDir m_dir;
    Bytes m_kernel;
};

// A command that signs with the key it holds gives the same package as the tool signing
// with that key (RSA PKCS#1 v1.5 is deterministic; the P-256 signature differs but
// verifies), and gets exactly the digest of its form on standard input.
TEST_F(PkgSignTest, SignCommandsGiveWhatTheDevicesVerify)
{
    const std::string strRsaCmd = "tee seen.rsa | openssl pkeyutl -sign -inkey rsa.pem";
    const std::string strEcCmd = "tee seen.ec | openssl pkeyutl -sign -inkey ec.pem";
    Result st = Tool(CreateArgs("cmd.bin") + " --sign-command " + Quote(strRsaCmd) + " --pub-key rsa.pub" +
                     " --ec-sign-command " + Quote(strEcCmd) + " --pub-key-p256 ec.pub");
    ASSERT_EQ(st.lRc, 0) << st;
    EXPECT_TRUE(Contains(st.strOut, "signed with a 2048-bit key through --sign-command and a P-256 key through "
                                    "--ec-sign-command"))
        << st;
    Bytes pkg = ReadFile(m_dir / "cmd.bin");
    EXPECT_EQ(ReadFile(m_dir / "seen.rsa"), RefDigest(pkg));
    ASSERT_TRUE(PyOrderedDigest(m_dir.Path(), m_dir / "cmd.bin", m_dir / "ordered"));
    EXPECT_EQ(ReadFile(m_dir / "seen.ec"), ReadFile(m_dir / "ordered"));
    st = Tool("info cmd.bin --pub-key rsa.pub --pub-key-p256 ec.pub");
    EXPECT_EQ(st.lRc, 0) << st;
    EXPECT_TRUE(Contains(st.strOut, "signature:      good\n")) << st;
    EXPECT_TRUE(Contains(st.strOut, "ordered sig:    good\n")) << st;
    unsigned char aucExpected[32];
    ASSERT_EQ(UPDATE_RsaDecryptFrom((m_dir / "rsa.pub").c_str(), pkg.data() + 1536, aucExpected), 0);
    EXPECT_EQ(UPDATE_CheckDigSig((m_dir / "cmd.bin").c_str(), aucExpected), 0);
    // The RSA form alike from the key and from the command, in create and in sign.
    ASSERT_EQ(Tool(CreateArgs("key.bin") + " --key rsa.pem").lRc, 0);
    ASSERT_EQ(Tool(CreateArgs("sign.bin")).lRc, 0);
    st = Tool("sign sign.bin --sign-command 'openssl pkeyutl -sign -inkey rsa.pem' --pub-key rsa.pub");
    ASSERT_EQ(st.lRc, 0) << st;
    EXPECT_EQ(st.strOut, "signed sign.bin with a 2048-bit key through --sign-command\n");
    EXPECT_EQ(ReadFile(m_dir / "sign.bin"), ReadFile(m_dir / "key.bin"));
    // A key the tool holds is checked with the public key given beside it too.
    st = Tool(CreateArgs("checked.bin") + " --key rsa.pem --pub-key rsa.pub --ec-key ec.pem --pub-key-p256 ec.pub");
    EXPECT_EQ(st.lRc, 0) << st;
}

TEST_F(PkgSignTest, SignCommandsAreRefusedBeforeAnythingIsWritten)
{
    ASSERT_EQ(Tool(CreateArgs("unsigned.bin")).lRc, 0);
    // A signature by the right key over another package.
    ASSERT_EQ(Tool("create -o other.bin --version 'V3$sig$B1234P05' --compat A --image kernel=kernel.img --key "
                   "rsa.pem")
                  .lRc,
              0);
    Bytes other = ReadFile(m_dir / "other.bin");
    ASSERT_TRUE(WriteFile(m_dir / "stale.sig", Bytes(other.begin() + 1536, other.begin() + 1536 + 256)));
    Bytes before = ReadFile(m_dir / "unsigned.bin");
    const std::string strRsa = " --pub-key rsa.pub --sign-command ";
    const std::string strEc = " --pub-key-p256 ec.pub --ec-sign-command ";
    const struct {
        const char *pszName;
        std::string strArgs;
        std::string strLine;
    } astCases[] = {
        {"fails", strRsa + "'echo PIN incorrect >&2; exit 3'", "--sign-command: the command failed (exit status 3)"},
        {"prints nothing", strRsa + "'cat >/dev/null'", "--sign-command: the command printed nothing"},
        {"killed", strRsa + "'kill -TERM $$'", "--sign-command: the command was killed by signal 15"},
        {"another key", strRsa + "'openssl pkeyutl -sign -inkey other.pem'",
         "--sign-command: the signature does not verify with the key of --pub-key rsa.pub; not signed"},
        {"another package's signature", strRsa + "'cat stale.sig'", "does not verify with the key of --pub-key"},
        {"too short", strRsa + "'head -c 255 stale.sig'", "printed 255 bytes; the signature of the 2048-bit key"},
        {"no end", strRsa + "'yes'", "printed more than 512 bytes"},
        {"P-256: another key", strEc + "'openssl pkeyutl -sign -inkey ecother.pem'",
         "--ec-sign-command: the signature does not verify with the key of --pub-key-p256 ec.pub; not signed"},
        {"P-256: RSA output", strEc + "'openssl pkeyutl -sign -inkey rsa.pem'", "printed more than 72 bytes"},
        {"P-256: not DER", strEc + "'head -c 64 /dev/zero'", "--ec-sign-command: the signature does not verify"},
        {"P-256: fails", strEc + "false", "--ec-sign-command: the command failed (exit status 1)"},
        {"no public key", " --sign-command true", "--sign-command needs --pub-key DEVICE.pub"},
        {"no P-256 public key", " --ec-sign-command true", "--ec-sign-command needs --pub-key-p256 P256.pub"},
        {"key and command", " --key rsa.pem" + strRsa + "true", "give --key or --sign-command, not both"},
        {"public key alone", " --pub-key rsa.pub --ec-key ec.pem", "--pub-key DEVICE.pub goes with --sign-command"},
        {"public key a PEM key", " --pub-key ec.pub --sign-command true", "ec.pub: a PEM key"},
        {"P-256 public key not PEM", " --pub-key-p256 rsa.pub --ec-sign-command true", "holds no P-256 public key"},
        {"key not the public key's", " --key rsa.pem --pub-key-p256 ec.pub --ec-key ecother.pem",
         "ecother.pem: the signature does not verify with the key of --pub-key-p256"},
        {"empty command", strRsa + "''", "--sign-command: empty command"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        ExpectRefusal(Tool("sign unsigned.bin" + stCase.strArgs), stCase.strLine, stCase.pszName);
        EXPECT_EQ(ReadFile(m_dir / "unsigned.bin"), before);
        Result st = Tool(CreateArgs("new.bin") + stCase.strArgs);
        EXPECT_EQ(st.lRc, 2) << st;
        EXPECT_NE(access((m_dir / "new.bin").c_str(), F_OK), 0) << "create left its output";
    }
    std::string strLs;
    RunShell("ls " + F(""), &strLs);
    EXPECT_FALSE(Contains(strLs, "new.bin")) << strLs;
    // The command's own messages reach standard error; the command itself (it may hold
    // a PIN) is never shown.
    Result st = Tool("sign unsigned.bin --pub-key rsa.pub --sign-command 'echo PIN incorrect >&2; exit 3 # pin-value=1234'");
    EXPECT_TRUE(Contains(st.strErr, "PIN incorrect\n")) << st;
    EXPECT_FALSE(Contains(st.strErr, "1234")) << st;
}

// Every form of --pass opens the key; a source that cannot be used is reported without
// the value given.
TEST_F(PkgSignTest, PassphraseSources)
{
    std::string strWant = Tool("pubkey --key rsa.pem").strOut;
    ASSERT_FALSE(strWant.empty());
    const struct {
        std::string strPass;
        std::string strEnv;
    } astGood[] = {
        {"--pass pass", ""},      {"--pass file:pass", ""},        {"--pass env:PW", "PW=secret "},
        {"--pass fd:7 7<pass", ""}, {"--pass stdin <pass", ""}, {"--pass pass:secret", ""},
    };
    for (const auto &stCase : astGood) {
        Result st = Tool("pubkey --key rsaenc.pem " + stCase.strPass, stCase.strEnv);
        EXPECT_EQ(st.lRc, 0) << stCase.strPass << ": " << st;
        EXPECT_EQ(st.strOut, strWant) << stCase.strPass;
    }
    // One line read once from a descriptor serves both keys.
    Result st = Tool(CreateArgs("both.bin") + " --key rsaenc.pem --ec-key ecenc.pem --pass fd:7 7<pass");
    EXPECT_EQ(st.lRc, 0) << st;
    ASSERT_TRUE(WriteFile(m_dir / "blank", std::string()));
    const struct {
        std::string strPass;
        std::string strLine;
        std::string strSecret;  // never shown
    } astBad[] = {
        {"--pass 'correct horse battery staple'", "--pass: cannot open the passphrase file: No such file",
         "correct horse"},
        {"--pass file:'correct horse'", "--pass file:...: cannot open the passphrase file", "correct horse"},
        {"--pass env:CORRECT_HORSE", "--pass env:...: the environment variable is not set", "CORRECT_HORSE"},
        {"--pass fd:horse", "--pass fd:...: not a descriptor number", "horse"},
        {"--pass fd:9", "--pass fd:...: not open", "9"},
        {"--pass pass:", "--pass pass:...: the passphrase is empty", ""},
        {"--pass blank", "--pass: empty file, not a passphrase file", "blank"},
        {"--pass pass:terces", "rsaenc.pem: the passphrase from --pass pass: does not decrypt the key", "terces"},
    };
    for (const auto &stCase : astBad) {
        st = Tool("pubkey --key rsaenc.pem " + stCase.strPass);
        ExpectRefusal(st, stCase.strLine, stCase.strPass.c_str());
        EXPECT_TRUE(stCase.strSecret.empty() || !Contains(st.strErr.substr(12), stCase.strSecret))
            << stCase.strPass << ": " << st.strErr;
    }
}

// An encrypted key without a passphrase option, standard input a terminal: the tool asks
// once per key with echo off and gives the terminal back as it was.
TEST_F(PkgSignTest, PassphraseAskedOnTheTerminal)
{
    // Runs the words after the answers in a pty, answers each "Passphrase for " prompt
    // with the next answer, and prints whether the echo was off at each prompt and on
    // after the run, and the exit status; the whole transcript goes to argv[1].
    const char *pszPy =
        "import os, pty, select, sys, termios\n"
        "transcript, n = sys.argv[1], int(sys.argv[2])\n"
        "answers, argv = sys.argv[3:3 + n], sys.argv[3 + n:]\n"
        "pid, fd = pty.fork()\n"
        "if pid == 0:\n"
        "    os.execvp(argv[0], argv)\n"
        "out, asked, report = b'', 0, []\n"
        "while True:\n"
        "    r, _, _ = select.select([fd], [], [], 30)\n"
        "    if not r:\n"
        "        break\n"
        "    try:\n"
        "        data = os.read(fd, 4096)\n"
        "    except OSError:\n"
        "        break\n"
        "    if not data:\n"
        "        break\n"
        "    out += data\n"
        "    if asked < len(answers) and out.count(b'Passphrase for ') > asked and out.endswith(b': '):\n"
        "        report.append('off' if not termios.tcgetattr(fd)[3] & termios.ECHO else 'on')\n"
        "        os.write(fd, answers[asked].encode() + b'\\n')\n"
        "        asked += 1\n"
        "_, status = os.waitpid(pid, 0)\n"
        "open(transcript, 'wb').write(out)\n"
        "print(' '.join(report), os.WEXITSTATUS(status))\n";
    ASSERT_TRUE(WriteFile(m_dir / "prompt_pty.py", std::string(pszPy)));
    // strArgs and strAfter run in the pty through sh -c.
    auto InPty = [&](const std::vector<std::string> &answers, const std::string &strArgs,
                     const std::string &strAfter = "", const std::string &strBefore = "") {
        std::string strCmd = "cd " + F("") + " && python3 prompt_pty.py transcript " + std::to_string(answers.size());
        for (const std::string &strAnswer : answers) {
            strCmd += " " + Quote(strAnswer);
        }
        strCmd += " sh -c " + Quote(strBefore + TargetShellCommand(g_strTool) + " " + strArgs + strAfter);
        std::string strOut;
        EXPECT_EQ(RunShell(strCmd, &strOut, false), 0) << strCmd;
        return strOut;
    };
    std::string strWant = Tool("pubkey --key rsa.pem").strOut;
    EXPECT_EQ(InPty({"secret"}, "pubkey --key rsaenc.pem"), "off 0\n");
    std::string strTranscript = ReadText(m_dir / "transcript");
    EXPECT_EQ(strTranscript.compare(0, 27, "Passphrase for rsaenc.pem: "), 0) << strTranscript;
    EXPECT_FALSE(Contains(strTranscript, "secret")) << strTranscript;
    std::string strKey = strTranscript.substr(strTranscript.find('\n') + 1);
    strKey.erase(std::remove(strKey.begin(), strKey.end(), '\r'), strKey.end());
    EXPECT_EQ(strKey, strWant) << strTranscript;
    // Both keys encrypted: one prompt each, in order.
    EXPECT_EQ(InPty({"secret", "secret"}, CreateArgs("both.bin") + " --key rsaenc.pem --ec-key ecenc.pem"),
              "off off 0\n");
    strTranscript = ReadText(m_dir / "transcript");
    EXPECT_LT(strTranscript.find("Passphrase for rsaenc.pem: "), strTranscript.find("Passphrase for ecenc.pem: "))
        << strTranscript;
    EXPECT_TRUE(Contains(strTranscript, "signed with a 2048-bit key and a P-256 key")) << strTranscript;
    // A wrong answer is not asked again; the echo is back on afterwards.
    EXPECT_EQ(InPty({"terces"}, "pubkey --key rsaenc.pem", "; echo status $?; stty -a"), "off 0\n");
    strTranscript = ReadText(m_dir / "transcript");
    EXPECT_TRUE(Contains(strTranscript, "rsaenc.pem: the passphrase from the terminal does not decrypt the key"))
        << strTranscript;
    EXPECT_TRUE(Contains(strTranscript, "status 2")) << strTranscript;
    EXPECT_EQ(strTranscript.find("Passphrase for "), strTranscript.rfind("Passphrase for ")) << strTranscript;
    EXPECT_TRUE(Contains(strTranscript, " echo ") && !Contains(strTranscript, "-echo ")) << strTranscript;
    // Interrupted at the prompt (Ctrl-C): the echo is back on.
    EXPECT_EQ(InPty({"\x03"}, "pubkey --key rsaenc.pem", "; echo status $?; stty -a", "trap : INT; "), "off 0\n");
    strTranscript = ReadText(m_dir / "transcript");
    EXPECT_TRUE(Contains(strTranscript, "status 130")) << strTranscript;
    EXPECT_TRUE(Contains(strTranscript, " echo ") && !Contains(strTranscript, "-echo ")) << strTranscript;
    // Without a terminal the tool does not ask.
    ExpectRefusal(Tool("pubkey --key rsaenc.pem </dev/null"), "rsaenc.pem: the private key is encrypted", "no tty");
}

// A PKCS#8 key encrypted with AES: mbed TLS 2.28 cannot read it, and the hint names the
// conversion for the key's type; 3.6 reads it.
TEST_F(PkgSignTest, ConversionHintForTheKeyType)
{
    ASSERT_TRUE(Openssl("pkcs8 -topk8 -in rsa.pem -v2 aes256 -passout pass:secret -out rsa8.pem") &&
                Openssl("pkcs8 -topk8 -in ec.pem -v2 aes256 -passout pass:secret -out ec8.pem"));
    const struct {
        const char *pszKey;
        const char *pszHint;
    } astCases[] = {
        {"rsa8.pem", "convert it: openssl rsa -in KEY -aes256 -traditional -out NEW.pem"},
        {"ec8.pem", "convert it: openssl ec -in KEY -aes256 -out NEW.pem"},
    };
    for (const auto &stCase : astCases) {
        Result st = Tool(std::string("pubkey --key ") + stCase.pszKey + " --pass pass");
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
        EXPECT_EQ(st.lRc, 0) << st;
        (void)stCase.pszHint;
#else
        ExpectRefusal(st, std::string(stCase.pszKey) + ": encrypted in a form mbed TLS cannot read", stCase.pszKey);
        EXPECT_TRUE(Contains(st.strErr, stCase.pszHint)) << st.strErr;
#endif
    }
}

// The README's "Signing with a hardware key": keys made inside a SoftHSM2 token and never
// exported, a package signed with both through OpenSSL's PKCS#11 engine, verified with the
// public keys read from the token.
TEST_F(PkgSignTest, SignedInsideASoftHsmToken)
{
    std::string strOut;
    int lRc = RunShell("sh " + Quote(std::string(UPDATE_TEST_SOURCE_DIR) + "/tests/support/hsm_package.sh") + " " +
                           F("hsm") + " " + TargetShellCommand(g_strTool),
                       &strOut);
    if (lRc == 77) {
        GTEST_SKIP() << strOut;
    }
    ASSERT_EQ(lRc, 0) << strOut;
    std::string strPkg = m_dir / "hsm/out/Program.bin";
    Result st = Tool("info hsm/out/Program.bin --pub-key hsm/out/pub_key --pub-key-p256 hsm/out/pub_key_p256");
    EXPECT_EQ(st.lRc, 0) << st;
    EXPECT_TRUE(Contains(st.strOut, "signature:      good\n")) << st;
    EXPECT_TRUE(Contains(st.strOut, "ordered sig:    good\n")) << st;
    EXPECT_EQ(Tool("extract hsm/out/Program.bin kernel -o kernel.check").lRc, 0);
    EXPECT_EQ(ReadFile(m_dir / "kernel.check"), ReadFile(m_dir / "hsm/out/kernel.img"));
    // Both private keys were made inside the token ("local") and cannot leave it
    // (sensitive, never extractable).
    const std::string strEnv = ". " + F("hsm/env.sh") + " && ";
    const std::string strP11 = "pkcs11-tool --module \"$PKCS11_MODULE_PATH\" --token-label release --login --pin "
                               "\"$HSM_PIN\" ";
    ASSERT_EQ(RunShell(strEnv + strP11 + "--list-objects --type privkey", &strOut), 0) << strOut;
    EXPECT_TRUE(Contains(strOut, "release-rsa") && Contains(strOut, "release-p256")) << strOut;
    size_t ulNever = 0;
    const std::string strAccess = "Access:     sensitive, always sensitive, never extractable, local";
    for (size_t ulAt = strOut.find(strAccess); ulAt != std::string::npos; ulAt = strOut.find(strAccess, ulAt + 1)) {
        ++ulNever;
    }
    EXPECT_EQ(ulNever, 2u) << strOut;
    // Through the engine with the wrong object for the form: refused, the package kept.
    Bytes before = ReadFile(strPkg);
    st = Tool("sign hsm/out/Program.bin --force --pub-key hsm/out/pub_key --sign-command \"openssl pkeyutl "
              "-engine pkcs11 -keyform engine -passin env:HSM_PIN -sign -inkey "
              "'pkcs11:token=release;object=release-p256;type=private'\"",
              strEnv);
    EXPECT_EQ(st.lRc, 2) << st;
    EXPECT_TRUE(Contains(st.strErr, "update-pkg: --sign-command: ")) << st;
    EXPECT_EQ(ReadFile(strPkg), before);
}

}  // namespace
