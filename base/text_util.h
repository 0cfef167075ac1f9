// Text helpers shared by every module: the one bounded copy into fixed-size fields
// and the one shell quoting of values that reach a command line.
#ifndef BASE_TEXT_UTIL_H
#define BASE_TEXT_UTIL_H

#include <cstddef>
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

#endif
