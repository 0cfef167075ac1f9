// SPDX-License-Identifier: Apache-2.0
#include "base/text_util.h"
#include "base/update_log.h"
#include "package/ver_cmp.h"
#include "pkg_test_util.h"
#include "support/log_capture.h"
#include "test_capture.h"

#include <gtest/gtest.h>

namespace {

// One version string with the result expected from VER_Parse. Rejected strings carry nullptr for
// both texts, which is allowed because the loop reads them only when lRet is 0.
struct ParseCase {
    const char *pszVersion;
    int lRet;
    // Five digits: the first two of the version, then the first three after C, or "000" without a
    // C section. B1234P05L06C78901 gives 12 and 789.
    const char *pszType;
    // Nine digits: a stage digit, the third and fourth version digits, then two each for P, L and
    // the end of C, with "00" for a missing section. B1234P05L06C78901 gives 4, 34, 05, 06, 01.
    const char *pszValue;
    // In these rows it is 1 only when a C section is present without an L section.
    int bCFlag;
};

TEST(VerParse, GrammarTable)
{
    const ParseCase astCases[] = {
        {"B1234P05L06C78901", 0, "12789", "434050601", 0},
        {"B1234P05C78901", 0, "12789", "434050001", 1},
        {"D1234", 0, "12000", "034000000", 0},
        {"A1234C56701", 0, "12567", "134000001", 1},
        {"T1234P05L06", 0, "12000", "234050600", 0},
        {"C9876L11", 0, "98000", "376001100", 0},
        {"R1234L11C22233", 0, "12222", "434001133", 0},
        {"E1234P01", 0, "12000", "534010000", 0},
        {"F1234", 0, "12000", "534000000", 0},
        {"B1234C56701trailing", 0, "12567", "434000001", 1},  // the rest after C is ignored
        {"X1234", -1, nullptr, nullptr, 0},                    // stage letter outside the list
        {"b1234", -1, nullptr, nullptr, 0},
        {"B1234Q01", -1, nullptr, nullptr, 0},  // other letter at position 5
        {"B1234P05X", -1, nullptr, nullptr, 0},
        {"B1234P05P06", -1, nullptr, nullptr, 0},
        {"B1234L05P06", -1, nullptr, nullptr, 0},  // P after L
        {"B1234L05L06", -1, nullptr, nullptr, 0},
        {"", -1, nullptr, nullptr, 0},
    };
    for (const ParseCase &stCase : astCases) {
        // Five digits and the terminator; szValue likewise holds nine and its terminator.
        char szType[6];
        char szValue[10];
        // Preset to a value no row expects, so a flag left unwritten by a successful parse fails
        // the check.
        int bC = -1;
        EXPECT_EQ(VER_Parse(stCase.pszVersion, szType, szValue, &bC), stCase.lRet) << stCase.pszVersion;
        // After a rejected parse the buffers may still be uninitialised, so they are not read.
        if (stCase.lRet == 0) {
            EXPECT_STREQ(szType, stCase.pszType) << stCase.pszVersion;
            EXPECT_STREQ(szValue, stCase.pszValue) << stCase.pszVersion;
            EXPECT_EQ(bC, stCase.bCFlag) << stCase.pszVersion;
        }
    }
}

struct CompareCase {
    const char *pszImage;
    const char *pszBoard;
    // 1 means the image is accepted over the board and -1 that it is not, which covers a type
    // mismatch as well as a lower value. 0 stands for equal versions and also for text that cannot
    // be parsed.
    int lRet;
};

TEST(VerCompare, DecisionTable)
{
    // Argument order matters. The short widths 2 and 7 apply when the image has C flag 0 and the
    // board 1; the opposite pairing uses 5 and 9. B5634 against B1234 yields -1 although both
    // Values are 434000000, because Types 56000 and 12000 differ. The rows with "garbage" show
    // that the trailing T is tested before parsing, since a parse failure would give 0.
    const CompareCase astCases[] = {
        {"B1234P05", "B1234P04", 1},
        {"B1234P04", "B1234P05", -1},
        {"B1234", "B1234P01", -1},  // a missing P section counts as "00"
        {"B1234P05", "B1234P05", 0},
        {"D1234", "A1234", -1},  // the stage digit dominates
        {"B1234", "T1234P99", 1},
        {"E1234", "B1299", 1},
        {"F1234", "E1234", 0},  // E and F rank alike
        {"R1234", "B1234", 0},
        {"B1244", "B1234P99", 1},
        {"B1234P01", "B1234C56701", 1},   // widths 2 and 7: 4340100 against 4340000
        {"B1234C56701", "B1234", -1},     // widths 5 and 9: Types 12567 and 12000 differ
        {"B1234C56702", "B1234C56701", 1},
        {"B1234C56701", "B1234C56801", -1},
        {"B1234P01C56701", "B1234L01C56701", 1},  // C flags 1 and 0: full widths
        {"B5634", "B1234", -1},                   // other type
        {"B12345T", "garbage", 1},                // a test build is always accepted
        {"garbage", "B1234T", 1},
        {"X1234", "B1234", 0},
        {"B1234", "B1234Q01", 0},
        {"", "B1234", 0},
    };
    for (const CompareCase &stCase : astCases) {
        EXPECT_EQ(VER_Compare(stCase.pszImage, stCase.pszBoard), stCase.lRet)
            << stCase.pszImage << " against " << stCase.pszBoard;
    }
    // A null pointer gives -1 on either side, unlike unparsable text, which gives 0.
    EXPECT_EQ(VER_Compare(nullptr, "B1234"), -1);
    EXPECT_EQ(VER_Compare("B1234", nullptr), -1);
}

TEST(VerCompare, Messages)
{
    const struct {
        const char *pszImage;
        const char *pszBoard;
        const char *pszLine;
    } astCases[] = {
        {"X1234", "B1234", "[ver_cmp %d]Invalid img version X1234\n"},
        {"B1234", "B1234Q01", "[ver_cmp %d]Invalid board version B1234Q01\n"},
        {"B1234P01", "B1234C56701",
         "[ver_cmp %d]Image version B1234P01 (Type 12000, Value 434010000, C 0), Board version B1234C56701 (Type "
         "12567, Value 434000001, C 1)\n"},
    };
    for (const auto &stCase : astCases) {
        const LOG_CAPTURE_S stRun = CaptureLog([&] { VER_Compare(stCase.pszImage, stCase.pszBoard); });
        std::string strOut = stRun.strOut;
        std::string strLog = stRun.strLog;
        // The line number varies with the source; the rest is fixed.
        std::string strPattern = stCase.pszLine;
        std::string strHead = strPattern.substr(0, strPattern.find("%d"));
        std::string strTail = strPattern.substr(strPattern.find("%d") + 2);
        size_t ulPos = strLog.find(strHead);
        ASSERT_NE(ulPos, std::string::npos) << strLog;
        EXPECT_NE(strLog.find(strTail, ulPos), std::string::npos) << strLog;
        EXPECT_NE(strOut.find(strTail.substr(1)), std::string::npos) << strOut;  // echoed
    }
}

TEST(ReadVersionFile, FieldsAndLastOccurrence)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    // Longer than the 129-byte fields and without a known prefix, so it must leave the results
    // alone.
    std::string strLong(200, 'x');
    // The second PUB line must win over the first. The lower-case line follows both, so a
    // case-insensitive match would show up as "lower" in szPub. The NEW line checks that the
    // leading blank is skipped and only the first word is kept.
    ASSERT_TRUE(WriteFile(dir / "version",
                          "PUB:B1234P01\n"
                          "NEW: B1234P01N extra words\n"
                          "INN:QKTRV300R007B10\n"
                          "OTHER:ignored\n"
                          "BUILD:2019-05-07 12:34:56\n"
                          "PUB:B1234P02\n"
                          "pub:lower case is another prefix\n" +
                              strLong + "\n"));
    // Every buffer starts as "old", so a field that is not filled fails its comparison.
    char szPub[129] = "old";
    char szNew[129] = "old";
    char szInn[129] = "old";
    char szDate[129] = "old";
    char szTime[129] = "old";
    ASSERT_EQ(UPDATE_ReadVersionFileFrom((dir / "version").c_str(), szPub, szNew, szInn, szDate, szTime), 0);
    EXPECT_STREQ(szPub, "B1234P02");
    EXPECT_STREQ(szNew, "B1234P01N");
    EXPECT_STREQ(szInn, "QKTRV300R007B10");
    EXPECT_STREQ(szDate, "2019-05-07");
    EXPECT_STREQ(szTime, "12:34:56");
}

TEST(ReadVersionFile, MissingFileReadsUnknown)
{
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    char szPub[129] = "x";
    char szNew[129] = "x";
    char szInn[129] = "x";
    char szDate[129] = "2020-01-01";
    char szTime[129] = "10:00";
    int lRet = 0;
    const LOG_CAPTURE_S stRun = CaptureLog(
        [&] { lRet = UPDATE_ReadVersionFileFrom((dir / "none").c_str(), szPub, szNew, szInn, szDate, szTime); });
    std::string strOut = stRun.strOut;
    EXPECT_EQ(lRet, -1);
    EXPECT_STREQ(szPub, "Unknown");
    EXPECT_STREQ(szNew, "Unknown");
    EXPECT_STREQ(szInn, "Unknown");
    EXPECT_STREQ(szDate, "2020-01-01");
    EXPECT_STREQ(szTime, "10:00");
    EXPECT_NE(stRun.strLog.find("[ver_cmp "), std::string::npos);
    EXPECT_NE(stRun.strLog.find("]open version file error\n"), std::string::npos);
    EXPECT_EQ(strOut, "open version file error\n");
}

TEST(AppendBuildDate, SuffixTable)
{
    // The suffix is a dot and two digits each for year, month and day: 2019-05-07 becomes .190507
    // and 2000-1-2 becomes .000102. Parts that cannot be read count as zero, so "2019" alone gives
    // .190000.
    const struct {
        const char *pszDate;
        const char *pszTarget;
        // Counts the terminator: with 9, "B1234.19" fills eight characters and the rest of the
        // date is dropped.
        size_t ulSize;
        const char *pszResult;
    } astCases[] = {
        {"2019-05-07", "B1234", 64, "B1234.190507"},
        {"1999-12-31", "", 64, ".991231"},
        {"2000-1-2", "v", 64, "v.000102"},
        {"garbage", "v", 64, "v.000000"},
        {"2019", "v", 64, "v.190000"},
        {"", "v", 64, "v.000000"},
        {"2019-05-07", "B1234", 9, "B1234.19"},  // cut at the field
    };
    for (const auto &stCase : astCases) {
        // Larger than the 9 passed in the last row, so the cut there comes from ulSize and not
        // from the real array size.
        char szTarget[64];
        // Refilled for each row, since the call under test extends the text already in the buffer.
        UPDATE_CopyText(szTarget, stCase.pszTarget);
        UPDATE_AppendBuildDate(stCase.pszDate, szTarget, stCase.ulSize);
        EXPECT_STREQ(szTarget, stCase.pszResult) << stCase.pszDate;
    }
}

}  // namespace
