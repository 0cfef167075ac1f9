// SPDX-License-Identifier: Apache-2.0
// The shape of a line of the usage text that names a word of the command line (a
// transfer option, an image-kind word): eight blanks, the word, then the description.
// The tables that hold such lines (base/transfer_type.h, flash/image_kind.h) check each
// against its word with UPDATE_UsageLineNames when the program is compiled.
#ifndef BASE_USAGE_LINE_H
#define BASE_USAGE_LINE_H

#include <cstddef>

constexpr size_t UPDATE_USAGE_INDENT = 8;

// Whether pszLine is the indent, then pszWord, then a blank.
constexpr bool UPDATE_UsageLineNames(const char *pszLine, const char *pszWord)
{
    for (size_t i = 0; i < UPDATE_USAGE_INDENT; ++i) {
        if (pszLine[i] != ' ') {
            return false;
        }
    }
    size_t i = 0;
    for (; pszWord[i] != '\0'; ++i) {
        if (pszLine[UPDATE_USAGE_INDENT + i] != pszWord[i]) {
            return false;
        }
    }
    return pszLine[UPDATE_USAGE_INDENT + i] == ' ';
}

#endif
