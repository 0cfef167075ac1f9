// SPDX-License-Identifier: Apache-2.0
// Board compatibility, the version gate and the forced boot-loader decision.
#include "package/compat.h"

#include "base/machine.h"
#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/raii.h"
#include "base/update_error.h"
#include "base/update_request.h"
#include "base/text_util.h"
#include "base/update_log.h"
#include "package/ver_cmp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t CMD_LINE_CHARS = 254;  // a line of up to 255 characters with its end

// Installed inner versions whose boot loader must be replaced.
constexpr const char *FORCED_UBOOT_INN[] = {"QKTRV300R004B02", "QKTRV300R004B03", "QKTRV300R007B09",
                                            "QKTRV300R007B10", "QKTRV300R007B12"};
// The length of each entry above. Comparing just this many characters lets an installed version
// with a suffix match too: "QKTRV300R004B02X" counts as "QKTRV300R004B02".
constexpr size_t FORCED_UBOOT_INN_WIDTH = 15;

// Two characters of pszText at ulPos; positions past the end read as NUL.
void TwoChars(const char *pszText, size_t ulPos, char acOut[2])
{
    // The two characters get no terminator, so callers compare them with memcmp. The NUL for a
    // missing position sorts below every digit, which makes a text that is too short count as
    // lower than any two-digit limit.
    size_t ulLen = strlen(pszText);
    acOut[0] = ulPos < ulLen ? pszText[ulPos] : '\0';
    acOut[1] = ulPos + 1 < ulLen ? pszText[ulPos + 1] : '\0';
}

}  // namespace

// pszOut must hold BOARD_TEXT_SIZE bytes. It is filled on failure too, with "Unknown", so callers
// here that ignore the result still work on a defined text.
int UPDATE_ReadCmdFirstLine(const char *pszCmd, char *pszOut)
{
    std::string strLine;
    if (!FUNC_ReadFirstLine(pszCmd, CMD_LINE_CHARS, &strLine)) {
        UPDATE_CopyText(pszOut, BOARD_TEXT_SIZE, "Unknown");
        return UPDATE_ERR_GENERAL;
    }
    UPDATE_CopyText(pszOut, BOARD_TEXT_SIZE, strLine);
    return 0;
}

int UPDATE_GetBoardType(char *pszBoardType)
{
    return UPDATE_ReadCmdFirstLine(DEVICE_BOARD_TYPE_CMD, pszBoardType);
}

int UPDATE_GetUbootRev(char *pszUbootRev)
{
    return UPDATE_ReadCmdFirstLine(DEVICE_UBOOT_REV_CMD, pszUbootRev);
}

// Cuts the text at '$' into inner version, second field, public version and checksum, in that
// order. "A$B$C$123" gives "A", "B", "C" and "123" with bHasCrcSum 1; "A$B$C" leaves the checksum
// empty and the flag 0. Fields after the fourth are ignored.
void UPDATE_SplitVersion(const char *pszVersion, PACKAGE_VERSION_S *pstOut)
{
    memset(pstOut, 0, sizeof(*pstOut));
    char *apszField[] = {pstOut->szInnerVersion, pstOut->szSecond, pstOut->szPubVersion, pstOut->szCrcSum};
    const size_t aulSize[] = {sizeof(pstOut->szInnerVersion), sizeof(pstOut->szSecond),
                              sizeof(pstOut->szPubVersion), sizeof(pstOut->szCrcSum)};
    UPDATE_TextFields stFields(pszVersion, '$');
    std::string_view svField;
    for (size_t i = 0; i < 4 && stFields.Next(&svField); ++i) {
        UPDATE_CopyText(apszField[i], aulSize[i], svField);
        // Ends as 1 only if the fourth field was reached, since each earlier pass writes 0.
        pstOut->bHasCrcSum = i == 3 ? 1 : 0;
    }
}

// A result of 0 does not tell a missing checksum field from one whose text reads as 0.
unsigned int UPDATE_VersionCrc(const char *pszVersion)
{
    PACKAGE_VERSION_S stPkg;
    UPDATE_SplitVersion(pszVersion, &stPkg);
    return stPkg.bHasCrcSum ? UPDATE_CrcSumValue(stPkg.szCrcSum) : 0;
}

int UPDATE_CheckCompatible(const char *pszCompatList, const char *pszBoardType)
{
    UPDATE_TextFields stNames(pszCompatList, '$');
    std::string_view svName;
    for (int i = 0; i < COMPAT_MAX_NAMES && stNames.Next(&svName); ++i) {
        char szName[COMPAT_NAME_WIDTH + 1];
        UPDATE_CopyText(szName, svName);
        UPDATE_LogFile("Get compatible board type: %s, pszBoardType: %s\n", UPDATE_ShownText(szName).c_str(),
                       UPDATE_ShownText(pszBoardType).c_str());
        if (strncmp(pszBoardType, szName, COMPAT_NAME_WIDTH) == 0) {
            UPDATE_LogFile("Board Compatible\n");
            return 0;
        }
    }
    UPDATE_Log("Board type is not compatible.\n");
    return UPDATE_ERR_GENERAL;
}

unsigned int UPDATE_CrcSumValue(const char *pszCrcSum)
{
    char szCrcSum[CRC_SUM_WIDTH + 1];
    UPDATE_CopyText(szCrcSum, pszCrcSum);
    // The text is read as decimal up to the first character that is not a digit, and text without
    // a leading number gives 0. atoll has room for values above the int range, such as 3000000000,
    // before the cast to unsigned.
    return static_cast<unsigned int>(atoll(szCrcSum));
}

int UPDATE_CheckUpdateValidFrom(const char *pszVersionFile, const char *pszBoardTypeCmd, unsigned short ForceFlag,
                                unsigned short CheckFlag, unsigned short UpdateType, const char *pszVersion,
                                const char *pszCompatList, unsigned int *puCrcNum, VERSION_STATE_S *pstState)
{
    *pstState = VERSION_STATE_S{};
    char szLocalPub[VER_FIELD_SIZE] = {};
    char szLocalNew[VER_FIELD_SIZE] = {};
    char szLocalInn[VER_FIELD_SIZE] = {};
    char szBuildDate[VER_FIELD_SIZE] = {};
    char szBuildTime[VER_FIELD_SIZE] = {};
    if (UPDATE_ReadVersionFileFrom(pszVersionFile, szLocalPub, szLocalNew, szLocalInn, szBuildDate, szBuildTime) !=
        0) {
        UPDATE_LogFile("get Currentversion failed!\n");
        return UPDATE_ERR_VERSION;
    }
    UPDATE_CopyText(pstState->szLocalInnVersion, szLocalInn);

    PACKAGE_VERSION_S stPkg;
    UPDATE_SplitVersion(pszVersion, &stPkg);
    UPDATE_CopyText(pstState->szImagePubVersion, stPkg.szPubVersion);
    // The inner version goes into the update record as the package holds it.
    std::string_view svInner;
    UPDATE_TextFields stFields(pszVersion, '$');
    if (stFields.Next(&svInner)) {
        UPDATE_CopyText(pstState->szImageInnVersion, svInner);
    }
    *puCrcNum = stPkg.bHasCrcSum ? UPDATE_CrcSumValue(stPkg.szCrcSum) : 0;
    UPDATE_LogFile("crcSum:%s, *puCrcNum:%u\n", UPDATE_ShownText(stPkg.szCrcSum).c_str(), *puCrcNum);

    char szBoardType[BOARD_TEXT_SIZE] = {};
    UPDATE_ReadCmdFirstLine(pszBoardTypeCmd, szBoardType);
    if (UPDATE_CheckCompatible(pszCompatList, szBoardType) != 0) {
        return UPDATE_ERR_BOARD;
    }
    if (ForceFlag == 1) {
        return 0;
    }
    UPDATE_LogFile("BoardType:%s, \nLocal InnerVersion: %s, \nImage InnerVersion: %s, \nLocal PubVersion: %s, \nImage "
                   "PubVersion: %s\n",
                   UPDATE_ShownText(szBoardType).c_str(), UPDATE_ShownText(szLocalInn).c_str(),
                   UPDATE_ShownText(stPkg.szInnerVersion).c_str(), UPDATE_ShownText(szLocalPub).c_str(),
                   UPDATE_ShownText(stPkg.szPubVersion).c_str());
    // The package's own updater compares the versions when it is handed the update.
    if ((UpdateType & UPDATE_TYPE_UPDATE) != 0 && CheckFlag == 0) {
        return 0;
    }
    if (VER_Compare(stPkg.szPubVersion, szLocalPub) == 1) {
        return 0;
    }
    UPDATE_Log("Local version bigger than or equal as update version, not need update!\n");
    return UPDATE_ERR_VERSION;
}

int UPDATE_CheckUpdateValid(unsigned short ForceFlag, unsigned short CheckFlag, unsigned short UpdateType,
                            const char *pszVersion, const char *pszCompatList, unsigned int *puCrcNum,
                            VERSION_STATE_S *pstState)
{
    return UPDATE_CheckUpdateValidFrom(DEVICE_VERSION_FILE, DEVICE_BOARD_TYPE_CMD, ForceFlag, CheckFlag, UpdateType,
                                       pszVersion, pszCompatList, puCrcNum, pstState);
}

bool UPDATE_ImageMayForceUboot(const char *pszImagePubVersion)
{
    char acMajor[2];
    char acMinor[2];
    TwoChars(pszImagePubVersion, 3, acMajor);
    TwoChars(pszImagePubVersion, 6, acMinor);
    int lMajor = memcmp(acMajor, "18", 2);
    return !(lMajor < 0 || (lMajor == 0 && memcmp(acMinor, "76", 2) < 0));
}

int UPDATE_NeedForceUbootWith(const VERSION_STATE_S *pstState, const char *pszUbootRev)
{
    bool bForcedInn = false;
    for (const char *pszInn : FORCED_UBOOT_INN) {
        if (strncmp(pstState->szLocalInnVersion, pszInn, FORCED_UBOOT_INN_WIDTH) == 0) {
            bForcedInn = true;
        }
    }
    if (!bForcedInn || !UPDATE_ImageMayForceUboot(pstState->szImagePubVersion)) {
        return 0;
    }
    char acRev[2];
    TwoChars(pszUbootRev, 2, acRev);
    if (memcmp(acRev, "07", 2) >= 0) {
        return 0;
    }
    UPDATE_Log("Local need to force update uboot version: %s\n", pszUbootRev);
    return 1;
}

int UPDATE_NeedForceUboot(const VERSION_STATE_S *pstState)
{
    char szUbootRev[BOARD_TEXT_SIZE] = {};
    UPDATE_GetUbootRev(szUbootRev);
    return UPDATE_NeedForceUbootWith(pstState, szUbootRev);
}
