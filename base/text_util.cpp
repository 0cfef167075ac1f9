#include "base/text_util.h"

#include <cstring>

size_t UPDATE_CopyText(char *pszDst, size_t ulSize, std::string_view svSrc)
{
    if (pszDst == nullptr || ulSize == 0) {
        return 0;
    }
    size_t ulLen = svSrc.find('\0');
    if (ulLen == std::string_view::npos) {
        ulLen = svSrc.size();
    }
    if (ulLen > ulSize - 1) {
        ulLen = ulSize - 1;
    }
    memmove(pszDst, svSrc.data(), ulLen);
    pszDst[ulLen] = '\0';
    return ulLen;
}

size_t UPDATE_AppendText(char *pszDst, size_t ulSize, std::string_view svSrc)
{
    if (pszDst == nullptr || ulSize == 0) {
        return 0;
    }
    size_t ulUsed = strnlen(pszDst, ulSize - 1);
    return ulUsed + UPDATE_CopyText(pszDst + ulUsed, ulSize - ulUsed, svSrc);
}

std::string_view UPDATE_FieldText(const char *pszField, size_t ulSize)
{
    return std::string_view(pszField, strnlen(pszField, ulSize));
}

std::string FUNC_ShellQuote(std::string_view svValue)
{
    std::string strOut;
    strOut.reserve(svValue.size() + 2);
    strOut.push_back('\'');
    for (char c : svValue) {
        if (c == '\'') {
            strOut.append("'\\''");
        } else {
            strOut.push_back(c);
        }
    }
    strOut.push_back('\'');
    return strOut;
}
