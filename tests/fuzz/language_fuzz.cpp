// SPDX-License-Identifier: Apache-2.0
// The capability file: the XML reader of the language settings and the cfginfo text
// built from what it read.
#include "fuzz_support.h"

#include "custom/update_language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    const std::string strFile = fuzz::WriteInput("devcap.xml", pucData, ulSize);
    uint32_t aulSupport[UPDATE_LANGUAGE_WORDS] = {};
    uint8_t ucCurrent = UPDATE_LANGUAGE_NONE;
    if (UPDATE_GetXmlLanguageFrom(strFile.c_str(), aulSupport, &ucCurrent) == 0) {
        if (!UPDATE_IsLanguageSupported(aulSupport, ucCurrent)) {
            abort();  // read as valid only with the current language supported
        }
        std::string strText = UPDATE_CfgInfoText(ucCurrent, aulSupport);
        if (strText.compare(0, 4, "@@\r\n") != 0 || strText.size() < 8 ||
            strText.compare(strText.size() - 4, 4, "$$\r\n") != 0) {
            abort();
        }
    }
    return 0;
}
