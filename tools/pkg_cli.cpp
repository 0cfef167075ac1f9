// SPDX-License-Identifier: Apache-2.0
#include "pkg_cli.h"

#include "pkg_help.h"
#include "base/text_util.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Gives the commands their output stream, their messages, option parsing and text conversion.
// PKG_InitOutput has to run before any product code prints: it moves the real standard output into
// g_pstOut, which PKG_Out hands to the writers and PKG_FinishOutput flushes at the end. Errors go
// through PKG_Fail, whose result callers can return directly as the exit status. PKG_ParseOptions
// stores what it finds in the caller's own variables, through the pointers in the option table.
FILE *g_pstOut = nullptr;

void VPrintLine(const char *pszPrefix, const char *pszFmt, va_list ap)
{
    fputs(pszPrefix, stderr);
    vfprintf(stderr, pszFmt, ap);
    fputc('\n', stderr);
}
}  // namespace

int PKG_InitOutput(void)
{
    // Descriptors 0 to 2 must be open, or a file opened later would take one of them and
    // the product's prints would land in it.
    for (;;) {
        // An open takes the lowest free descriptor. With 0 and 1 closed at start the loop gets 0,
        // then 1, then for example 3; the first two stay open as fillers and only the last is
        // closed.
        int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        if (fd > 2) {
            close(fd);
            break;
        }
    }
    // The copy must be made before descriptor 1 is redirected, or it would lead to /dev/null too.
    int fdOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fdOut < 0) {
        return -1;
    }
    g_pstOut = fdopen(fdOut, "w");
    int fdNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (g_pstOut == nullptr || fdNull < 0 || dup2(fdNull, STDOUT_FILENO) < 0) {
        return -1;
    }
    close(fdNull);
    return 0;
}

FILE *PKG_Out(void)
{
    // Until PKG_InitOutput has set the stream, output goes to plain stdout.
    return g_pstOut != nullptr ? g_pstOut : stdout;
}

int PKG_FinishOutput(void)
{
    if (fflush(PKG_Out()) != 0 || ferror(PKG_Out())) {
        return PKG_Fail("standard output: %s", strerror(errno));
    }
    return 0;
}

int PKG_Fail(const char *pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    VPrintLine("update-pkg: ", pszFmt, ap);
    va_end(ap);
    return PKG_EXIT_BAD_INPUT;
}

void PKG_Warn(const char *pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    VPrintLine("update-pkg: warning: ", pszFmt, ap);
    va_end(ap);
}

std::string PKG_Format(const char *pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    // The measuring vsnprintf uses up ap, so the writing one needs its own copy.
    va_list ap2;
    va_copy(ap2, ap);
    int lLen = vsnprintf(nullptr, 0, pszFmt, ap);
    va_end(ap);
    std::string str;
    if (lLen > 0) {
        // One byte more for the terminating zero that vsnprintf writes; the second resize cuts it
        // off again.
        str.resize(static_cast<size_t>(lLen) + 1);
        vsnprintf(&str[0], str.size(), pszFmt, ap2);
        str.resize(static_cast<size_t>(lLen));
    }
    va_end(ap2);
    return str;
}

bool PKG_ParseU32(std::string_view sv, unsigned int *pulOut)
{
    unsigned int ulBase = 10;
    // A bare "0x" has only two characters, stays decimal and fails at the x.
    if (sv.size() > 2 && sv[0] == '0' && (sv[1] == 'x' || sv[1] == 'X')) {
        ulBase = 16;
        sv.remove_prefix(2);
    }
    if (sv.empty()) {
        return false;
    }
    uint64_t ullValue = 0;
    for (char c : sv) {
        unsigned int d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned int>(c - '0');
        } else if (ulBase == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned int>(c - 'a' + 10);
        } else if (ulBase == 16 && c >= 'A' && c <= 'F') {
            d = static_cast<unsigned int>(c - 'A' + 10);
        } else {
            return false;
        }
        ullValue = ullValue * ulBase + d;
        // Testing after each digit keeps the 64-bit value from wrapping: it is at most 4294967295
        // before a step, so times 16 plus 15 stays below 2^36. 4294967296 is refused at its last
        // digit.
        if (ullValue > UINT32_MAX) {
            return false;
        }
    }
    *pulOut = static_cast<unsigned int>(ullValue);
    return true;
}

std::vector<std::string_view> PKG_Split(std::string_view sv, char cSep)
{
    std::vector<std::string_view> out;
    UPDATE_TextFields stFields(sv, cSep);
    for (std::string_view svField; stFields.Next(&svField);) {
        out.push_back(svField);
    }
    return out;
}

std::string PKG_Printable(std::string_view sv)
{
    std::string str;
    for (char c : sv) {
        unsigned char uc = static_cast<unsigned char>(c);
        // Doubling the backslash keeps a literal \x41 in the input apart from an escape made here.
        if (c == '\\') {
            str += "\\\\";
        } else if (uc >= 0x20 && uc < 0x7f) {
            str += c;
        } else {
            str += PKG_Format("\\x%02x", uc);
        }
    }
    return str;
}

std::string PKG_JsonString(std::string_view sv)
{
    std::string str = "\"";
    for (char c : sv) {
        unsigned char uc = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            str += '\\';
            str += c;
        } else if (uc >= 0x20 && uc < 0x7f) {
            str += c;
        } else {
            str += PKG_Format("\\u%04x", uc);
        }
    }
    return str + "\"";
}

int PKG_ParseOptions(const char *pszCommand, int argc, char **argv, const PKG_OPTION_S *pstOptions,
                     size_t ulOptions, std::vector<const char *> *pvecPositional, size_t ulMaxPositional)
{
    bool bOptionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const char *pszWord = argv[i];
        if (bOptionsEnded || pszWord[0] != '-' || pszWord[1] == '\0') {
            if (pvecPositional->size() >= ulMaxPositional) {
                return PKG_Fail("%s: unexpected argument '%s'", pszCommand, PKG_Printable(pszWord).c_str());
            }
            pvecPositional->push_back(pszWord);
            continue;
        }
        if (strcmp(pszWord, "--") == 0) {
            bOptionsEnded = true;
            continue;
        }
        if (strcmp(pszWord, "--help") == 0 || strcmp(pszWord, "-h") == 0) {
            PKG_ShowCommandHelp(pszCommand, PKG_Out());
            return PKG_HELP_SHOWN;
        }
        // A long option may carry its value after '=': --name=value.
        std::string_view svName(pszWord);
        const char *pszInline = nullptr;
        size_t ulEq = svName.find('=');
        if (svName.substr(0, 2) == "--" && ulEq != std::string_view::npos) {
            pszInline = pszWord + ulEq + 1;
            svName = svName.substr(0, ulEq);
        }
        const PKG_OPTION_S *pstOpt = nullptr;
        for (size_t j = 0; j < ulOptions; ++j) {
            if (svName == pstOptions[j].pszName) {
                pstOpt = &pstOptions[j];
            }
        }
        std::string strName(svName);
        if (pstOpt == nullptr) {
            return PKG_Fail("%s: unknown option %s (update-pkg %s --help lists the options)", pszCommand,
                            PKG_Printable(strName).c_str(), pszCommand);
        }
        if (pstOpt->eKind == PKG_OPTION_S::FLAG) {
            if (pszInline != nullptr) {
                return PKG_Fail("%s: %s takes no value", pszCommand, strName.c_str());
            }
            *pstOpt->pbFlag = true;
            continue;
        }
        if (pszInline == nullptr && i + 1 >= argc) {
            return PKG_Fail("%s: %s needs a value", pszCommand, strName.c_str());
        }
        const char *pszValue = pszInline != nullptr ? pszInline : argv[++i];
        if (pstOpt->eKind == PKG_OPTION_S::REPEATED) {
            pstOpt->pvecValues->push_back(pszValue);
        } else if (*pstOpt->ppszValue != nullptr) {
            return PKG_Fail("%s: %s given twice", pszCommand, strName.c_str());
        } else {
            *pstOpt->ppszValue = pszValue;
        }
    }
    return 0;
}
