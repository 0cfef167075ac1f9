#include "base/text_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

TEST(CopyText, CutsToFieldAndTerminates)
{
    char sz[8];
    EXPECT_EQ(UPDATE_CopyText(sz, "abc"), 3u);
    EXPECT_STREQ(sz, "abc");
    EXPECT_EQ(UPDATE_CopyText(sz, "0123456789"), 7u);
    EXPECT_STREQ(sz, "0123456");
    EXPECT_EQ(UPDATE_AppendText(sz, "zz"), 7u);
    EXPECT_STREQ(sz, "0123456");
    UPDATE_CopyText(sz, "ab");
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
