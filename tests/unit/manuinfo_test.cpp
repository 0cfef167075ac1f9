// SPDX-License-Identifier: Apache-2.0
#include "custom/update_custom.h"

#include "base/update_log.h"
#include "pkg_test_util.h"
#include "private_tmp.h"
#include "support/log_capture.h"
#include "test_capture.h"

#include "support/machine_record.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {
// The values differ from those the test inputs carry, so an output line shows which side it came
// from. The MAC value holds colons itself, so a lookup that cut at any colon but the first would
// lose part of it.
const std::string kEnv =
    "bootcmd=run boot\n"
    "DEVICE_SERIAL_NUMBER:DS-ENV-0001\n"
    "MAC_ADDRESS:00:11:22:33:44:55\n"
    "BOARD_SERIAL_NUMBER:BS-ENV-0042\n";

// Adapting manufacturer information files in a private directory, with the device
// environment in a file of the same directory.
class ManuInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        // The reset also forgets the chosen command answer, so it has to come before the next
        // call. Without that answer commands would succeed with no output, and no key would be
        // found.
        MACHINE_ResetRecord();
        MACHINE_SetCommandAnswer(MACHINE_RunOnHost);  // cat | grep of the fixture environment, rm of the output
    }

    // Adapts strInput with the environment strEnv; returns the result and the output.
    int Adapt(const std::string &strInput, const std::string &strEnv, std::string *pstrOut)
    {
        // EXPECT is used because ASSERT needs a function returning void. The input and environment
        // files are rewritten on each call, while out.txt stays from the call before, so later
        // table cases also run over an existing output.
        EXPECT_TRUE(WriteFile(m_dir / "in.txt", strInput));
        EXPECT_TRUE(WriteFile(m_dir / "env", strEnv));
        int lRet = UPDATE_AdaptManuInfoWithEnv((m_dir / "in.txt").c_str(), (m_dir / "out.txt").c_str(),
                                               (m_dir / "env").c_str());
        *pstrOut = ReadText(m_dir / "out.txt");
        return lRet;
    }

    TempDir m_dir;
};

TEST_F(ManuInfo, IdentityLinesComeFromTheEnvironment)
{
    // Longer than the 511 bytes that one piece of a line can hold, so a line built from it is read
    // in several pieces.
    const std::string strLong(600, 'x');
    struct Case {
        const char *pszName;
        std::string strInput;
        std::string strEnv;
        std::string strExpected;
    };
    // In the over-long case "A:" plus 509 bytes is exactly 511, so "MAC_ADDRESS:zz" opens the
    // second piece and must still be kept as the tail of line A. The key line after it has 12 +
    // 600 = 612 bytes and is replaced whole, its tail dropped. Matching differs by side: in the
    // package file MAC_ADDRESS_2 counts as MAC_ADDRESS, but in the environment MAC_ADDRESS2 does
    // not. An environment line of 612 bytes yields its first 511, the key with its colon and 499
    // of the x bytes.
    const Case cases[] = {
        {"all three keys in file order, every other line byte for byte",
         "VENDOR:Acme\r\n"
         "BOARD_SERIAL_NUMBER:BS-PKG\n"
         "\n"
         "no colon on this line\n"
         "MAC_ADDRESS:ff:ff:ff:ff:ff:ff\n"
         "LOGO:\xe6\xa0\x87\xe5\xbf\x97 \x01\x7f\n"
         "DEVICE_SERIAL_NUMBER:DS-PKG\n"
         "TAIL:no line end",
         kEnv,
         "VENDOR:Acme\r\n"
         "BOARD_SERIAL_NUMBER:BS-ENV-0042\n"
         "\n"
         "no colon on this line\n"
         "MAC_ADDRESS:00:11:22:33:44:55\n"
         "LOGO:\xe6\xa0\x87\xe5\xbf\x97 \x01\x7f\n"
         "DEVICE_SERIAL_NUMBER:DS-ENV-0001\n"
         "TAIL:no line end"},
        {"a longer key beginning with the name too; keys holding it later are kept",
         "MAC_ADDRESS:aa\nMAC_ADDRESS_2:bb\nOLD_MAC_ADDRESS:cc\nNOTE:MAC_ADDRESS here\nMAC_ADDR:dd\n", kEnv,
         "MAC_ADDRESS:00:11:22:33:44:55\nMAC_ADDRESS:00:11:22:33:44:55\nOLD_MAC_ADDRESS:cc\nNOTE:MAC_ADDRESS "
         "here\nMAC_ADDR:dd\n"},
        {"an environment without the key keeps the package's line",
         "MAC_ADDRESS:aa\nBOARD_SERIAL_NUMBER:BS-PKG\n", "bootcmd=x\nMAC_ADDRESS:00:11:22:33:44:55\n",
         "MAC_ADDRESS:00:11:22:33:44:55\nBOARD_SERIAL_NUMBER:BS-PKG\n"},
        {"the first environment line whose key is exactly the name, taken whole",
         "DEVICE_SERIAL_NUMBER:x\nMAC_ADDRESS:aa\n",
         "a\nDEVICE_SERIAL_NUMBER=DS 7\nDEVICE_SERIAL_NUMBER:DS 7 with = and : \t\nDEVICE_SERIAL_NUMBER:second\n"
         "ETH1_MAC_ADDRESS:11:11:11:11:11:11\nMAC_ADDRESS2:22:22:22:22:22:22\nX:MAC_ADDRESS:33\n"
         "MAC_ADDRESS:00:11:22:33:44:55\n",
         "DEVICE_SERIAL_NUMBER:DS 7 with = and : \t\nMAC_ADDRESS:00:11:22:33:44:55\n"},
        {"an environment line without its line end still ends the line",
         "MAC_ADDRESS:aa\nNEXT:1\n", "MAC_ADDRESS:00:11:22:33:44:55", "MAC_ADDRESS:00:11:22:33:44:55\nNEXT:1\n"},
        {"over-long lines: a continuation is no line of its own",
         "A:" + strLong.substr(0, 509) + "MAC_ADDRESS:zz\n" + "MAC_ADDRESS:" + strLong + "\nB:2\n", kEnv,
         "A:" + strLong.substr(0, 509) + "MAC_ADDRESS:zz\n" + "MAC_ADDRESS:00:11:22:33:44:55\nB:2\n"},
        {"an environment line over 511 bytes: its first 511 and a line end, the rest not a line of its own",
         "MAC_ADDRESS:aa\nNEXT:1\n", "MAC_ADDRESS:" + strLong + "\nBOARD:x\n",
         ("MAC_ADDRESS:" + strLong).substr(0, 511) + "\nNEXT:1\n"},
        {"empty file", "", kEnv, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strOut;
        EXPECT_EQ(Adapt(c.strInput, c.strEnv, &strOut), 0);
        EXPECT_EQ(strOut, c.strExpected);
    }

    // However many lines hold a key, the environment is asked once per key.
    MACHINE_ResetRecord();
    // The reset above clears the commands recorded by the table's cases, so the count below covers
    // one call alone. It dropped the answer as well, which is why it is set again.
    MACHINE_SetCommandAnswer(MACHINE_RunOnHost);
    std::string strMany;
    std::string strManyExpected;
    for (int i = 0; i < 1000; ++i) {
        strMany += "MAC_ADDRESS:aa\nDEVICE_SERIAL_NUMBER:x\n";
        strManyExpected += "MAC_ADDRESS:00:11:22:33:44:55\nDEVICE_SERIAL_NUMBER:DS-ENV-0001\n";
    }
    std::string strOut;
    EXPECT_EQ(Adapt(strMany, kEnv, &strOut), 0);
    EXPECT_EQ(strOut, strManyExpected);
    // The input has 2000 lines but just two different keys, so two lookups are expected.
    // BOARD_SERIAL_NUMBER does not occur in it and costs no lookup.
    EXPECT_EQ(MACHINE_RecordedLines({"command"}).size(), 2u);

    // Without any environment file every line stays.
    ASSERT_TRUE(WriteFile(m_dir / "in.txt", std::string("MAC_ADDRESS:aa\nX:1\n")));
    // A missing environment is no error: the result is still 0. out.txt holds the 2000 lines of
    // the previous call, so the comparison below also shows that nothing of them remains.
    EXPECT_EQ(UPDATE_AdaptManuInfoWithEnv((m_dir / "in.txt").c_str(), (m_dir / "out.txt").c_str(),
                                          (m_dir / "no-env").c_str()),
              0);
    EXPECT_EQ(ReadText(m_dir / "out.txt"), "MAC_ADDRESS:aa\nX:1\n");
}

TEST_F(ManuInfo, OldOutputIsReplacedAndOnlyIt)
{
    // The output path goes to "rm -rf" as one word: its neighbours named like its parts
    // stay, and an old directory in its place goes.
    std::string strOut = m_dir / "it's a b";
    // The name has spaces and an apostrophe, so it stays one shell word only if the quote is
    // escaped too. The directory gets a file inside, so removing it takes a recursive delete, and
    // a regular file cannot be written at the path until it is gone.
    ASSERT_EQ(mkdir(strOut.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(strOut + "/old", std::string("old")));
    ASSERT_TRUE(WriteFile(m_dir / "a", std::string("keep a")));
    ASSERT_TRUE(WriteFile(m_dir / "b", std::string("keep b")));
    ASSERT_TRUE(WriteFile(m_dir / "in.txt", std::string("X:1\n")));
    ASSERT_TRUE(WriteFile(m_dir / "env", kEnv));
    EXPECT_EQ(UPDATE_AdaptManuInfoWithEnv((m_dir / "in.txt").c_str(), strOut.c_str(), (m_dir / "env").c_str()), 0);
    EXPECT_EQ(ReadText(strOut), "X:1\n");
    EXPECT_EQ(ReadText(m_dir / "a"), "keep a");
    EXPECT_EQ(ReadText(m_dir / "b"), "keep b");

    // A longer old file is cut to the new content.
    ASSERT_TRUE(WriteFile(strOut, std::string(1000, 'o')));
    EXPECT_EQ(UPDATE_AdaptManuInfoWithEnv((m_dir / "in.txt").c_str(), strOut.c_str(), (m_dir / "env").c_str()), 0);
    EXPECT_EQ(ReadText(strOut), "X:1\n");
}

TEST_F(ManuInfo, Failures)
{
    ASSERT_TRUE(WriteFile(m_dir / "in.txt", std::string("MAC_ADDRESS:aa\nX:") + std::string(200, 'x') + "\n"));
    ASSERT_TRUE(WriteFile(m_dir / "env", kEnv));
    const std::string strIn = m_dir / "in.txt";
    const std::string strEnv = m_dir / "env";
    struct Case {
        const char *pszName;
        std::string strInput;
        std::string strOutput;
        int lExpected;
        std::string strMessage;
    };
    const Case cases[] = {
        {"input missing", m_dir / "none.txt", m_dir / "out.txt", -3, "Read MaunInfoFile: " + (m_dir / "none.txt") + " failed\n"},
        {"input unreadable", m_dir.Path(), m_dir / "out.txt", -3, "Read MaunInfoFile: " + m_dir.Path() + " failed\n"},
        {"output cannot be created", strIn, m_dir / "no/dir/out.txt", -3,
         "Write MaunInfoFile: " + (m_dir / "no/dir/out.txt") + " failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        const LOG_CAPTURE_S stRun = CaptureLog([&] {
            EXPECT_EQ(UPDATE_AdaptManuInfoWithEnv(c.strInput.c_str(), c.strOutput.c_str(), strEnv.c_str()),
                      c.lExpected);
        });
        EXPECT_EQ(stRun.strOut, c.strMessage);
        EXPECT_NE(stRun.strLog.find(c.strMessage), std::string::npos);
    }

    // A write that fails (file size limit) gives -6. Logging and capturing stay off while
    // the limit is in force.
    struct rlimit stSaved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &stSaved), 0);
    struct sigaction stIgnore = {};
    struct sigaction stOld;
    stIgnore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &stIgnore, &stOld);
    struct rlimit stSmall = stSaved;
    stSmall.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &stSmall), 0);
    int lRet = UPDATE_AdaptManuInfoWithEnv(strIn.c_str(), (m_dir / "out.txt").c_str(), strEnv.c_str());
    setrlimit(RLIMIT_FSIZE, &stSaved);
    sigaction(SIGXFSZ, &stOld, nullptr);
    EXPECT_EQ(lRet, -6);
    EXPECT_EQ(ReadText(m_dir / "out.txt").size(), 100u);
}
}

namespace {

// The board tool is told what each file is by its word: the adapted manufacturer
// information as "ManuInfo", the capability file as "CfgInfo".
TEST(BoardTool, EachFileWithItsWord)
{
    if (!MakePrivateTmp()) {
        GTEST_SKIP() << "no private /tmp (mount and user namespaces unavailable)";
    }
    ASSERT_EQ(system("rm -rf /tmp/oem && mkdir /tmp/oem"), 0);
    ASSERT_TRUE(WriteFile(UPDATE_OEM_MANUINFO, std::string("VENDOR:maker\n")));
    ASSERT_TRUE(WriteFile("/tmp/oem/cfginfo.txt", std::string("cap=1\n")));
    MACHINE_ResetRecord();  // the environment lookups find nothing; the tool succeeds
    EXPECT_EQ(UPDATE_LoadManuInfo(UPDATE_OEM_MANUINFO), 0);
    EXPECT_EQ(UPDATE_LoadCfgInfo("/tmp/oem/cfginfo.txt"), 0);
    std::vector<std::string> vecTool;
    for (const std::string &strLine : MACHINE_RecordedLines({"system"})) {
        if (strLine.find("loadtools") != std::string::npos) {
            vecTool.push_back(strLine);
        }
    }
    EXPECT_EQ(vecTool, (std::vector<std::string>{"system loadtools '/tmp/oem/manuinfoTmp.txt' ManuInfo",
                                                  "system loadtools '/tmp/oem/cfginfo.txt' CfgInfo"}));
}

}  // namespace
