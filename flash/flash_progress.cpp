// SPDX-License-Identifier: Apache-2.0
#include "flash/flash_progress.h"

#include "base/block_io.h"
#include "base/raii.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr size_t PROGRESS_TEXT_SIZE = 32;  // two 32-bit numbers and a blank

// One unsigned decimal number, the whole of svText.
bool ParseNumber(std::string_view svText, uint32_t *pulValue)
{
    if (svText.empty() || svText.size() > 10) {
        return false;
    }
    uint64_t ullValue = 0;
    for (char c : svText) {
        if (c < '0' || c > '9') {
            return false;
        }
        ullValue = ullValue * 10 + static_cast<uint64_t>(c - '0');
    }
    if (ullValue > UINT32_MAX) {
        return false;
    }
    *pulValue = static_cast<uint32_t>(ullValue);
    return true;
}

}  // namespace

int FLASH_WriteProgress(const char *pszPath, uint32_t ulDone, uint32_t ulTotal)
{
    char szText[PROGRESS_TEXT_SIZE];
    int lLen = snprintf(szText, sizeof(szText), "%lu %lu", static_cast<unsigned long>(ulDone),
                        static_cast<unsigned long>(ulTotal));
    UniqueFd fd(open(pszPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid() || lLen <= 0) {
        return -1;
    }
    return write(fd.get(), szText, static_cast<size_t>(lLen)) == lLen ? 0 : -1;
}

bool FLASH_ReadProgress(const char *pszPath, FLASH_PROGRESS_S *pstProgress)
{
    char szText[PROGRESS_TEXT_SIZE] = {};
    UniqueFd fd(open(pszPath, O_RDONLY | O_CLOEXEC));
    long lGot = fd.valid() ? UPDATE_ReadFull(fd.get(), szText, sizeof(szText) - 1) : -1;
    if (lGot <= 0) {
        return false;
    }
    std::string_view svText(szText, static_cast<size_t>(lGot));
    size_t ulBlank = svText.find(' ');
    FLASH_PROGRESS_S stRead = {};
    if (ulBlank == std::string_view::npos || !ParseNumber(svText.substr(0, ulBlank), &stRead.ulDone) ||
        !ParseNumber(svText.substr(ulBlank + 1), &stRead.ulTotal) || stRead.ulDone > stRead.ulTotal) {
        return false;
    }
    *pstProgress = stRead;
    return true;
}

uint32_t FLASH_StepRate(uint32_t ulStart, uint32_t ulEnd, uint32_t ulDone, uint32_t ulTotal)
{
    if (ulEnd <= ulStart) {
        return ulStart;
    }
    if (ulTotal == 0 || ulDone >= ulTotal) {
        return ulEnd;
    }
    return ulStart + static_cast<uint32_t>(static_cast<uint64_t>(ulEnd - ulStart) * ulDone / ulTotal);
}
