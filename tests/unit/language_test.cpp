// SPDX-License-Identifier: Apache-2.0
#include "custom/update_language.h"

#include "base/update_log.h"
#include "custom/xml_reader.h"
#include "pkg_test_util.h"
#include "support/log_capture.h"
#include "test_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace {
// Tests the language settings from the bottom up: the code table, the parser for comma-separated
// bitmap words, the bit lookup, the generated config text, and then the reader that combines them
// on an XML capability file. A language number n is bit n % 32 of word n / 32, over four words.
// The file tests share a fixture that writes a document, reads it with the log and stdout
// captured, and returns both texts with the out-parameters. Those start at marker values, so a
// refused file can be shown to have left them alone.
constexpr uint32_t kUntouched = 0xdeadbeef;
// 170, which no successful case returns as its language, so finding it afterwards means the byte
// was not written.
constexpr uint8_t kUntouchedLanguage = 0xaa;

TEST(LanguageTable, HoldsTheThirtyOneCodesAtTheirNumbers)
{
    // Numbers 0 to 31 without 29 give the 31 codes. The gap matters elsewhere: language 29 can be
    // set in a bitmap and still have no code.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {0, "ZH"},  {1, "EN"},  {2, "ZH_TW"}, {3, "JA"},   {4, "KO"},  {5, "FR"},  {6, "ES"},  {7, "RU"},
        {8, "DE"},  {9, "FA"},  {10, "PL"},   {11, "ID"},  {12, "TH"}, {13, "PT"}, {14, "AR"}, {15, "IW"},
        {16, "IT"}, {17, "EL"}, {18, "CS"},   {19, "TR"},  {20, "DA"}, {21, "NO"}, {22, "RO"}, {23, "DU"},
        {24, "SK"}, {25, "HU"}, {26, "BUL"},  {27, "CRO"}, {28, "LV"}, {30, "SER"}, {31, "VN"}};
    for (const auto &entry : expected) {
        const char *pszCode = UPDATE_GetLanguageCode(entry.first);
        // Fatal, because the comparison below would read through a null pointer.
        ASSERT_NE(pszCode, nullptr) << entry.first;
        EXPECT_EQ(pszCode, entry.second) << entry.first;
    }
    // The gap at 29, the first number after the codes, slots inside the table without a code (64,
    // 127), and numbers past its 128 slots. 0xffffffff also shows that a large number is not cut
    // down to a valid index.
    for (uint32_t ulNone : {29u, 32u, 64u, 127u, 128u, 255u, 0xffffffffu}) {
        EXPECT_EQ(UPDATE_GetLanguageCode(ulNone), nullptr) << ulNone;
    }

    // 128 slots of a 32-bit number and a 20-byte NUL-padded code; 31 of them filled.
    EXPECT_EQ(sizeof(LANGUAGE_INFO_S), 24u);
    EXPECT_EQ(sizeof(g_astLanguageInfo) / sizeof(g_astLanguageInfo[0]), 128u);
    size_t ulFilled = 0;
    for (const LANGUAGE_INFO_S &stSlot : g_astLanguageInfo) {
        // The length is bounded by the field, and the assertion after it demands at least one NUL,
        // so a code fills at most 19 of the 20 bytes.
        size_t ulLen = strnlen(stSlot.szCode, sizeof(stSlot.szCode));
        ASSERT_LT(ulLen, sizeof(stSlot.szCode));
        for (size_t i = ulLen; i < sizeof(stSlot.szCode); ++i) {
            ASSERT_EQ(stSlot.szCode[i], '\0');
        }
        if (ulLen != 0) {
            ++ulFilled;
        } else {
            // An empty code marks an unused slot, not the number 0, which also belongs to ZH.
            EXPECT_EQ(stSlot.ulLanguage, 0u);
        }
    }
    EXPECT_EQ(ulFilled, 31u);
}

TEST(LanguageList, ParsesUpToTheGivenNumberOfWords)
{
    struct Case {
        const char *pszText;
        std::vector<uint32_t> expected;
    };
    // Values past 32 bits are clamped, not truncated: 4294967296 would otherwise come out as 0.
    // For "-4294967295" the negation is taken modulo 2^32, and 4294967296 - 4294967295 leaves 1.
    const Case cases[] = {
        {"3,0,0,0", {3, 0, 0, 0}},
        {"4294967295", {4294967295u, 0, 0, 0}},
        {"1,2,3,4,5,6", {1, 2, 3, 4}},
        {"", {0, 0, 0, 0}},
        {"7,8", {7, 8, 0, 0}},
        {" 9, +10", {9, 10, 0, 0}},                 // blanks and a plus sign, as strtoul takes them
        {"4294967296,99999999999999999999", {4294967295u, 4294967295u, 0, 0}},  // saturates
        {"-1,-4294967295", {4294967295u, 1, 0, 0}},  // negated modulo 2^32, as on the board
        {"x,5,12abc", {0, 5, 12, 0}},               // no digits: 0; digits end at the first other byte
        {"3,,5", {3, 0, 5, 0}},                     // an empty piece keeps its place
    };
    for (const Case &c : cases) {
        // The zeros expected for words without a piece come from this fill; the parser does not
        // write them, as the marker check after the loop shows.
        std::vector<uint32_t> words(4, 0);
        UPDATE_ParseLanguageList(c.pszText, 4, words.data());
        EXPECT_EQ(words, c.expected) << '"' << c.pszText << '"';
    }

    // Words without a piece, and words past the count, are left alone.
    std::vector<uint32_t> words(4, kUntouched);
    // Three pieces with a count of 2: the third is dropped, although the vector has room for it.
    UPDATE_ParseLanguageList("1,2,3", 2, words.data());
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 2, kUntouched, kUntouched}));
    // A null text is accepted and changes nothing, so the words still hold the result of the call
    // before.
    UPDATE_ParseLanguageList(nullptr, 4, words.data());
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 2, kUntouched, kUntouched}));
}

TEST(LanguageList, EmptyAndSupported)
{
    const uint32_t aulNone[4] = {0, 0, 0, 0};
    const uint32_t aulLow[4] = {3, 0, 0, 0};
    // Bit 31 of word 0, bit 0 of word 1 and bit 31 of word 3 stand for languages 31, 32 and 127,
    // the edges where a wrong word index or shift would show.
    const uint32_t aulEdges[4] = {0x80000000u, 1, 0, 0x80000000u};
    const uint32_t aulAll[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
    EXPECT_EQ(UPDATE_IsLanguageListEmpty(aulNone, 4), 1);
    EXPECT_EQ(UPDATE_IsLanguageListEmpty(aulEdges, 4), 0);
    // Looks at word 2 alone, which is zero. The answer would be wrong if the count were ignored,
    // since word 3 behind it is set.
    EXPECT_EQ(UPDATE_IsLanguageListEmpty(aulEdges + 2, 1), 1);

    struct Case {
        const uint32_t *pulWords;
        uint8_t ucLanguage;
        int lExpected;
    };
    // Language 33 is bit 1 of word 1, which is clear in aulEdges, where 32 is bit 0 and set. 128
    // and 255 lie past the four words and must give 0 even when all bits are set, instead of
    // reading beyond the array.
    const Case cases[] = {
        {aulLow, 0, 1},     {aulLow, 1, 1},     {aulLow, 2, 0},       {aulNone, 0, 0},
        {aulEdges, 31, 1},  {aulEdges, 32, 1},  {aulEdges, 33, 0},    {aulEdges, 127, 1},
        {aulEdges, 63, 0},  {aulAll, 128, 0},   {aulAll, 255, 0},     {aulAll, 100, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDATE_IsLanguageSupported(c.pulWords, c.ucLanguage), c.lExpected) << int(c.ucLanguage);
    }
}

TEST(CfgInfo, LinesWithCarriageReturnsAndTheirConditions)
{
    struct Case {
        uint8_t ucCurrent;
        uint32_t aulWords[4];
        const char *pszExpected;
    };
    // The words are printed in lower-case hexadecimal without leading zeros, although the
    // capability file gives them in decimal: 4294967295 there is ffffffff here, and 1 << 29 is
    // 20000000.
    const Case cases[] = {
        {1, {3, 0, 0, 0}, "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n"},
        {31, {0xffffffffu, 0, 0, 0}, "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:VN\r\nSUPPORT_LANGUAGE:ffffffff,0,0,0\r\n$$\r\n"},
        {0, {1, 0xabcdef, 0x10, 0x7fffffff}, "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:ZH\r\nSUPPORT_LANGUAGE:1,abcdef,10,7fffffff\r\n$$\r\n"},
        // Supported but without a slot: no DEFAULT_LANGUAGE line, the rest as usual.
        {29, {1u << 29, 0, 0, 0}, "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:20000000,0,0,0\r\n$$\r\n"},
        {127, {0, 0, 0, 0x80000000u}, "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:0,0,0,80000000\r\n$$\r\n"},
        // No current language and an empty bitmap: only the frame.
        {255, {0, 0, 0, 0}, "@@\r\nE_CONFIG_VER:1.00\r\n$$\r\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDATE_CfgInfoText(c.ucCurrent, c.aulWords), c.pszExpected) << int(c.ucCurrent);
    }
}

// Reading capability files: a file per case in a private directory, the log on a
// temporary file and stdout captured (every message is logged and echoed).
class CapabilityFile : public ::testing::Test {
protected:
    static void SilentMxml(const char *) {}
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        XML_SetErrorSink(SilentMxml);
    }
    void TearDown() override
    {
        XML_SetErrorSink(nullptr);
    }

    struct Result {
        int lRet;
        uint32_t aulWords[4];
        uint8_t ucCurrent;
        std::string strLog;
        std::string strStdout;
    };

    Result Read(const std::string &strPath)
    {
        Result stResult = {0, {kUntouched, kUntouched, kUntouched, kUntouched}, kUntouchedLanguage, "", ""};
        const LOG_CAPTURE_S stRun = CaptureLog([&] {
            stResult.lRet = UPDATE_GetXmlLanguageFrom(strPath.c_str(), stResult.aulWords, &stResult.ucCurrent);
        });
        stResult.strStdout = stRun.strOut;
        stResult.strLog = LogMessages(stRun.strLog);
        return stResult;
    }

    // Each call overwrites the same devcap.xml, so a test that checks a message with the path in
    // it can build that path beforehand.
    Result ReadText(const std::string &strText)
    {
        std::string strPath = m_dir / "devcap.xml";
        EXPECT_TRUE(WriteFile(strPath, strText));
        return Read(strPath);
    }

    TempDir m_dir;
};

std::string Devcap(const std::string &strInner)
{
    // The Video element comes first, so the settings are not the first child of the root. Another
    // test also uses "<Video" as the place to insert text.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DevCap>\n  <Video Channels=\"16\"/>\n" + strInner +
           "</DevCap>\n";
}

TEST_F(CapabilityFile, GoodAndRefusedSettings)
{
    struct Case {
        const char *pszName;
        std::string strText;
        int lRet;
        uint32_t aulWords[4];
        uint8_t ucCurrent;
        const char *pszLog;
    };
    // The settings that should win sit deeper but come earlier in the document. A search level by
    // level would take the later 0,0,0,0 and language 5 instead, and the file would be refused.
    const std::string strNested =
        "  <Custom><Sub><ACustomCfg SupportLanguage=\"3,0,0,0\" Other=\"x\"/></Sub></Custom>\n"
        "  <ACustomCfg SupportLanguage=\"0,0,0,0\"/>\n  <Ui><CurLanguage>1</CurLanguage></Ui>\n"
        "  <CurLanguage>5</CurLanguage>\n";
    // Success needs the current language's bit in the bitmap. The language text is cut to one
    // byte, so 257 becomes 1, and bit 1 is set in the word 2. A missing or empty CurLanguage
    // counts as 255, which no bitmap holds. When that meets an all-zero bitmap, the message says
    // that both are missing; a language with an empty bitmap gets the ordinary "not in support"
    // message. 536870912 is 1 << 29, so a language without a code still reads successfully.
    const Case cases[] = {
        {"words 3,0,0,0 and language 1",
         Devcap("  <ACustomCfg SupportLanguage=\"3,0,0,0\"/>\n  <CurLanguage>1</CurLanguage>\n"), 0, {3, 0, 0, 0}, 1,
         ""},
        {"word 0 all ones and language 31",
         Devcap("  <ACustomCfg SupportLanguage=\"4294967295,0,0,0\"/>\n  <CurLanguage>31</CurLanguage>\n"), 0,
         {0xffffffffu, 0, 0, 0}, 31, ""},
        {"first elements in document order count", Devcap(strNested), 0, {3, 0, 0, 0}, 1, ""},
        {"text 257 is language 1",
         Devcap("  <ACustomCfg SupportLanguage=\"2\"/>\n  <CurLanguage>257</CurLanguage>\n"), 0, {2, 0, 0, 0}, 1,
         ""},
        {"six numbers, four used",
         Devcap("  <ACustomCfg SupportLanguage=\"1,2,3,4,5,6\"/>\n  <CurLanguage>0</CurLanguage>\n"), 0,
         {1, 2, 3, 4}, 0, ""},
        {"language without a slot",
         Devcap("  <ACustomCfg SupportLanguage=\"536870912,0,256,0\"/>\n  <CurLanguage>29</CurLanguage>\n"), 0,
         {536870912u, 0, 256, 0}, 29, ""},
        {"blanks around the language", Devcap("  <ACustomCfg SupportLanguage=\"2\"/>\n  <CurLanguage>\n 1 \n</CurLanguage>\n"), 0,
         {2, 0, 0, 0}, 1, ""},
        {"language 5, empty attribute",
         Devcap("  <ACustomCfg SupportLanguage=\"\"/>\n  <CurLanguage>5</CurLanguage>\n"), -1, {}, 0,
         "Default language(5) is not in support language(0/0/0/0).\n"},
        {"language 5, no attribute", Devcap("  <ACustomCfg/>\n  <CurLanguage>5</CurLanguage>\n"), -1, {}, 0,
         "Default language(5) is not in support language(0/0/0/0).\n"},
        {"language not in the bitmap",
         Devcap("  <ACustomCfg SupportLanguage=\"3,0,0,1\"/>\n  <CurLanguage>2</CurLanguage>\n"), -1, {}, 0,
         "Default language(2) is not in support language(3/0/0/1).\n"},
        {"no ACustomCfg", Devcap("  <CurLanguage>1</CurLanguage>\n"), -1, {}, 0,
         "A custom node is NULL.\nDefault language(1) is not in support language(0/0/0/0).\n"},
        {"no CurLanguage", Devcap("  <ACustomCfg SupportLanguage=\"3,0,0,0\"/>\n"), -1, {}, 0,
         "Current language node is NULL.\nDefault language(255) is not in support language(3/0/0/0).\n"},
        {"empty CurLanguage", Devcap("  <ACustomCfg SupportLanguage=\"3\"/>\n  <CurLanguage></CurLanguage>\n"), -1,
         {}, 0, "Default language(255) is not in support language(3/0/0/0).\n"},
        {"both missing", Devcap(""), -1, {}, 0,
         "A custom node is NULL.\nCurrent language node is NULL.\nDefault and support language are inexistence.\n"},
        {"the outermost element is ACustomCfg",
         "<ACustomCfg SupportLanguage=\"3,0,0,0\"><CurLanguage>1</CurLanguage></ACustomCfg>\n", 0, {3, 0, 0, 0}, 1,
         ""},
        {"the outermost element after the declaration",
         "<?xml version=\"1.0\"?>\n<ACustomCfg SupportLanguage=\"2\"/>\n", -1, {}, 0,
         "Current language node is NULL.\nDefault language(255) is not in support language(2/0/0/0).\n"},
        {"does not parse", "<DevCap><ACustomCfg SupportLanguage=\"3\"></DevCap>", -1, {}, 0, "XmlNode is NULL.\n"},
        // The loader fails inside the attributes of the outermost element (the element
        // must still be freed: the sanitizer build checks for leaks).
        {"bad entity in an outermost attribute", "<DevCap a=\"&bogus;\"><CurLanguage>1</CurLanguage></DevCap>", -1,
         {}, 0, "XmlNode is NULL.\n"},
        {"control character in an outermost attribute",
         std::string("<DevCap a=\"&#x4\x01\"><ACustomCfg SupportLanguage=\"2\"/></DevCap>"), -1, {}, 0,
         "XmlNode is NULL.\n"},
        {"empty file", "", -1, {}, 0, "XmlNode is NULL.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        Result r = ReadText(c.strText);
        EXPECT_EQ(r.lRet, c.lRet);
        // One expected text serves both checks: the log after its line prefixes are removed, and
        // stdout, where the messages appear without them.
        EXPECT_EQ(r.strLog, c.pszLog);
        EXPECT_EQ(r.strStdout, c.pszLog);
        if (c.lRet == 0) {
            // Copied into vectors because comparing the arrays directly would compare their
            // addresses.
            EXPECT_EQ(std::vector<uint32_t>(r.aulWords, r.aulWords + 4), std::vector<uint32_t>(c.aulWords, c.aulWords + 4));
            EXPECT_EQ(r.ucCurrent, c.ucCurrent);
        } else {
            // Out-parameters are written only on success.
            EXPECT_EQ(std::vector<uint32_t>(r.aulWords, r.aulWords + 4), std::vector<uint32_t>(4, kUntouched));
            EXPECT_EQ(r.ucCurrent, kUntouchedLanguage);
        }
    }
}

// A file of the bound's size is read; one byte more and it is skipped with a message,
// whatever it holds.
TEST_F(CapabilityFile, LargerThanTheBoundIsNotRead)
{
    const std::string strGood =
        Devcap("  <ACustomCfg SupportLanguage=\"3,0,0,0\"/>\n  <CurLanguage>1</CurLanguage>\n");
    std::string strPath = m_dir / "devcap.xml";
    // The last size, 16 MiB over the bound, shows that a file far too large ends with the same
    // message as one a single byte over.
    for (size_t ulExtra : {0, 1, 1 << 24}) {
        SCOPED_TRACE(ulExtra);
        // Newlines after the closing tag keep the document well-formed, so the size alone decides
        // between success and refusal.
        std::string strText = strGood + std::string(UPDATE_DEVCAP_MAX_SIZE - strGood.size() + ulExtra, '\n');
        Result r = ReadText(strText);
        if (ulExtra == 0) {
            EXPECT_EQ(r.lRet, 0);
            EXPECT_EQ(r.ucCurrent, 1);
            EXPECT_EQ(r.strLog, "");
        } else {
            EXPECT_EQ(r.lRet, -1);
            EXPECT_EQ(r.strLog, strPath + " is larger than 1048576 bytes: not read\n");
            EXPECT_EQ(r.strStdout, r.strLog);
            EXPECT_EQ(r.ucCurrent, kUntouchedLanguage);
        }
    }
}

TEST_F(CapabilityFile, MissingAndUnreadable)
{
    std::string strMissing = m_dir / "none.xml";
    Result r = Read(strMissing);
    EXPECT_EQ(r.lRet, -1);
    EXPECT_EQ(r.strLog, strMissing + " inexistence\n");
    EXPECT_EQ(r.ucCurrent, kUntouchedLanguage);

    // A socket exists but cannot be opened, whoever runs the test.
    std::string strSocket = m_dir / "socket.xml";
    // A file without read permission would not do here, because root can open it anyway; open() on
    // a socket's path fails for root too.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un stAddr = {};
    stAddr.sun_family = AF_UNIX;
    // Strictly smaller, so that the zeroed address still ends the copied path with a NUL.
    ASSERT_LT(strSocket.size(), sizeof(stAddr.sun_path));
    memcpy(stAddr.sun_path, strSocket.c_str(), strSocket.size());
    // bind() creates the entry in the file system, which gives the reader a path that exists.
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)), 0);
    r = Read(strSocket);
    close(fd);
    EXPECT_EQ(r.lRet, -1);
    EXPECT_EQ(r.strLog, "Failed to open file(" + strSocket + ")\n");
    EXPECT_EQ(r.ucCurrent, kUntouchedLanguage);
}

// Files no device should hold end as one of the failures above (or as a plain result),
// never as a crash; the sanitizer build runs these too.
TEST_F(CapabilityFile, HostileFilesEndAsFailures)
{
    const std::string strGood =
        Devcap("  <ACustomCfg SupportLanguage=\"3,0,0,0\"/>\n  <CurLanguage>1</CurLanguage>\n");

    // Cut at every length: only the whole document reads (the parser also takes the last
    // close tag without its '>' at the end of the file); every shorter one is refused
    // without touching the out-parameters.
    size_t ulClose = strGood.rfind("</DevCap>") + strlen("</DevCap");
    // strGood ends in ">" and a newline, so just two of the cut lengths reach ulClose: without the
    // newline, and without both. The full length is left out because other tests read the whole
    // document.
    for (size_t ulLen = 0; ulLen < strGood.size(); ++ulLen) {
        Result r = ReadText(strGood.substr(0, ulLen));
        if (ulLen >= ulClose) {
            EXPECT_EQ(r.lRet, 0) << ulLen;
        } else {
            // Fatal here, so that one wrong length stops the loop instead of failing again for
            // each length after it.
            ASSERT_EQ(r.lRet, -1) << ulLen;
            ASSERT_EQ(r.ucCurrent, kUntouchedLanguage) << ulLen;
        }
    }

    // Deeply nested, the settings at the bottom.
    const size_t ulDepth = 100000;
    std::string strDeep = "<?xml version=\"1.0\"?>";
    // Each level costs 7 bytes for its two tags, so 100000 levels come to about 700000 bytes and
    // stay under the size bound. The depth is what is tested: code that recurses once per level
    // could run out of stack while parsing, searching or freeing the tree.
    for (size_t i = 0; i < ulDepth; ++i) {
        strDeep += "<a>";
    }
    strDeep += "<ACustomCfg SupportLanguage=\"2\"/><CurLanguage>1</CurLanguage>";
    for (size_t i = 0; i < ulDepth; ++i) {
        strDeep += "</a>";
    }
    Result r = ReadText(strDeep);
    EXPECT_EQ(r.lRet, 0);
    EXPECT_EQ(r.ucCurrent, 1);
    // The same, never closed.
    r = ReadText(strDeep.substr(0, strDeep.find("<ACustomCfg")));
    // Cut before the settings, the text is 100000 open tags and nothing else, so the partly built
    // tree has to be released on the failure path.
    EXPECT_EQ(r.lRet, -1);
    EXPECT_EQ(r.strLog, "XmlNode is NULL.\n");

    // Large, inside the size bound: many elements, a long attribute and a long language
    // text.
    std::string strHuge = "<?xml version=\"1.0\"?><DevCap>";
    for (size_t i = 0; i < 10000; ++i) {
        strHuge += "<Channel Id=\"" + std::to_string(i) + "\">text</Channel>";
    }
    // The nines saturate word 0, the commas after them give empty pieces that leave words 1 to 3
    // at zero, and the pieces past the fourth are ignored. The sevens saturate to 4294967295 as
    // well, whose low byte is 255.
    strHuge += "<ACustomCfg SupportLanguage=\"" + std::string(100000, '9') + "," + std::string(100000, ',') +
               "\"/><CurLanguage>" + std::string(100000, '7') + "</CurLanguage></DevCap>";
    // Makes sure the refusal below comes from the language check and not from the size bound.
    ASSERT_LE(strHuge.size(), UPDATE_DEVCAP_MAX_SIZE);
    r = ReadText(strHuge);
    // 4294967295 in word 0, and the saturated language 255 is not below 128.
    EXPECT_EQ(r.lRet, -1);
    EXPECT_EQ(r.strLog, "Default language(255) is not in support language(4294967295/0/0/0).\n");

    // Non-ASCII bytes: invalid UTF-8 does not parse; valid UTF-8 elsewhere does no harm.
    std::string strBadUtf8 = strGood;
    // 0xff and 0xfe do not occur in valid UTF-8. The bytes sit in an element the settings do not
    // use, so it is the parse that fails.
    strBadUtf8.insert(strGood.find("<Video"), "<Name>\xff\xfe\x80\xc3</Name>");
    r = ReadText(strBadUtf8);
    EXPECT_EQ(r.lRet, -1);
    EXPECT_EQ(r.strLog, "XmlNode is NULL.\n");
    std::string strUtf8 = strGood;
    strUtf8.insert(strGood.find("<Video"), "<Name lang=\"\xe4\xb8\xad\xe6\x96\x87\">\xd0\x9c\xd0\xb8\xd1\x80</Name>");
    r = ReadText(strUtf8);
    EXPECT_EQ(r.lRet, 0);
    EXPECT_EQ(r.ucCurrent, 1);
    // A language number in full-width digits is no number: 0, which is supported here.
    r = ReadText(Devcap("<ACustomCfg SupportLanguage=\"1\xef\xbc\x91\"/><CurLanguage>\xef\xbc\x91</CurLanguage>"));
    // The attribute begins with an ASCII 1, and number parsing stops at the full-width digit, so
    // word 0 is 1. Its bit 0 covers language 0, the value of a text without digits.
    EXPECT_EQ(r.lRet, 0);
    EXPECT_EQ(r.aulWords[0], 1u);
    EXPECT_EQ(r.ucCurrent, 0);

    // Bytes at random, with and without a start that looks like XML.
    for (uint32_t ulSeed = 1; ulSeed <= 20; ++ulSeed) {
        // The seed sets both content and length, from 4096 to 81920 bytes, so a failure can be
        // repeated from the seed in its message and the size bound plays no part.
        Bytes noise = Pattern(4096 * ulSeed, ulSeed);
        std::string strNoise(noise.begin(), noise.end());
        ASSERT_EQ(ReadText(strNoise).lRet, -1) << ulSeed;
        // The valid start takes the parser past the declaration and the root tag, so the noise is
        // read as element content instead of being refused at the first byte.
        ASSERT_EQ(ReadText("<?xml version=\"1.0\"?><DevCap>" + strNoise).lRet, -1) << ulSeed;
    }
}
}
