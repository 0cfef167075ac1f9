// SPDX-License-Identifier: Apache-2.0
#include "base/text_util.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Copies up to the first NUL in svSrc or until pszDst is full, and terminates the result. The
// return value is the length stored, so a cut does not show in it: "abcdef" into 4 bytes gives
// "abc" and 3.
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
    // memmove() allows svSrc to lie inside pszDst.
    memmove(pszDst, svSrc.data(), ulLen);
    pszDst[ulLen] = '\0';
    return ulLen;
}

size_t UPDATE_AppendText(char *pszDst, size_t ulSize, std::string_view svSrc)
{
    if (pszDst == nullptr || ulSize == 0) {
        return 0;
    }
    // Searching only ulSize - 1 bytes leaves at least one for UPDATE_CopyText, so even an
    // unterminated buffer ends up terminated. With 8 bytes holding "abcde", adding "xyz" stores
    // "xy" and returns 7.
    size_t ulUsed = strnlen(pszDst, ulSize - 1);
    return ulUsed + UPDATE_CopyText(pszDst + ulUsed, ulSize - ulUsed, svSrc);
}

// The field may fill all ulSize bytes without a NUL. The view points into it and is valid only as
// long as the field is.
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
            // A quote cannot be escaped inside single quotes, so this closes them, adds an escaped
            // quote and opens them again: it's becomes 'it'\''s'.
            strOut.append("'\\''");
        } else {
            strOut.push_back(c);
        }
    }
    strOut.push_back('\'');
    return strOut;
}

std::string UPDATE_FormatText(const char *pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    va_list apCopy;
    va_copy(apCopy, ap);
    const int lLen = vsnprintf(nullptr, 0, pszFmt, ap);
    va_end(ap);
    std::string strOut(lLen > 0 ? static_cast<size_t>(lLen) : 0, '\0');
    if (lLen > 0) {
        vsnprintf(&strOut[0], strOut.size() + 1, pszFmt, apCopy);
    }
    va_end(apCopy);
    return strOut;
}

std::string UPDATE_ShownText(std::string_view svText)
{
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string strOut;
    strOut.reserve(svText.size());
    for (char c : svText) {
        const unsigned char uc = static_cast<unsigned char>(c);
        if (uc < 0x20 || uc == 0x7f) {
            strOut += "\\x";
            strOut += HEX_DIGITS[uc >> 4];
            strOut += HEX_DIGITS[uc & 0xf];
        } else {
            strOut += c;
        }
    }
    return strOut;
}

bool UPDATE_TextFields::Next(std::string_view *psvField)
{
    if (m_bDone) {
        return false;
    }
    size_t ulSep = m_svRest.find(m_cSep);
    *psvField = m_svRest.substr(0, ulSep);
    // The last field has no separator after it. m_bDone, not an empty rest, marks the end, so "a,"
    // split at ',' gives "a" and then an empty field.
    if (ulSep == std::string_view::npos) {
        m_bDone = true;
        m_svRest = std::string_view();
    } else {
        m_svRest.remove_prefix(ulSep + 1);
    }
    return true;
}

namespace {

// The value of a digit character in lBase, or -1.
int DigitValue(char c, int lBase)
{
    int lValue = -1;
    if (c >= '0' && c <= '9') {
        lValue = c - '0';
    } else if (c >= 'a' && c <= 'z') {
        lValue = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
        lValue = c - 'A' + 10;
    }
    // A digit too large for the base ends the number, as '8' does in base 8.
    return lValue < lBase ? lValue : -1;
}

}  // namespace

// Text without digits gives 0, and whatever follows the number is ignored.
uint32_t UPDATE_ParseU32(std::string_view svText, int lBase)
{
    size_t i = 0;
    while (i < svText.size() && isspace(static_cast<unsigned char>(svText[i])) != 0) {
        ++i;
    }
    bool bNegative = false;
    if (i < svText.size() && (svText[i] == '+' || svText[i] == '-')) {
        bNegative = svText[i] == '-';
        ++i;
    }
    // "0x" counts as the prefix only when a hexadecimal digit follows; otherwise the 0
    // alone is the number.
    bool bHexPrefix = i + 2 < svText.size() && svText[i] == '0' && (svText[i + 1] == 'x' || svText[i + 1] == 'X') &&
                      DigitValue(svText[i + 2], 16) >= 0;
    if (lBase == 0) {
        // Base 0 takes the base from the text: "0x10" is 16, "010" is 8 and "10" is 10.
        lBase = bHexPrefix ? 16 : (i < svText.size() && svText[i] == '0' ? 8 : 10);
    }
    if (lBase == 16 && bHexPrefix) {
        i += 2;
    }
    uint32_t ulValue = 0;
    bool bOverflow = false;
    for (; i < svText.size(); ++i) {
        int lDigit = DigitValue(svText[i], lBase);
        if (lDigit < 0) {
            break;
        }
        uint32_t ulDigit = static_cast<uint32_t>(lDigit);
        uint32_t ulBase = static_cast<uint32_t>(lBase);
        // Tests before multiplying, as the product could wrap. In base 10, 429496729 still accepts
        // the digit 5 (4294967295) but not 6.
        if (ulValue > (UINT32_MAX - ulDigit) / ulBase) {
            bOverflow = true;
        } else {
            ulValue = ulValue * ulBase + ulDigit;
        }
    }
    // Overflow outranks the sign, so a negative number too large also gives UINT32_MAX.
    if (bOverflow) {
        return UINT32_MAX;
    }
    // Negation wraps modulo 2^32: "-1" gives 4294967295.
    return bNegative ? 0u - ulValue : ulValue;
}
