// SPDX-License-Identifier: Apache-2.0
// Helpers of the libFuzzer targets: a private directory for the files an input becomes,
// the split of an input into argument words, and the start-up every target shares.
//
// The targets link the recording machine (tests/unit/support), so nothing they reach
// can sleep, sync, signal process 1 or replace the process image.
#ifndef TESTS_FUZZ_FUZZ_SUPPORT_H
#define TESTS_FUZZ_FUZZ_SUPPORT_H

#include "base/raii.h"
#include "flash/board_profile.h"
#include "package/container.h"
#include "support/machine_record.h"
#include "tests/support/arg_vector.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fuzz {

// A directory of this process under TMPDIR (or /tmp), removed at exit.
inline const std::string &PrivateDir()
{
    static const std::string strDir = [] {
        const char *pszTmp = getenv("TMPDIR");
        std::string strTemplate =
            std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/update_fuzz_XXXXXX";
        if (mkdtemp(&strTemplate[0]) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        static std::string strRemove;
        strRemove = "rm -rf '" + strTemplate + "'";
        atexit([] {
            if (system(strRemove.c_str()) != 0) {
                fprintf(stderr, "cannot remove the fuzz directory\n");
            }
        });
        return strTemplate;
    }();
    return strDir;
}

// The path of a file named strName in the private directory.
inline std::string PrivatePath(const std::string &strName)
{
    return PrivateDir() + "/" + strName;
}

// Writes the bytes as the whole file strName of the private directory; its path.
inline std::string WriteInput(const std::string &strName, const void *pData, size_t ulSize)
{
    std::string strPath = PrivatePath(strName);
    UniqueFd fd(open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    const char *pc = static_cast<const char *>(pData);
    while (fd.valid() && ulSize > 0) {
        ssize_t lDone = write(fd.get(), pc, ulSize);
        if (lDone <= 0) {
            perror("write");
            abort();
        }
        pc += lDone;
        ulSize -= static_cast<size_t>(lDone);
    }
    if (!fd.valid()) {
        perror("open");
        abort();
    }
    return strPath;
}

// The input as argument words after the program's name: the pieces between NUL bytes
// (argv cannot hold a NUL), at most ulMaxWords words in all.
inline std::vector<std::string> InputWords(const std::string &strProgram, const uint8_t *pucData, size_t ulSize,
                                           size_t ulMaxWords = 64)
{
    std::vector<std::string> vecWords = {strProgram};
    std::string_view svRest(reinterpret_cast<const char *>(pucData), ulSize);
    while (!svRest.empty() && vecWords.size() < ulMaxWords) {
        size_t ulEnd = svRest.find('\0');
        vecWords.emplace_back(svRest.substr(0, ulEnd));
        svRest.remove_prefix(ulEnd == std::string_view::npos ? svRest.size() : ulEnd + 1);
    }
    return vecWords;
}

// The pieces of an input between line feeds, at most ulMax of them (the last one takes
// the rest).
inline std::vector<std::string> Lines(const uint8_t *pucData, size_t ulSize, size_t ulMax)
{
    std::vector<std::string> vecLines;
    std::string_view svRest(reinterpret_cast<const char *>(pucData), ulSize);
    while (vecLines.size() + 1 < ulMax) {
        size_t ulEnd = svRest.find('\n');
        if (ulEnd == std::string_view::npos) {
            break;
        }
        vecLines.emplace_back(svRest.substr(0, ulEnd));
        svRest.remove_prefix(ulEnd + 1);
    }
    vecLines.emplace_back(svRest);
    return vecLines;
}

// The 512-byte signature area of a package held in the input (zeros past its end).
inline void DigSigOf(const uint8_t *pucData, size_t ulSize, unsigned char aucDigSig[IMAGE_DIGSIG_SIZE])
{
    memset(aucDigSig, 0, IMAGE_DIGSIG_SIZE);
    if (ulSize > IMAGE_DIGSIG_OFFSET) {
        size_t ulHave = ulSize - IMAGE_DIGSIG_OFFSET;
        memcpy(aucDigSig, pucData + IMAGE_DIGSIG_OFFSET, ulHave < IMAGE_DIGSIG_SIZE ? ulHave : IMAGE_DIGSIG_SIZE);
    }
}

// Forgets what the recording machine noted for the last input (it keeps every call, which
// over millions of inputs would grow without end).
inline void ResetMachine()
{
    MACHINE_ResetRecord();
}

// What UPDATE_Main does before it reads anything: the build's board profile.
inline void SelectBoard()
{
    if (UPDATE_InitBoardProfile(&g_pstBoardProfile) != 0) {
        fprintf(stderr, "no board profile for this build\n");
        abort();
    }
}

}  // namespace fuzz

#endif
