// SPDX-License-Identifier: Apache-2.0
// The download status line as its reader takes it (the file is read up to its bound and
// ended there).
#include "fuzz_support.h"

#include "retrieval/download_stat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    std::string strLine(reinterpret_cast<const char *>(pucData), ulSize);
    uint32_t ulRate = 0;
    uint32_t ulStat = 0;
    UPDATE_ParseDownloadStat(strLine.c_str(), &ulRate, &ulStat);
    return 0;
}
