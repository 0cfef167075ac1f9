// SPDX-License-Identifier: Apache-2.0
#include "base/text_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Checks the text helpers against fixed expected results: bounded copy and append into a char
// array, quoting proved by a real shell, splitting at a separator, and number parsing. The last
// two walk tables of cases and print the input text when one fails. The quoting test needs a
// working shell, as it runs printf through popen.
TEST(CopyText, CutsToFieldAndTerminates)
{
    char sz[8];
    EXPECT_EQ(UPDATE_CopyText(sz, "abc"), 3u);
    EXPECT_STREQ(sz, "abc");
    // The result is the length stored, not the source's: of ten digits, seven fit in the eight
    // bytes beside the terminator.
    EXPECT_EQ(UPDATE_CopyText(sz, "0123456789"), 7u);
    EXPECT_STREQ(sz, "0123456");
    EXPECT_EQ(UPDATE_AppendText(sz, "zz"), 7u);
    EXPECT_STREQ(sz, "0123456");
    UPDATE_CopyText(sz, "ab");
    // Append returns the total length: 2 already there plus 5 of the 8 new letters.
    EXPECT_EQ(UPDATE_AppendText(sz, "cdefghij"), 7u);
    EXPECT_STREQ(sz, "abcdefg");
}

// The quoted word must come back from a real shell exactly as it went in.
TEST(ShellQuote, SurvivesTheShell)
{
    const char *apszValues[] = {"plain", "se cret;\"x", "it's", "$(touch /tmp/never)", "`id`", "a\\b", "''", ""};
    for (const char *pszValue : apszValues) {
        std::string strCmd = "printf %s " + FUNC_ShellQuote(pszValue);
        FILE *pst = popen(strCmd.c_str(), "r");
        ASSERT_NE(pst, nullptr);
        char szBuf[256] = {};
        size_t n = fread(szBuf, 1, sizeof(szBuf) - 1, pst);
        pclose(pst);
        EXPECT_EQ(std::string(szBuf, n), pszValue) << strCmd;
    }
}

// Text from a package written into the log or the update record cannot start a line of
// its own: every control character, and only those, is written as \xNN.
TEST(ShownText, ControlCharactersEscaped)
{
    const struct {
        std::string strIn;
        std::string strOut;
    } astCases[] = {
        {"R7 build 41", "R7 build 41"},
        {"R7\nPrevious Verion: forged", "R7\\x0aPrevious Verion: forged"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\r\t\x1b[2J\x7f", "\\x0d\\x09\\x1b[2J\\x7f"},
        {"\x1f \x80\xff~\\x41", "\\x1f \x80\xff~\\x41"},
        {"", ""},
    };
    for (const auto &stCase : astCases) {
        EXPECT_EQ(UPDATE_ShownText(stCase.strIn), stCase.strOut) << stCase.strIn;
    }
}

TEST(TextFields, EveryFieldInOrder)
{
    const struct {
        const char *pszText;
        std::vector<std::string> fields;
    } astCases[] = {
        {"R7$rc1$B1234P05$123", {"R7", "rc1", "B1234P05", "123"}},
        {"a$$b$", {"a", "", "b", ""}},
        {"", {""}},
        {"plain", {"plain"}},
    };
    for (const auto &stCase : astCases) {
        std::vector<std::string> got;
        UPDATE_TextFields stFields(stCase.pszText, '$');
        // Empty fields count, so "a$$b$" gives four and an empty text gives one.
        for (std::string_view sv; stFields.Next(&sv);) {
            got.emplace_back(sv);
        }
        EXPECT_EQ(got, stCase.fields) << stCase.pszText;
    }
}

// The readings the callers do not show themselves: the decimal and hexadecimal bases,
// and a sign that no digit follows at once.
TEST(ParseU32, BasesAndSigns)
{
    // Parsing stops at the first character outside the base ("0x10" in base 10 is 0), a negative
    // value wraps, and one too large gives 0xffffffff.
    const struct {
        const char *pszText;
        int lBase;
        uint32_t ulValue;
    } astCases[] = {
        {"0x10", 10, 0},   {"010", 10, 10},    {"0x1F", 16, 31},         {"1f", 16, 31},
        {"0xg", 0, 0},     {"- 5", 0, 0},      {"- 5", 10, 0},           {"\t-2", 10, 0xfffffffeu},
        {"4294967296", 10, 0xffffffffu},       {"-4294967296", 10, 0xffffffffu},
    };
    for (const auto &stCase : astCases) {
        EXPECT_EQ(UPDATE_ParseU32(stCase.pszText, stCase.lBase), stCase.ulValue)
            << "[" << stCase.pszText << "] base " << stCase.lBase;
    }
}
