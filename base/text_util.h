// SPDX-License-Identifier: Apache-2.0
// Text helpers shared by every module: the one bounded copy into fixed-size fields,
// the one shell quoting of values that reach a command line, the splitting of texts at a
// separator and the reading of 32-bit numbers.
#ifndef BASE_TEXT_UTIL_H
#define BASE_TEXT_UTIL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Copies at most ulSize - 1 characters of svSrc into pszDst and always terminates it
// with a NUL; a longer value is cut, never rejected. Stops at an embedded NUL.
// Returns the number of characters stored.
size_t UPDATE_CopyText(char *pszDst, size_t ulSize, std::string_view svSrc);

template <size_t N>
inline size_t UPDATE_CopyText(char (&szDst)[N], std::string_view svSrc)
{
    return UPDATE_CopyText(szDst, N, svSrc);
}

// Appends svSrc to the NUL-terminated text in pszDst (a field of ulSize bytes), cut at
// the field. Returns the length of the result.
size_t UPDATE_AppendText(char *pszDst, size_t ulSize, std::string_view svSrc);

template <size_t N>
inline size_t UPDATE_AppendText(char (&szDst)[N], std::string_view svSrc)
{
    return UPDATE_AppendText(szDst, N, svSrc);
}

// The text of a fixed-size field: up to its first NUL, or the whole field without one.
std::string_view UPDATE_FieldText(const char *pszField, size_t ulSize);

// Quotes a value for the POSIX shell as one word: 'value', with every ' written as '\''.
// Every value from a request, a package or a server that reaches a shell command line
// goes through this.
std::string FUNC_ShellQuote(std::string_view svValue);

// The text as it is written into a device file (the log, the update record): every
// control character (below 0x20, and 0x7f) as \xNN with two lowercase hexadecimal
// digits, everything else unchanged, so that text from a package or a server can never
// start a line of its own or move the cursor. Every such text goes through this.
std::string UPDATE_ShownText(std::string_view svText);

// The text printf would print for pszFmt and its arguments, whole.
std::string UPDATE_FormatText(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));

// The fields of a text separated by one character, in order: "a$$b" at '$' gives "a", ""
// and "b"; an empty text gives one empty field.
//
//   UPDATE_TextFields stFields(svVersion, '$');
//   for (std::string_view svField; stFields.Next(&svField);) { ... }
class UPDATE_TextFields {
public:
    UPDATE_TextFields(std::string_view svText, char cSep) : m_svRest(svText), m_cSep(cSep) {}
    // The next field into *psvField; false once every field was given.
    bool Next(std::string_view *psvField);

private:
    std::string_view m_svRest;
    char m_cSep;
    bool m_bDone = false;
};

// A number as the 32-bit board's strtoul reads it: leading white space, an optional sign,
// then digits in lBase (10, 16 with an optional "0x", or 0: "0x" hexadecimal, a leading
// 0 octal, else decimal), up to the first other character. A value beyond 32 bits gives
// 4294967295; a minus sign negates modulo 2^32; no digits give 0.
uint32_t UPDATE_ParseU32(std::string_view svText, int lBase);

#endif
