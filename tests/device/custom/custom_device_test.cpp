// SPDX-License-Identifier: Apache-2.0
// Customization on the simulated device: OEM archives unpacked by busybox unzip, packed by
// busybox tar and stored by the loadtools and flash_tool doubles; the language settings
// read from /var/devcap/devcap.xml and re-loaded as /tmp/cfginfo.txt. Fixtures and the
// archives made from them at build time are under /var/custom_test.
#include "custom/update_custom.h"
#include "custom/update_language.h"

#include "base/device_tools.h"
#include "base/update_log.h"
#include "test_capture.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
const std::string kFixtures = "/var/custom_test/fixtures/";
const std::string kArchives = "/var/custom_test/archives/";

// SetUp writes this environment, so a case has this identity unless it writes another one
// afterwards. The ethaddr line carries the MAC address a second time, under another key and with
// "=" in place of ":".
const std::string kEnvAll =
    "bootargs=console=ttyS0\nDEVICE_SERIAL_NUMBER:DEV-DS-1234\nMAC_ADDRESS:00:11:22:33:44:55\n"
    "BOARD_SERIAL_NUMBER:DEV-BS-5678\nethaddr=00:11:22:33:44:55\n";
// Other keys holding the names come first: only the exact keys are the device's.
const std::string kEnvLookalikes =
    "bootargs=console=ttyS0\nETH1_MAC_ADDRESS:66:77:88:99:aa:bb\nMAC_ADDRESS2:66:77:88:99:aa:bc\n"
    "OLD_DEVICE_SERIAL_NUMBER:OLD-1\nDEVICE_SERIAL_NUMBER:DEV-DS-1234\nMAC_ADDRESS:00:11:22:33:44:55\n"
    "BOARD_SERIAL_NUMBER2:BS-2\nBOARD_SERIAL_NUMBER:DEV-BS-5678\nethaddr=00:11:22:33:44:55\n";
// BOARD_SERIAL_NUMBER is left out, so the adapted manufacturer information is compared with a
// fixture of its own.
const std::string kEnvNoBoard =
    "bootargs=console=ttyS0\nDEVICE_SERIAL_NUMBER:DEV-DS-1234\nMAC_ADDRESS:00:11:22:33:44:55\n";

// Runs a command line in the shell and returns its exit status, which for a list is that of the
// last command run. A shell that did not exit normally gives -1, so it cannot pass for success.
int Sh(const std::string &strCmd)
{
    int lStatus = system(strCmd.c_str());
    return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
}

// A board file takes what one write gives it.
void WriteBoardFile(const std::string &strPath, const std::string &strText)
{
    int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A fatal assertion in a helper ends only the helper: the calling test goes on, with the
    // failure recorded.
    ASSERT_GE(fd, 0) << strPath;
    // The whole text has to go in with this one call; a short count is a failure and is not
    // continued with a second write.
    ASSERT_EQ(write(fd, strText.data(), strText.size()), static_cast<ssize_t>(strText.size()));
    close(fd);
}

// Journal lines of the doubles without their time stamps.
std::vector<std::string> Journal()
{
    std::istringstream in(ReadText("/var/bench/journal"));
    std::vector<std::string> lines;
    std::string strLine;
    while (std::getline(in, strLine)) {
        // Everything up to the first space is the time stamp, so "T flash_tool w F => 0" becomes
        // "flash_tool w F => 0". A line without a space stays whole, because npos + 1 wraps to 0.
        lines.push_back(strLine.substr(strLine.find(' ') + 1));
    }
    return lines;
}

// The log with the "date time[update line]" prefix of every line taken out.
std::string Messages(const TempFile &log)
{
    std::istringstream in(log.Read());
    std::string strOut;
    std::string strLine;
    while (std::getline(in, strLine)) {
        // A prefix is recognised by "[" at index 19, directly after a date and time of 19
        // characters; the text behind the first "]" is the message. The length is tested first, so
        // the index is in range. Lines of any other shape are kept whole.
        size_t ulClose = strLine.size() > 20 && strLine[19] == '[' ? strLine.find(']') : std::string::npos;
        // Every line gets its newline back, so an expected message that ends in "\n" also pins the
        // end of the line.
        strOut += (ulClose == std::string::npos ? strLine : strLine.substr(ulClose + 1)) + "\n";
    }
    return strOut;
}

// Beginnings of journal lines; a test appends the exit status it expects, "0" for success. The
// paths stand without quotes here, although the logged commands show them quoted, because the
// shell has removed the quotes by the time the tool sees its arguments.
const char kLogoCall[] = "flash_tool w /tmp/bootlogo_non.gz => ";
const char kBundleCall[] = "flash_tool w /tmp/res_compress.tar.gz => ";
const char kManuCall[] = "loadtools /tmp/oem/manuinfoTmp.txt ManuInfo => ";
const char kCfgCall[] = "loadtools /tmp/oem/cfginfo.txt CfgInfo => ";

// Every case starts from a device without earlier resources, calls, rules or stores.
class DeviceCustom : public ::testing::Test {
protected:
    // Runs before each test, and is called again by the tests that loop over a table, once per
    // case. Whatever one case leaves behind and the next must not see therefore has to be removed
    // here, or by the test itself.
    void SetUp() override
    {
        ASSERT_EQ(Sh("rm -rf /tmp/oem /tmp/bootlogo_non.gz /tmp/res_compress.tar.gz /tmp/cfginfo.txt "
                     "/tmp/custom.zip /var/bench/journal /var/bench/fail /var/bench/count /var/bench/loadtools "
                     "/var/bench/flash_tool /var/devcap"),
                  0);
        WriteBoardFile("/proc/env", kEnvAll);
        // The log file is the same one for all cases of a test. Emptying it here means that Logged
        // and Log see the messages of the current case only.
        ASSERT_EQ(ftruncate(m_log.Fd(), 0), 0);
        ASSERT_EQ(UPDATE_LogOpen(m_log.Path().c_str()), 0);
    }
    void TearDown() override { UPDATE_LogClose(); }

    void PutArchive(const std::string &strName, const std::string &strTarget = UPDATE_CUSTOM_ARCHIVE)
    {
        // The double quotes keep a target with spaces or an apostrophe one word for the shell. The
        // archive name is not quoted, so it has to be a plain one.
        ASSERT_EQ(Sh("cp " + kArchives + strName + " \"" + strTarget + "\""), 0);
    }

    std::string Log() const { return Messages(m_log); }
    // A plain substring search: the start of the message is not tied to the start of a line.
    bool Logged(const std::string &strMessage) const { return Log().find(strMessage) != std::string::npos; }

    TempFile m_log;
};

using OemResources = DeviceCustom;

// Follows one full archive from unpacking to the stored results, once for each environment. The
// cases differ only in /proc/env, so a difference in the stored manufacturer information comes
// from the identity keys.
TEST_F(OemResources, WholeArchiveLoadsEveryResourceWithThisDevicesIdentity)
{
    struct Case {
        const char *pszName;
        std::string strEnv;
        std::string strExpected;
    };
    const Case cases[] = {
        {"all three identity keys from the environment", kEnvAll, kFixtures + "manuinfo_adapted.txt"},
        {"no BOARD_SERIAL_NUMBER in the environment", kEnvNoBoard, kFixtures + "manuinfo_adapted_no_board.txt"},
        {"ETH1_MAC_ADDRESS and MAC_ADDRESS2 before MAC_ADDRESS", kEnvLookalikes, kFixtures + "manuinfo_adapted.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        SetUp();
        // Has to come after SetUp, which writes kEnvAll to the same file.
        WriteBoardFile("/proc/env", c.strEnv);
        PutArchive("full.zip");
        EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 0);

        // The comparison covers the order as well: manufacturer information, configuration, logo,
        // bundle, each loaded once and with status 0.
        EXPECT_EQ(Journal(), (std::vector<std::string>{std::string(kManuCall) + "0", std::string(kCfgCall) + "0",
                                                       std::string(kLogoCall) + "0", std::string(kBundleCall) + "0"}));
        // The stored manufacturer information, whole and byte for byte.
        EXPECT_EQ(ReadText("/var/bench/loadtools/ManuInfo"), ReadText(c.strExpected));
        // The adapted copy stays in /tmp/oem after loading and is the same text that loadtools
        // stored.
        EXPECT_EQ(ReadText(UPDATE_OEM_MANUINFO_TMP), ReadText(c.strExpected));
        // Unlike the manufacturer information, the configuration is stored exactly as the package
        // has it.
        EXPECT_EQ(ReadText("/var/bench/loadtools/CfgInfo"), ReadText(kFixtures + "oem/cfginfo.txt"));
        EXPECT_EQ(ReadText("/var/bench/flash_tool/bootlogo_non.gz"), ReadText(kArchives + "bootlogo_non.gz"));
        // The logo was moved out of /tmp/oem; the bundle was packed as a gzip tar of res.zip.
        EXPECT_TRUE(Exists("/tmp/bootlogo_non.gz"));
        EXPECT_FALSE(Exists("/tmp/oem/bootlogo_non.gz"));
        // Status 0 needs the stored bundle to unpack as a gzip tar and res.zip to be the one name
        // listed in it. The directory is made anew for each case, so an earlier case cannot supply
        // the file.
        ASSERT_EQ(Sh("rm -rf /tmp/unpacked && mkdir /tmp/unpacked && tar xzf /var/bench/flash_tool/res_compress.tar.gz "
                     "-C /tmp/unpacked && [ \"$(ls /tmp/unpacked)\" = res.zip ]"),
                  0);
        EXPECT_EQ(ReadText("/tmp/unpacked/res.zip"), ReadText(kArchives + "res.zip"));
        UPDATE_LogClose();
    }
    // Each SetUp emptied the log, so these four checks read the messages of the last case, the one
    // with the lookalike keys. They work after UPDATE_LogClose because the file itself is read.
    EXPECT_TRUE(Logged("UPDATE_LoadManuInfo file : /tmp/oem/manuinfo.txt.\n"));
    EXPECT_TRUE(Logged("loadtools '/tmp/oem/manuinfoTmp.txt' ManuInfo\n"));
    EXPECT_TRUE(Logged("flash_tool w '/tmp/res_compress.tar.gz'\n"));
    EXPECT_FALSE(Logged("failed"));
}

TEST_F(OemResources, ArchiveWithOnlyTheBootLogo)
{
    PutArchive("logo_only.zip");
    StdoutCapture capture;
    EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 0);
    std::string strStdout = capture.Stop();
    // No tool runs for the missing parts.
    EXPECT_EQ(Journal(), (std::vector<std::string>{std::string(kLogoCall) + "0"}));
    EXPECT_EQ(ReadText("/var/bench/flash_tool/bootlogo_non.gz"), ReadText(kArchives + "bootlogo_non.gz"));
    EXPECT_TRUE(Exists("/tmp/bootlogo_non.gz"));
    EXPECT_FALSE(Exists(UPDATE_OEM_MANUINFO_TMP));
    EXPECT_FALSE(Logged("failed"));
    // These steps log to the file only.
    EXPECT_TRUE(Logged("UPDATE_LoadManuInfo file : /tmp/oem/manuinfo.txt.\n"));
    EXPECT_EQ(strStdout.find("UPDATE_LoadManuInfo"), std::string::npos);
}

TEST_F(OemResources, ArchiveThatDoesNotUnpack)
{
    struct Case {
        const char *pszName;
        const char *pszArchive;  // null: no archive at all
    };
    const Case cases[] = {{"cut in half", "corrupt.zip"}, {"missing", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        SetUp();
        if (c.pszArchive != nullptr) {
            PutArchive(c.pszArchive);
        }
        // What busybox unzip itself answers for this archive.
        int lUnzip = Sh("unzip -l /tmp/custom.zip >/dev/null 2>&1");
        // The expected result is asked of the device's own unzip instead of being written down. It
        // must be nonzero, or the comparison below would also accept an archive that unpacked.
        ASSERT_NE(lUnzip, 0);
        EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), lUnzip);
        EXPECT_TRUE(Logged("tar file /tmp/custom.zip failed.\n"));
        // A failed unpacking ends the load before the first resource step, so no tool is called
        // either.
        EXPECT_FALSE(Logged("UPDATE_LoadManuInfo file"));
        EXPECT_EQ(Journal(), std::vector<std::string>{});
        UPDATE_LogClose();
    }
}

TEST_F(OemResources, NothingOutsideTmpOemAndNoLinks)
{
    // What the entries outside oem/ would replace, and where a link would lead.
    ASSERT_EQ(Sh("printf 'the updater\n' > /tmp/busybox && rm -f /abs.txt /etc/hostile.txt"), 0);
    PutArchive("hostile.zip");
    StdoutCapture capture;
    // Refused entries do not make the load fail: the result is still 0.
    EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 0);
    std::string strStdout = capture.Stop();
    EXPECT_EQ(ReadText("/tmp/busybox"), "the updater\n");
    EXPECT_FALSE(Exists("/abs.txt"));
    EXPECT_FALSE(Exists("/etc/hostile.txt"));
    EXPECT_FALSE(Exists("/tmp/oem/lnk"));
    EXPECT_FALSE(Exists("/tmp/oem/logo.lnk"));
    // Each refused entry is reported with its reason, in the log and on standard output.
    // "oem/../busybox" begins with oem/ and yet names /tmp/busybox, so the prefix alone does not
    // decide. "oem/lnk/hostile.txt" is a plain path by its text, but one of its directories is an
    // entry that is a link.
    for (const char *pszLine : {"customization archive entry busybox not extracted: outside oem/.\n",
                                "customization archive entry oem/../busybox not extracted: not a plain path.\n",
                                "customization archive entry ../abs.txt not extracted: outside oem/.\n",
                                "customization archive entry oem/lnk not extracted: a link.\n",
                                "customization archive entry oem/lnk/hostile.txt not extracted: its path passes "
                                "through a link.\n",
                                "customization archive entry oem/logo.lnk not extracted: a link.\n"}) {
        EXPECT_TRUE(Logged(pszLine)) << pszLine;
        EXPECT_NE(strStdout.find(pszLine), std::string::npos) << pszLine;
    }
    // The rest of the archive is unpacked and loaded.
    EXPECT_EQ(Journal(), (std::vector<std::string>{std::string(kManuCall) + "0", std::string(kLogoCall) + "0"}));
    EXPECT_EQ(ReadText("/var/bench/loadtools/ManuInfo"), ReadText(kFixtures + "manuinfo_adapted.txt"));
    EXPECT_EQ(ReadText("/var/bench/flash_tool/bootlogo_non.gz"), ReadText(kArchives + "bootlogo_non.gz"));
    // SetUp does not remove this file, so the test that planted it does.
    Sh("rm -f /tmp/busybox");
}

// An entry unzip does not bring out whole (its CRC fails after its data was written, or
// it inflates past the bound its headers understate) leaves nothing in /tmp/oem for the
// tools; the others are loaded as ever.
TEST_F(OemResources, EntryNotExtractedWholeLeavesNothing)
{
    struct Case {
        const char *pszArchive;
        const char *pszGone;
        const char *pszMessage;
        std::vector<std::string> journal;
    };
    const Case cases[] = {
        {"crc_broken.zip", UPDATE_OEM_MANUINFO,
         "customization archive entry oem/manuinfo.txt not extracted: unzip failed.\n",
         {std::string(kCfgCall) + "0", std::string(kLogoCall) + "0", std::string(kBundleCall) + "0"}},
        {"inflating.zip", "/tmp/oem/res.zip",
         "customization archive entry oem/res.zip not extracted: larger than 16 MiB.\n",
         {std::string(kLogoCall) + "0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszArchive);
        SetUp();
        PutArchive(c.pszArchive);
        StdoutCapture capture;
        EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 0);
        std::string strStdout = capture.Stop();
        EXPECT_NE(strStdout.find(c.pszMessage), std::string::npos) << strStdout;
        EXPECT_FALSE(Exists(c.pszGone));
        EXPECT_FALSE(Exists("/tmp/oem.part"));
        EXPECT_EQ(Journal(), c.journal);
        UPDATE_LogClose();
    }
}

// A full archive makes four tool calls, and each case lets one of them fail. The load has to carry
// on with the other three and still return 0, leaving the failure visible only in the log and the
// journal.
TEST_F(OemResources, EachToolFailingInTurnLeavesTheOthersLoaded)
{
    struct Case {
        const char *pszTool;
        int lCall;  // the tool's call that fails
        const char *pszMessage;
        size_t ulJournalLine;
    };
    const Case cases[] = {
        {"loadtools", 1, "UPDATE_LoadManuInfo failed.\n", 0},
        {"loadtools", 2, "UPDATE_LoadCfgInfo failed.\n", 1},
        {"flash_tool", 1, "UPDATE_LoadLogoFile bootlogo_non.gz failed.\n", 2},
        {"flash_tool", 2, "UPDATE_LoadLogoFile res.zip failed.\n", 3},
    };
    // In the order of the load; the entry at the same index of apszStored is the file that call
    // leaves when it succeeds.
    const char *const apszCalls[] = {kManuCall, kCfgCall, kLogoCall, kBundleCall};
    const char *const apszStored[] = {"/var/bench/loadtools/ManuInfo", "/var/bench/loadtools/CfgInfo",
                                      "/var/bench/flash_tool/bootlogo_non.gz",
                                      "/var/bench/flash_tool/res_compress.tar.gz"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszMessage);
        SetUp();
        PutArchive("full.zip");
        // The rule "call 2 6" makes the second call of that tool end with status 6. It is written
        // after SetUp, which clears all rules.
        ASSERT_EQ(Sh("mkdir -p /var/bench/fail && echo 'call " + std::to_string(c.lCall) + " 6' > /var/bench/fail/" +
                     c.pszTool),
                  0);
        EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 0);
        EXPECT_TRUE(Logged(c.pszMessage));
        std::vector<std::string> expected;
        for (size_t i = 0; i < 4; ++i) {
            expected.push_back(std::string(apszCalls[i]) + (i == c.ulJournalLine ? "6" : "0"));
            // The failing call must store nothing, and each of the others must have stored its
            // file.
            EXPECT_EQ(Exists(apszStored[i]), i != c.ulJournalLine) << apszStored[i];
        }
        EXPECT_EQ(Journal(), expected);
        // The first and the last place of "failed" are the same, so the word occurs once; the
        // check of the message above has already shown that it occurs.
        EXPECT_EQ(Log().find("failed"), Log().rfind("failed"));  // that one message only
        UPDATE_LogClose();
    }
}

TEST_F(OemResources, SingleStepsPassTheToolStatusAndSkipMissingFiles)
{
    // SetUp removed /tmp/oem, so none of the four files exists. A missing file counts as nothing
    // to do: the result is 0 and no tool is run.
    EXPECT_EQ(UPDATE_LoadManuInfo("/tmp/oem/manuinfo.txt"), 0);
    EXPECT_EQ(UPDATE_LoadCfgInfo("/tmp/oem/cfginfo.txt"), 0);
    EXPECT_EQ(UPDATE_LoadLogoFile("bootlogo_non.gz"), 0);
    EXPECT_EQ(UPDATE_LoadResFile("res.zip"), 0);
    EXPECT_EQ(Journal(), std::vector<std::string>{});

    // The rule "next 1 7" holds for one call: the first load returns the tool's 7 unchanged, and
    // the second succeeds again.
    ASSERT_EQ(Sh("mkdir -p /var/bench/fail && echo 'next 1 7' > /var/bench/fail/loadtools"), 0);
    EXPECT_EQ(UPDATE_LoadCfgInfo((kFixtures + "oem/cfginfo.txt").c_str()), 7);
    EXPECT_EQ(UPDATE_LoadCfgInfo((kFixtures + "oem/cfginfo.txt").c_str()), 0);

    // An unreadable package file: -3 from the adaptation, and loadtools is not run.
    ASSERT_EQ(Sh("mkdir -p /tmp/oem/manuinfo.txt"), 0);
    EXPECT_EQ(UPDATE_LoadManuInfo("/tmp/oem/manuinfo.txt"), -3);
    EXPECT_TRUE(Logged("UPDATE_AdaptManuInfo file failed: /tmp/oem/manuinfo.txt.\n"));
    // The two lines are the two configuration loads above; the manufacturer information added
    // none.
    EXPECT_EQ(Journal().size(), 2u);
}

// A logo that cannot be moved to /tmp, or a bundle that cannot be packed there, is not
// written: flash_tool would get whatever /tmp holds under that name.
TEST_F(OemResources, ResourceThatCannotBePreparedIsNotWritten)
{
    struct Case {
        // The path is created after SetUp, which would delete it. For the logo a directory alone
        // is not enough, since mv would put the file inside it; a second, non-empty directory of
        // the same name in there blocks that too. For the bundle, tar cannot create its output
        // file where a directory stands.
        const char *pszInTheWay;  // a directory in the way of the move or the packing
        const char *pszMessage;
        std::vector<std::string> journal;
    };
    const Case cases[] = {
        {"/tmp/bootlogo_non.gz/bootlogo_non.gz/in_the_way", "UPDATE_LoadLogoFile bootlogo_non.gz failed.\n",
         {std::string(kManuCall) + "0", std::string(kCfgCall) + "0", std::string(kBundleCall) + "0"}},
        {"/tmp/res_compress.tar.gz/in_the_way", "UPDATE_LoadLogoFile res.zip failed.\n",
         {std::string(kManuCall) + "0", std::string(kCfgCall) + "0", std::string(kLogoCall) + "0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszMessage);
        SetUp();
        PutArchive("full.zip");
        ASSERT_EQ(Sh(std::string("mkdir -p ") + c.pszInTheWay), 0);
        EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 0);
        EXPECT_TRUE(Logged(c.pszMessage));
        // The call for the blocked resource is missing and the other three ran with status 0,
        // whether they come before or after it.
        EXPECT_EQ(Journal(), c.journal);
        UPDATE_LogClose();
    }
}

// SetUp is not called between the loads on purpose: /tmp/oem and the results of the earlier
// archive are still there when the next one is loaded. Only the journal is removed, so that each
// count starts from zero.
TEST_F(OemResources, SecondArchiveLoadsOnlyItsOwnResources)
{
    PutArchive("full.zip");
    ASSERT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 0);
    ASSERT_EQ(Journal().size(), 4u);
    ASSERT_EQ(Sh("rm -f /var/bench/journal"), 0);
    // Overwriting what the first archive left never stops to ask (stdin is no terminal).
    PutArchive("full.zip");
    EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 0);
    EXPECT_EQ(Journal().size(), 4u);
    ASSERT_EQ(Sh("rm -f /var/bench/journal"), 0);
    PutArchive("logo_only.zip");
    EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 0);
    // The full archive had brought manuinfo.txt, cfginfo.txt and res.zip. Had those been taken
    // from an earlier unpacking, the journal would show four calls here instead of one.
    EXPECT_EQ(Journal(), (std::vector<std::string>{std::string(kLogoCall) + "0"}));
}

TEST_F(OemResources, ArchivePathIsOneWordOfTheCommand)
{
    const std::string strOdd = "/tmp/it's a custom.zip";
    PutArchive("full.zip", strOdd);
    EXPECT_EQ(UPDATE_LoadCustom(strOdd.c_str()), 0);
    EXPECT_EQ(Journal().size(), 4u);
    EXPECT_TRUE(Logged("unzip -l '/tmp/it'\\''s a custom.zip' >/dev/null .\n"));
    EXPECT_TRUE(Logged("unzip -p '/tmp/it'\\''s a custom.zip' 'oem/manuinfo.txt' .\n"));
    Sh("rm -f \"" + strOdd + "\"");
}

class LanguageCfg : public DeviceCustom {
protected:
    // Creates the directory as well, since SetUp removes /var/devcap whole. A test that wants the
    // file missing simply does not call this.
    void PutDevcap(const std::string &strText)
    {
        ASSERT_EQ(Sh("mkdir -p /var/devcap"), 0);
        WriteBoardFile(DEVICE_DEVCAP_FILE, strText);
    }
};

// Puts the given elements under a DevCap root, so a case can leave out either setting or both.
std::string Devcap(const std::string &strInner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DevCap>\n" + strInner + "</DevCap>\n";
}

// The usual file: the supported languages as an attribute of decimal numbers, the current language
// as the text of an element. Neither value is checked or escaped, so cases can pass empty and
// out-of-range ones.
std::string Settings(const std::string &strSupport, const std::string &strCurrent)
{
    return Devcap("  <ACustomCfg SupportLanguage=\"" + strSupport + "\"/>\n  <CurLanguage>" + strCurrent +
                  "</CurLanguage>\n");
}

// A language is supported when its bit is set in the four words of 32 bits. Language 1 is bit 1 of
// word 0, set in 3 and in 2; language 31 is the top bit of 4294967295; language 40 is bit 8 of
// word 1, because 40 = 32 + 8, and 256 is that bit. A language whose bit is clear, such as 5 with
// all words 0, is refused and nothing is loaded.
TEST_F(LanguageCfg, CapabilityFiles)
{
    struct Case {
        const char *pszName;
        bool bPresent;
        std::string strDevcap;
        // The words are decimal in the XML and in the message, but hexadecimal in this text:
        // 4294967295 becomes ffffffff and 256 becomes 100.
        const char *pszStored;  // the cfginfo loadtools got, or null: loadtools not run
        const char *pszMessage;
    };
    // The language keeps its low 8 bits, so 257 reads as 1. Missing words count as 0 and words
    // after the fourth are dropped. Language 40 is supported but has no name to write, so its
    // DEFAULT_LANGUAGE line is left out. The text that does not parse is cut after 90 characters,
    // inside the CurLanguage start tag. The oversized file is a good one padded with spaces, which
    // XML allows after the root element, so its size is the one reason to refuse it.
    const Case cases[] = {
        {"words 3,0,0,0 and language 1", true, Settings("3,0,0,0", "1"),
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n",
         "Get xml language default:1, support:3,0,0,0.\n"},
        {"word 0 all ones and language 31", true, Settings("4294967295,0,0,0", "31"),
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:VN\r\nSUPPORT_LANGUAGE:ffffffff,0,0,0\r\n$$\r\n",
         "Get xml language default:31, support:4294967295,0,0,0.\n"},
        {"text 257", true, Settings("2", "257"),
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:2,0,0,0\r\n$$\r\n",
         "Get xml language default:1, support:2,0,0,0.\n"},
        {"six numbers", true, Settings("1,2,3,4,5,6", "0"),
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:ZH\r\nSUPPORT_LANGUAGE:1,2,3,4\r\n$$\r\n",
         "Get xml language default:0, support:1,2,3,4.\n"},
        {"language without a slot", true, Settings("0,256,0,0", "40"),
         "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:0,100,0,0\r\n$$\r\n",
         "Get xml language default:40, support:0,256,0,0.\n"},
        {"language 5, empty attribute", true, Settings("", "5"), nullptr,
         "Default language(5) is not in support language(0/0/0/0).\n"},
        {"language 5, no attribute", true, Devcap("<ACustomCfg/><CurLanguage>5</CurLanguage>"), nullptr,
         "Default language(5) is not in support language(0/0/0/0).\n"},
        {"missing file", false, "", nullptr, "/var/devcap/devcap.xml inexistence\n"},
        {"does not parse", true, Settings("3", "1").substr(0, 90), nullptr, "XmlNode is NULL.\n"},
        {"no ACustomCfg", true, Devcap("<CurLanguage>1</CurLanguage>"), nullptr, "A custom node is NULL.\n"},
        {"no CurLanguage", true, Devcap("<ACustomCfg SupportLanguage=\"3\"/>"), nullptr,
         "Current language node is NULL.\n"},
        {"both missing", true, Devcap("<Other/>"), nullptr, "Default and support language are inexistence.\n"},
        {"ACustomCfg the outermost element", true,
         "<ACustomCfg SupportLanguage=\"3\"><CurLanguage>1</CurLanguage></ACustomCfg>\n",
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n",
         "Get xml language default:1, support:3,0,0,0.\n"},
        {"one byte over the size bound", true,
         Settings("3", "1") + std::string(UPDATE_DEVCAP_MAX_SIZE + 1 - Settings("3", "1").size(), ' '), nullptr,
         "/var/devcap/devcap.xml is larger than 1048576 bytes: not read\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        SetUp();
        // Without this call the directory is missing too, because SetUp has just removed it.
        if (c.bPresent) {
            PutDevcap(c.strDevcap);
        }
        StdoutCapture capture;
        UPDATE_LoadLanguageCfg();
        std::string strStdout = capture.Stop();
        EXPECT_TRUE(Logged(c.pszMessage)) << Log();
        // These messages go to standard output as well as to the log, unlike the step messages of
        // the OEM resources.
        EXPECT_NE(strStdout.find(c.pszMessage), std::string::npos) << strStdout;
        if (c.pszStored != nullptr) {
            EXPECT_EQ(Journal(), std::vector<std::string>{"loadtools /tmp/cfginfo.txt CfgInfo => 0"});
            EXPECT_EQ(ReadText("/var/bench/loadtools/CfgInfo"), c.pszStored);
        } else {
            EXPECT_EQ(Journal(), std::vector<std::string>{});
        }
        // Holds for every case: the file is removed after a successful load and is not left behind
        // when the settings are refused.
        EXPECT_FALSE(Exists(UPDATE_CFGINFO_FILE));
        UPDATE_LogClose();
    }
}

TEST_F(LanguageCfg, UnreadableCapabilityFile)
{
    // A socket exists but no one can open it, root included.
    ASSERT_EQ(Sh("mkdir -p /var/devcap"), 0);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un stAddr = {};
    stAddr.sun_family = AF_UNIX;
    snprintf(stAddr.sun_path, sizeof(stAddr.sun_path), "%s", DEVICE_DEVCAP_FILE);
    // Binding creates the socket file at the path, so the existence check passes and the failure
    // comes from opening it.
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)), 0);
    UPDATE_LoadLanguageCfg();
    // Closing the descriptor does not delete the socket file; the next SetUp removes it together
    // with its directory.
    close(fd);
    EXPECT_TRUE(Logged("Failed to open file(/var/devcap/devcap.xml)\n"));
    EXPECT_EQ(Journal(), std::vector<std::string>{});
    EXPECT_FALSE(Exists(UPDATE_CFGINFO_FILE));
}

TEST_F(LanguageCfg, LoadFailureStillRemovesTheFile)
{
    PutDevcap(Settings("3,0,0,0", "1"));
    // The rule makes the next call of loadtools end with status 5, which has to appear in the
    // message and in the journal.
    ASSERT_EQ(Sh("mkdir -p /var/bench/fail && echo 'next 1 5' > /var/bench/fail/loadtools"), 0);
    UPDATE_LoadLanguageCfg();
    EXPECT_TRUE(Logged("Failed to load /tmp/cfginfo.txt, 5.\n"));
    EXPECT_EQ(Journal(), std::vector<std::string>{"loadtools /tmp/cfginfo.txt CfgInfo => 5"});
    // The function returns no status, so the log is where the failure shows; the temporary file is
    // deleted all the same.
    EXPECT_FALSE(Exists(UPDATE_CFGINFO_FILE));
}

TEST_F(LanguageCfg, CfgInfoThatCannotBeCreated)
{
    PutDevcap(Settings("3,0,0,0", "1"));
    // Opening a directory for writing fails even for root, so the text cannot be written and
    // loadtools must not run.
    ASSERT_EQ(Sh("mkdir -p /tmp/cfginfo.txt"), 0);
    UPDATE_LoadLanguageCfg();
    EXPECT_TRUE(Logged("Failed to open /tmp/cfginfo.txt.\n"));
    EXPECT_EQ(Journal(), std::vector<std::string>{});
    Sh("rmdir /tmp/cfginfo.txt");
}

TEST_F(LanguageCfg, CfgInfoCutShortByAFullTmpIsNotLoaded)
{
    PutDevcap(Settings("3,0,0,0", "1"));
    // A small, full /tmp of its own for this case (the log is kept open below it).
    ASSERT_EQ(Sh("mount -t tmpfs -o size=4k tmpfs /tmp && dd if=/dev/zero of=/tmp/fill bs=1k count=64 2>/dev/null;"
                 " [ -f /tmp/fill ]"),
              0);
    UPDATE_LoadLanguageCfg();
    // Has to be looked up before the unmount, after which everything in the small /tmp is gone and
    // the check would pass whatever happened.
    bool bLeft = Exists(UPDATE_CFGINFO_FILE);
    // Done before the checks, so the original /tmp with the log file is visible again for them and
    // for later tests.
    ASSERT_EQ(Sh("umount /tmp"), 0);
    EXPECT_TRUE(Logged("Failed to write /tmp/cfginfo.txt.\n")) << Log();
    // A file cut short must not reach loadtools, which would store the incomplete text as the
    // configuration.
    EXPECT_EQ(Journal(), std::vector<std::string>{});
    EXPECT_FALSE(bLeft);
}
}
