// The command splitter of base/func_exec.h; the runners themselves are operations of the
// machine seam (base/machine/process_real.cpp, and the recording form of the host tests).
#include "base/func_exec.h"

#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_log.h"

#include <cerrno>
#include <cstring>

int FUNC_ExecCmd(const char *pszCmd)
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
    for (char *pszWord = strtok_r(szWork, " \t", &pszSave); pszWord != nullptr;
         pszWord = strtok_r(nullptr, " \t", &pszSave)) {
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
    return FUNC_ExecArgv(apszArgv);
}
