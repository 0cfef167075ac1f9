// SPDX-License-Identifier: Apache-2.0
// The device's language settings: read from the capability file
// "/var/devcap/devcap.xml" (current language and the bitmap of supported languages),
// written as the cfginfo file "/tmp/cfginfo.txt" and re-loaded with loadtools before the
// flash is written, so an update keeps the languages the device had.
#ifndef CUSTOM_UPDATE_LANGUAGE_H
#define CUSTOM_UPDATE_LANGUAGE_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t UPDATE_LANGUAGE_SLOTS = 128;   // slots of the language table
constexpr uint32_t UPDATE_LANGUAGE_WORDS = 4;     // 32-bit words of the support bitmap
constexpr uint8_t UPDATE_LANGUAGE_NONE = 255;     // no current language
constexpr uint32_t UPDATE_LANGUAGE_CODE_SIZE = 20;

constexpr const char UPDATE_CFGINFO_FILE[] = "/tmp/cfginfo.txt";
// The largest capability file read (a larger one is skipped with a message): the whole
// document is held in memory as a tree, several times the file's size.
constexpr size_t UPDATE_DEVCAP_MAX_SIZE = 1024 * 1024;

// One slot of the language table: language number and its code ("EN"), NUL-padded.
struct LANGUAGE_INFO_S {
    uint32_t ulLanguage;
    char szCode[UPDATE_LANGUAGE_CODE_SIZE];
};

// The language table: 31 filled slots (0..28, 30 "SER", 31 "VN"); the rest hold number 0
// and an empty code and never match a lookup.
extern const LANGUAGE_INFO_S g_astLanguageInfo[UPDATE_LANGUAGE_SLOTS];

// Reads the capability file. On success (the current language is in the support bitmap)
// writes the four bitmap words and the current language and returns 0; otherwise logs
// the reason, leaves both out-parameters untouched and returns -1.
int UPDATE_GetXmlLanguage(uint32_t aulSupport[UPDATE_LANGUAGE_WORDS], uint8_t *pucCurrent);

// The same with the capability file pszPath instead of "/var/devcap/devcap.xml".
int UPDATE_GetXmlLanguageFrom(const char *pszPath, uint32_t aulSupport[UPDATE_LANGUAGE_WORDS], uint8_t *pucCurrent);

// Splits pszText at ',' and converts up to ulCount pieces, in order, as unsigned decimal
// numbers into pulWords (as strtoul does on the 32-bit board: leading blanks and a sign
// allowed, an overflow gives 4294967295, a piece without digits 0). Words without a
// piece are left as they are.
void UPDATE_ParseLanguageList(const char *pszText, uint32_t ulCount, uint32_t *pulWords);

// 1 when all ulCount words are 0, else 0.
int UPDATE_IsLanguageListEmpty(const uint32_t *pulWords, uint32_t ulCount);

// 1 when ucLanguage is below 128 and its bit is set in the four-word bitmap, else 0.
int UPDATE_IsLanguageSupported(const uint32_t *pulWords, uint8_t ucLanguage);

// The code of the first table slot whose number is ulLanguage, or null when no slot has
// it (29, 32 to 127 and above).
const char *UPDATE_GetLanguageCode(uint32_t ulLanguage);

// The text of the cfginfo file for these settings, every line ended by CR LF. A current
// language without a table slot gets no DEFAULT_LANGUAGE line.
std::string UPDATE_CfgInfoText(uint8_t ucCurrent, const uint32_t aulSupport[UPDATE_LANGUAGE_WORDS]);

// Reads the settings, writes "/tmp/cfginfo.txt", loads it with UPDATE_LoadCfgInfo and
// deletes it again. Failures are logged; none of them stops the update.
void UPDATE_LoadLanguageCfg(void);

#endif
