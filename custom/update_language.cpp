// SPDX-License-Identifier: Apache-2.0
#include "custom/update_language.h"

#include "base/block_io.h"
#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "custom/update_custom.h"
#include "custom/xml_reader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/stat.h>

namespace {

// Writes the whole text and closes the stream; false when any of it failed.
bool WriteAndClose(UniqueFile pstFile, const std::string &strText)
{
    bool bOk = fwrite(strText.data(), 1, strText.size(), pstFile.get()) == strText.size();
    bOk = fflush(pstFile.get()) == 0 && bOk;
    bOk = fclose(pstFile.release()) == 0 && bOk;
    return bOk;
}
}

// Each filled slot sits at the index of its number; slot 29 and the slots from 32 on
// stay empty (number 0, no code).
const LANGUAGE_INFO_S g_astLanguageInfo[UPDATE_LANGUAGE_SLOTS] = {
    {0, "ZH"},  {1, "EN"},  {2, "ZH_TW"}, {3, "JA"},   {4, "KO"},   {5, "FR"},  {6, "ES"},  {7, "RU"},
    {8, "DE"},  {9, "FA"},  {10, "PL"},   {11, "ID"},  {12, "TH"},  {13, "PT"}, {14, "AR"}, {15, "IW"},
    {16, "IT"}, {17, "EL"}, {18, "CS"},   {19, "TR"},  {20, "DA"},  {21, "NO"}, {22, "RO"}, {23, "DU"},
    {24, "SK"}, {25, "HU"}, {26, "BUL"},  {27, "CRO"}, {28, "LV"},  {0, ""},    {30, "SER"}, {31, "VN"},
};

void UPDATE_ParseLanguageList(const char *pszText, uint32_t ulCount, uint32_t *pulWords)
{
    if (pszText == nullptr || pulWords == nullptr) {
        return;
    }
    UPDATE_TextFields stPieces(pszText, ',');
    std::string_view svPiece;
    for (uint32_t i = 0; i < ulCount && stPieces.Next(&svPiece); ++i) {
        pulWords[i] = UPDATE_ParseU32(svPiece, 10);
    }
}

int UPDATE_IsLanguageListEmpty(const uint32_t *pulWords, uint32_t ulCount)
{
    for (uint32_t i = 0; i < ulCount; ++i) {
        if (pulWords[i] != 0) {
            return 0;
        }
    }
    return 1;
}

int UPDATE_IsLanguageSupported(const uint32_t *pulWords, uint8_t ucLanguage)
{
    if (ucLanguage >= UPDATE_LANGUAGE_SLOTS) {
        return 0;
    }
    return (pulWords[ucLanguage / 32] >> (ucLanguage % 32)) & 1u;
}

const char *UPDATE_GetLanguageCode(uint32_t ulLanguage)
{
    for (const LANGUAGE_INFO_S &stSlot : g_astLanguageInfo) {
        if (stSlot.ulLanguage == ulLanguage && stSlot.szCode[0] != '\0') {
            return stSlot.szCode;
        }
    }
    return nullptr;
}

int UPDATE_GetXmlLanguageFrom(const char *pszPath, uint32_t aulSupport[UPDATE_LANGUAGE_WORDS], uint8_t *pucCurrent)
{
    uint8_t ucCurrent = UPDATE_LANGUAGE_NONE;
    uint32_t aulWords[UPDATE_LANGUAGE_WORDS] = {};

    if (!UPDATE_PathExists(pszPath)) {
        // "inexistence" is the interface text that log readers match: do not correct it.
        UPDATE_Log("%s inexistence\n", pszPath);
        return UPDATE_ERR_GENERAL;
    }
    UniqueFile pstFile(fopen(pszPath, "r"));
    if (!pstFile) {
        UPDATE_Log("Failed to open file(%s)\n", pszPath);
        return UPDATE_ERR_GENERAL;
    }
    // Read whole, but never more than a block past the bound, so no file (a growing one,
    // a device) can make the text or the tree larger than the bound allows.
    std::string strText;
    char acBlock[16384];
    size_t ulGot;
    while (strText.size() <= UPDATE_DEVCAP_MAX_SIZE &&
           (ulGot = fread(acBlock, 1, sizeof(acBlock), pstFile.get())) > 0) {
        strText.append(acBlock, ulGot);
    }
    bool bReadError = ferror(pstFile.get()) != 0;
    pstFile.reset();
    if (bReadError) {
        UPDATE_Log("Failed to open file(%s)\n", pszPath);
        return -1;
    }
    if (strText.size() > UPDATE_DEVCAP_MAX_SIZE) {
        UPDATE_Log("%s is larger than %u bytes: not read\n", pszPath, static_cast<unsigned>(UPDATE_DEVCAP_MAX_SIZE));
        return -1;
    }
    XmlTree pstTree = XML_LoadString(strText.c_str());
    if (!pstTree) {
        UPDATE_Log("XmlNode is NULL.\n");
        return UPDATE_ERR_GENERAL;
    }

    const XmlNode *pstCustom = XML_FindElement(pstTree, "ACustomCfg");
    if (pstCustom == nullptr) {
        UPDATE_Log("A custom node is NULL.\n");
    } else {
        UPDATE_ParseLanguageList(XML_GetAttribute(pstCustom, "SupportLanguage"), UPDATE_LANGUAGE_WORDS, aulWords);
    }

    const XmlNode *pstLanguage = XML_FindElement(pstTree, "CurLanguage");
    if (pstLanguage == nullptr) {
        UPDATE_Log("Current language node is NULL.\n");
    } else {
        const char *pszText = XML_GetText(pstLanguage);
        if (pszText != nullptr) {
            ucCurrent = static_cast<uint8_t>(UPDATE_ParseU32(pszText, 10) & 0xffu);
        }
    }

    if (ucCurrent == UPDATE_LANGUAGE_NONE && UPDATE_IsLanguageListEmpty(aulWords, UPDATE_LANGUAGE_WORDS)) {
        // The interface text as it stands (log readers match it): do not correct it.
        UPDATE_Log("Default and support language are inexistence.\n");
        return UPDATE_ERR_GENERAL;
    }
    if (!UPDATE_IsLanguageSupported(aulWords, ucCurrent)) {
        UPDATE_Log("Default language(%u) is not in support language(%u/%u/%u/%u).\n", ucCurrent, aulWords[0],
                   aulWords[1], aulWords[2], aulWords[3]);
        return UPDATE_ERR_GENERAL;
    }
    memcpy(aulSupport, aulWords, sizeof(aulWords));
    *pucCurrent = ucCurrent;
    return 0;
}

int UPDATE_GetXmlLanguage(uint32_t aulSupport[UPDATE_LANGUAGE_WORDS], uint8_t *pucCurrent)
{
    return UPDATE_GetXmlLanguageFrom(DEVICE_DEVCAP_FILE, aulSupport, pucCurrent);
}

std::string UPDATE_CfgInfoText(uint8_t ucCurrent, const uint32_t aulSupport[UPDATE_LANGUAGE_WORDS])
{
    std::string strText = "@@\r\nE_CONFIG_VER:1.00\r\n";
    // A supported language without a slot in the table has no code to name: the line is
    // left out rather than written with an empty or made-up code.
    const char *pszCode = ucCurrent < UPDATE_LANGUAGE_SLOTS ? UPDATE_GetLanguageCode(ucCurrent) : nullptr;
    if (pszCode != nullptr) {
        strText += "DEFAULT_LANGUAGE:";
        strText += pszCode;
        strText += "\r\n";
    }
    if (!UPDATE_IsLanguageListEmpty(aulSupport, UPDATE_LANGUAGE_WORDS)) {
        char szLine[64];
        snprintf(szLine, sizeof(szLine), "SUPPORT_LANGUAGE:%x,%x,%x,%x\r\n", aulSupport[0], aulSupport[1],
                 aulSupport[2], aulSupport[3]);
        strText += szLine;
    }
    strText += "$$\r\n";
    return strText;
}

void UPDATE_LoadLanguageCfg(void)
{
    uint32_t aulSupport[UPDATE_LANGUAGE_WORDS] = {};
    uint8_t ucCurrent = UPDATE_LANGUAGE_NONE;
    if (UPDATE_GetXmlLanguage(aulSupport, &ucCurrent) != 0) {
        return;
    }
    UPDATE_Log("Get xml language default:%u, support:%u,%u,%u,%u.\n", ucCurrent, aulSupport[0], aulSupport[1],
               aulSupport[2], aulSupport[3]);

    UniqueFile pstFile(fopen(UPDATE_CFGINFO_FILE, "w"));
    if (!pstFile) {
        UPDATE_Log("Failed to open %s.\n", UPDATE_CFGINFO_FILE);
        return;
    }
    // A file cut short (no room in /tmp) is not handed to loadtools.
    bool bWritten = WriteAndClose(std::move(pstFile), UPDATE_CfgInfoText(ucCurrent, aulSupport));
    if (!bWritten) {
        UPDATE_Log("Failed to write %s.\n", UPDATE_CFGINFO_FILE);
    } else {
        long lRet = UPDATE_LoadCfgInfo(UPDATE_CFGINFO_FILE);
        if (lRet != 0) {
            UPDATE_Log("Failed to load %s, %ld.\n", UPDATE_CFGINFO_FILE, lRet);
        }
    }
    std::string strRemove = "rm -f " + FUNC_ShellQuote(UPDATE_CFGINFO_FILE);
    FUNC_System(strRemove.c_str());
}
