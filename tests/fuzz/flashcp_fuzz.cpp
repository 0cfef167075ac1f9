// SPDX-License-Identifier: Apache-2.0
// flashcp's command line: its options and operands (the input's words, split at NUL
// bytes) and its numbers as the 32-bit board reads them; nothing is opened.
#include "fuzz_support.h"

#include "flash/flash_io.h"
#include "flash/flashcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    ArgVector stArgv(fuzz::InputWords("flashcp", pucData, ulSize));
    FLASHCP_ARGS_S stArgs;
    if (FLASH_FlashcpParseArgs(stArgv.Count(), stArgv.Get(), &stArgs) == 0) {
        // The operands are the last words: nothing after DEVICE.
        int lOperands = (stArgs.pszFile != nullptr) + (stArgs.pszDevice != nullptr);
        if (stArgs.pszDevice != nullptr && stArgs.pszDevice != stArgv.Get()[stArgv.Count() - 1]) {
            abort();
        }
        if (stArgs.pszFile != nullptr && stArgs.pszFile != stArgv.Get()[stArgv.Count() - lOperands]) {
            abort();
        }
    }
    for (const std::string &strWord : stArgv.Words()) {
        FLASH_Number(strWord.c_str());
    }
    return 0;
}
