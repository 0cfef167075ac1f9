// SPDX-License-Identifier: Apache-2.0
// Command-line pieces of update-pkg: its output stream, one-line errors, option tables,
// numbers and text made safe for a terminal or a JSON document.
//
// The tool calls the product's package code, which reports through the updater's log
// facility and on standard output. The tool keeps those messages out of its own output:
// at start it moves its standard output to a stream of its own (PKG_Out) and points
// descriptor 1 at /dev/null, so whatever the product code prints goes nowhere, and
// the product code runs unchanged.
#ifndef TOOLS_PKG_CLI_H
#define TOOLS_PKG_CLI_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

constexpr int PKG_EXIT_OK = 0;
constexpr int PKG_EXIT_CHECK_FAILED = 1;
constexpr int PKG_EXIT_BAD_INPUT = 2;

// Moves the tool's output off descriptor 1 (see above). 0, or -1 with errno.
int PKG_InitOutput(void);
// The tool's own standard output.
FILE *PKG_Out(void);
// Flushes the tool's output; 0, or PKG_EXIT_BAD_INPUT with a message when it failed.
int PKG_FinishOutput(void);

// "update-pkg: <message>" on standard error; returns PKG_EXIT_BAD_INPUT.
int PKG_Fail(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));
// "update-pkg: warning: <message>" on standard error.
void PKG_Warn(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));
// printf into a std::string.
std::string PKG_Format(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));

// An unsigned number in decimal or 0x-hexadecimal that fits in 32 bits.
bool PKG_ParseU32(std::string_view sv, unsigned int *pulOut);
// The pieces of sv between the separators (one piece for a text without any).
std::vector<std::string_view> PKG_Split(std::string_view sv, char cSep);

// A text for a terminal: bytes outside printable ASCII as \xNN, a backslash as \\.
std::string PKG_Printable(std::string_view sv);
// A JSON string literal; bytes outside ASCII are taken as Latin-1 (the document stays
// valid whatever the package holds).
std::string PKG_JsonString(std::string_view sv);

// One option of a command: "--name" with a value, a repeatable value, or a flag.
struct PKG_OPTION_S {
    const char *pszName;
    enum { VALUE, REPEATED, FLAG } eKind;
    const char **ppszValue;                 // VALUE
    std::vector<const char *> *pvecValues;  // REPEATED
    bool *pbFlag;                           // FLAG
};

// Parses argv against the table; words that are not options go to *pvecPositional, at
// most ulMaxPositional of them. A long option's value follows it as the next word or
// after '=' (--board 12, --board=12); "--" ends the options (what follows is positional). PKG_EXIT_BAD_INPUT with one line on a mistake, else 0.
// --help (or -h) where an option may stand shows the command's help and returns
// PKG_HELP_SHOWN (pkg_help.h), which the command returns as it would a failure.
int PKG_ParseOptions(const char *pszCommand, int argc, char **argv, const PKG_OPTION_S *pstOptions,
                     size_t ulOptions, std::vector<const char *> *pvecPositional, size_t ulMaxPositional);

#endif
