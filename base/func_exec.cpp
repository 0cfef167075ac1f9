// SPDX-License-Identifier: Apache-2.0
// The command splitter and the reader of a command's first line of base/func_exec.h; the
// runners themselves are operations of the machine seam (base/machine/process_real.cpp,
// and the recording form of the host tests).
#include "base/func_exec.h"

#include "base/machine.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char FUNC_WORD_SEPARATORS[] = " \t";  // what FUNC_ExecCmd splits a command at

// Splits pszCmd into words (in pWords, pointers in apszArgv) and runs them with fnRun.
template <typename RUN_FN>
int ExecSplit(const char *pszCmd, RUN_FN fnRun);

}  // namespace

int FUNC_ExecCmd(const char *pszCmd)
{
    return ExecSplit(pszCmd, [](char *const *papszArgv) { return FUNC_ExecArgv(papszArgv); });
}

int FUNC_ExecCmdPolled(const char *pszCmd, unsigned int ulPollMs, const std::function<void()> &fnPoll)
{
    return ExecSplit(pszCmd,
                     [&](char *const *papszArgv) { return FUNC_ExecArgvPolled(papszArgv, ulPollMs, fnPoll); });
}

namespace {

template <typename RUN_FN>
int ExecSplit(const char *pszCmd, RUN_FN fnRun)
{
    if (pszCmd == nullptr) {
        return -1;
    }
    size_t ulCmdLen = strlen(pszCmd);
    if (ulCmdLen >= FUNC_CMD_SIZE) {
        UPDATE_Log("Invalid argument: cmd len %d\n", static_cast<int>(ulCmdLen));
        return -1;
    }

    HeapBuffer<char> pWords = UPDATE_AllocBuffer<char>(FUNC_ARG_SLOTS * FUNC_ARG_SIZE);
    if (!pWords) {
        return errno;
    }
    char szWork[FUNC_CMD_SIZE];
    UPDATE_CopyText(szWork, pszCmd);

    char *apszArgv[FUNC_ARG_SLOTS];
    int lCount = 0;
    char *pszSave = nullptr;
    for (char *pszWord = strtok_r(szWork, FUNC_WORD_SEPARATORS, &pszSave); pszWord != nullptr;
         pszWord = strtok_r(nullptr, FUNC_WORD_SEPARATORS, &pszSave)) {
        size_t ulWordLen = strlen(pszWord);
        if (lCount >= FUNC_ARG_SLOTS - 1 || ulWordLen >= FUNC_ARG_SIZE) {
            UPDATE_Log("Invalid argument: arg num %d arg len %d\n", lCount, static_cast<int>(ulWordLen));
            return -1;
        }
        char *pszSlot = pWords.get() + lCount * FUNC_ARG_SIZE;
        UPDATE_CopyText(pszSlot, FUNC_ARG_SIZE, pszWord);
        apszArgv[lCount++] = pszSlot;
    }
    apszArgv[lCount] = nullptr;
    return fnRun(apszArgv);
}

}  // namespace

bool FUNC_IsOneWord(std::string_view svWord)
{
    return !svWord.empty() && svWord.size() < FUNC_ARG_SIZE &&
           svWord.find_first_of(FUNC_WORD_SEPARATORS) == std::string_view::npos;
}

FUNC_LINE_E FUNC_FirstLine(const char *pszCmd, size_t ulMaxChars, std::string *pstrLine)
{
    pstrLine->clear();
    if (pszCmd == nullptr) {
        return FUNC_LINE_E::NOT_STARTED;
    }
    UniquePipe pstPipe(MACHINE_OpenCommand(pszCmd));
    if (!pstPipe) {
        return FUNC_LINE_E::NOT_STARTED;
    }
    // Room for the line end after the characters kept, so that a line of exactly
    // ulMaxChars characters is read whole with its end.
    std::string strBuf(ulMaxChars + 2, '\0');
    if (fgets(&strBuf[0], static_cast<int>(strBuf.size()), pstPipe.get()) == nullptr || strBuf[0] == '\0') {
        return FUNC_LINE_E::NO_LINE;
    }
    strBuf.resize(strlen(strBuf.c_str()));
    if (!strBuf.empty() && strBuf.back() == '\n') {
        strBuf.pop_back();
    }
    if (strBuf.size() > ulMaxChars) {
        strBuf.resize(ulMaxChars);
    }
    *pstrLine = std::move(strBuf);
    return FUNC_LINE_E::READ;
}

bool FUNC_ReadFirstLine(const char *pszCmd, size_t ulMaxChars, std::string *pstrLine)
{
    return FUNC_FirstLine(pszCmd, ulMaxChars, pstrLine) == FUNC_LINE_E::READ;
}
