// SPDX-License-Identifier: Apache-2.0
// Version strings: the installed version file, the public version grammar, the
// comparison of an image version with the board's and the build-date suffix.
#include "package/ver_cmp.h"

#include "base/machine.h"
#include "base/device_tools.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#undef UPDATE_LOG_SOURCE
#define UPDATE_LOG_SOURCE "ver_cmp"

namespace {

constexpr size_t VER_LINE_SIZE = 128;  // a line of "/.version" holds at most 127 characters
constexpr const char *VER_UNKNOWN = "Unknown";

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The idx-th white-space separated word of svText (empty when there is none).
std::string_view Word(std::string_view svText, int idx)
{
    size_t pos = 0;
    for (int i = 0;; ++i) {
        while (pos < svText.size() && IsSpace(svText[pos])) {
            ++pos;
        }
        size_t end = pos;
        while (end < svText.size() && !IsSpace(svText[end])) {
            ++end;
        }
        // The second test is the end of the text: no further word began, so an empty view goes
        // back although idx was not reached. For " 2023-05-17 12:30:00\n" idx 1 gives "12:30:00",
        // without the newline.
        if (i == idx || end == pos) {
            return svText.substr(pos, end - pos);
        }
        pos = end;
    }
}

// Stores the first word after the prefix; a line without a word leaves the value alone.
void StoreWord(char *pszOut, std::string_view svRest, int idx)
{
    std::string_view svWord = Word(svRest, idx);
    // A null pszOut is a field the caller does not want. A later line with the same prefix
    // overwrites the earlier value.
    if (pszOut != nullptr && !svWord.empty()) {
        UPDATE_CopyText(pszOut, VER_FIELD_SIZE, svWord);
    }
}

// A position past the end of the string reads as a NUL character.
struct VersionText {
    std::string_view sv;
    char At(size_t pos) const { return pos < sv.size() ? sv[pos] : '\0'; }
};

// Ranks the first letter of a version as a digit for szValue[0], which VER_Compare looks at before
// the numbers, so it outweighs them. B and R rank alike, as do E and F; NUL marks a letter outside
// the grammar.
char StageDigit(char cStage)
{
    switch (cStage) {
    case 'D':
        return '0';
    case 'A':
        return '1';
    case 'T':
        return '2';
    case 'C':
        return '3';
    case 'B':
    case 'R':
        return '4';
    case 'E':
    case 'F':
        return '5';
    default:
        return '\0';
    }
}

}  // namespace

int UPDATE_ReadVersionFileFrom(const char *pszPath, char *pszPub, char *pszNew, char *pszInn,
                               char *pszBuildDate, char *pszBuildTime)
{
    UniqueFile pstFile(MACHINE_OpenBoardFile(pszPath));
    if (!pstFile) {
        UPDATE_Log("open version file error\n");
        for (char *pszOut : {pszPub, pszNew, pszInn}) {
            if (pszOut != nullptr) {
                UPDATE_CopyText(pszOut, VER_LINE_SIZE, VER_UNKNOWN);
            }
        }
        return UPDATE_ERR_GENERAL;
    }

    struct Prefix {
        std::string_view svPrefix;
        char *pszOut;
    };
    const Prefix astPrefix[] = {{"PUB:", pszPub}, {"NEW:", pszNew}, {"INN:", pszInn}};

    char szLine[VER_LINE_SIZE];
    while (fgets(szLine, sizeof(szLine), pstFile.get()) != nullptr) {
        std::string_view svLine(szLine);
        for (const Prefix &stPrefix : astPrefix) {
            // A line shorter than the prefix is cut to what it has and simply fails to match.
            if (svLine.substr(0, stPrefix.svPrefix.size()) == stPrefix.svPrefix) {
                StoreWord(stPrefix.pszOut, svLine.substr(stPrefix.svPrefix.size()), 0);
            }
        }
        constexpr std::string_view svBuild = "BUILD:";
        if (svLine.substr(0, svBuild.size()) == svBuild) {
            StoreWord(pszBuildDate, svLine.substr(svBuild.size()), 0);
            StoreWord(pszBuildTime, svLine.substr(svBuild.size()), 1);
        }
    }
    return 0;
}

int UPDATE_ReadVersionFile(char *pszPub, char *pszNew, char *pszInn, char *pszBuildDate, char *pszBuildTime)
{
    return UPDATE_ReadVersionFileFrom(DEVICE_VERSION_FILE, pszPub, pszNew, pszInn, pszBuildDate, pszBuildTime);
}

void UPDATE_AppendBuildDate(const char *pszBuildDate, char *pszTarget, unsigned long ulSize)
{
    int lYear = 0;
    unsigned char ucMonth = 0;
    unsigned char ucDay = 0;
    if (pszBuildDate != nullptr) {
        // Fields that sscanf does not reach keep their zeros: "2023-05" ends as ".230500" and a
        // null date as ".000000".
        sscanf(pszBuildDate, "%d-%hhu-%hhu", &lYear, &ucMonth, &ucDay);
    }
    // The widest case is the dot, "-99" for the year and three digits each for month and day: 1 +
    // 3 + 3 + 3, plus the NUL.
    char szSuffix[11];  // at most 10 characters are appended
    snprintf(szSuffix, sizeof(szSuffix), ".%02d%02hhu%02hhu", lYear % 100, ucMonth, ucDay);
    UPDATE_AppendText(pszTarget, ulSize, szSuffix);
}

int VER_Parse(const char *pszVersion, char szType[6], char szValue[10], int *pbCFlag)
{
    // Both outputs start as '0' characters, so an omitted section compares as zeros, and they are
    // terminated on the error returns too.
    memset(szType, '0', 5);
    szType[5] = '\0';
    memset(szValue, '0', 9);
    szValue[9] = '\0';
    *pbCFlag = 0;
    // Must come before stVer, because a string_view cannot be built from a null pointer.
    if (pszVersion == nullptr) {
        return UPDATE_ERR_GENERAL;
    }
    const VersionText stVer{pszVersion};

    char cStageDigit = StageDigit(stVer.At(0));
    if (cStageDigit == '\0') {
        return UPDATE_ERR_GENERAL;
    }
    szValue[0] = cStageDigit;
    // szType takes positions 1 and 2, then three characters of C; szValue takes the stage digit,
    // positions 3 and 4, two characters each of P and L, then two of C. "B1203P04C56789" gives
    // szType "12567", szValue "403040089" and a C flag of 1.
    szType[0] = stVer.At(1);
    szType[1] = stVer.At(2);
    szValue[1] = stVer.At(3);
    szValue[2] = stVer.At(4);

    // Sections after position 5: P, then L, then C, each optional; the rest after C is ignored.
    size_t pos = 5;
    char cPrev = '\0';  // letter of the section read last ('\0' at position 5)
    for (;;) {
        char c = stVer.At(pos);
        if (c == '\0') {
            return 0;
        }
        // cPrev enforces the order: P only at position 5, L there or after P. A repeated or
        // misplaced section ends in the error branch.
        if (c == 'P' && cPrev == '\0') {
            szValue[3] = stVer.At(pos + 1);
            szValue[4] = stVer.At(pos + 2);
            pos += 3;
        } else if (c == 'L' && (cPrev == '\0' || cPrev == 'P')) {
            szValue[5] = stVer.At(pos + 1);
            szValue[6] = stVer.At(pos + 2);
            pos += 3;
        } else if (c == 'C') {
            szType[2] = stVer.At(pos + 1);
            szType[3] = stVer.At(pos + 2);
            szType[4] = stVer.At(pos + 3);
            szValue[7] = stVer.At(pos + 4);
            szValue[8] = stVer.At(pos + 5);
            *pbCFlag = (cPrev == 'L') ? 0 : 1;
            return 0;
        } else {
            return UPDATE_ERR_GENERAL;
        }
        cPrev = c;
    }
}

int VER_Compare(const char *pszImage, const char *pszBoard)
{
    if (pszImage == nullptr || pszBoard == nullptr) {
        return -1;
    }
    size_t ulImageLen = strlen(pszImage);
    size_t ulBoardLen = strlen(pszBoard);
    // A test build is always accepted.
    if ((ulImageLen > 0 && pszImage[ulImageLen - 1] == 'T') || (ulBoardLen > 0 && pszBoard[ulBoardLen - 1] == 'T')) {
        return 1;
    }

    char szImageType[6];
    char szImageValue[10];
    int bImageC = 0;
    if (VER_Parse(pszImage, szImageType, szImageValue, &bImageC) != 0) {
        UPDATE_Log("Invalid img version %s\n", UPDATE_ShownText(pszImage).c_str());
        return 0;
    }
    char szBoardType[6];
    char szBoardValue[10];
    int bBoardC = 0;
    if (VER_Parse(pszBoard, szBoardType, szBoardValue, &bBoardC) != 0) {
        UPDATE_Log("Invalid board version %s\n", UPDATE_ShownText(pszBoard).c_str());
        return 0;
    }
    UPDATE_Log("Image version %s (Type %s, Value %s, C %d), Board version %s (Type %s, Value %s, C %d)\n",
               UPDATE_ShownText(pszImage).c_str(), UPDATE_ShownText(szImageType).c_str(),
               UPDATE_ShownText(szImageValue).c_str(), bImageC, UPDATE_ShownText(pszBoard).c_str(),
               UPDATE_ShownText(szBoardType).c_str(), UPDATE_ShownText(szBoardValue).c_str(), bBoardC);

    // A board with a C section accepts a package without one on the numbers before it.
    size_t ulTypeWidth = 5;
    size_t ulValueWidth = 9;
    if (bBoardC == 1 && bImageC == 0) {
        ulTypeWidth = 2;
        ulValueWidth = 7;
    }
    if (strncmp(szImageType, szBoardType, ulTypeWidth) != 0) {
        return -1;
    }
    int lCmp = strncmp(szImageValue, szBoardValue, ulValueWidth);
    if (lCmp > 0) {
        return 1;
    }
    return lCmp < 0 ? -1 : 0;
}
