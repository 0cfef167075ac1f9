#include "custom/update_language.h"

// Not written yet: every operation fails.
const LANGUAGE_INFO_S g_astLanguageInfo[UPDATE_LANGUAGE_SLOTS] = {};
int UPDATE_GetXmlLanguage(uint32_t *, uint8_t *) { return -1; }
int UPDATE_GetXmlLanguageFrom(const char *, uint32_t *, uint8_t *) { return -1; }
void UPDATE_ParseLanguageList(const char *, uint32_t, uint32_t *) {}
int UPDATE_IsLanguageListEmpty(const uint32_t *, uint32_t) { return 0; }
int UPDATE_IsLanguageSupported(const uint32_t *, uint8_t) { return 0; }
const char *UPDATE_GetLanguageCode(uint32_t) { return nullptr; }
std::string UPDATE_CfgInfoText(uint8_t, const uint32_t *) { return std::string(); }
void UPDATE_LoadLanguageCfg(void) {}
