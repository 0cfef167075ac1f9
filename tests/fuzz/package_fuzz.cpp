// SPDX-License-Identifier: Apache-2.0
// The package as a device reads it: the head texts, the sub-image table, every entry the
// board's profile and the program entry name, their extraction and the CRC of the data.
#include "fuzz_support.h"

#include "base/update_request.h"
#include "package/compat.h"
#include "package/container.h"
#include "package/verify.h"
#include "retrieval/remote_file.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::SelectBoard();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    const std::string strPkg = fuzz::WriteInput("Program.bin", pucData, ulSize);

    char szVersion[IMAGE_VERSION_SIZE + 1] = {};
    char szCompat[IMAGE_COMPAT_SIZE + 1] = {};
    unsigned char aucDigest[32] = {};
    // The package is its own copy: read where it lies.
    const UPDATE_HEAD_READ_S stHead = {UPDATE_TRANS_LOCAL, "", "", "", strPkg.c_str(), strPkg.c_str(), "",
                                       szVersion, szCompat, aucDigest};
    if (UPDATE_GetImageHead(&stHead) == 0) {
        if (strnlen(szVersion, sizeof(szVersion)) >= sizeof(szVersion) ||
            strnlen(szCompat, sizeof(szCompat)) >= sizeof(szCompat)) {
            abort();  // the head reader must end both texts inside their buffers
        }
    }

    unsigned int ulCount = 0;
    HeapBuffer<SUB_IMAGE_S> pstTable(UPDATE_GetFileStruct(strPkg.c_str(), &ulCount));
    if (!pstTable) {
        return 0;
    }
    // No block larger than the file can hold (the head region's entries at least).
    if (ulCount > IMAGE_HEAD_ENTRIES && static_cast<uint64_t>(ulCount - 1) * SUB_IMAGE_SIZE + IMAGE_TABLE_OFFSET >= ulSize) {
        abort();
    }
    std::vector<unsigned int> vecIndexes;
    for (const IMAGE_DEV_S &stDev : g_pstBoardProfile->astImageDev) {
        vecIndexes.push_back(stDev.ulFileIndex);
    }
    const unsigned int ulProgram = g_pstBoardProfile->astImageDev[SLOT_PROGRAM].ulFileIndex;
    vecIndexes.push_back(ulProgram + IMAGE_UPDATER_AFTER_PROGRAM);
    vecIndexes.push_back(ulProgram + IMAGE_CUSTOM_AFTER_PROGRAM);
    vecIndexes.push_back(0xffffffffu);
    for (unsigned int ulIndex : vecIndexes) {
        const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(pstTable.get(), ulCount, ulIndex);
        if (pstEntry != nullptr) {
            UPDATE_UnpackFile(strPkg.c_str(), pstEntry->FileOffset, pstEntry->FileLength, "/dev/null");
        }
    }
    UPDATE_CheckCrc(UPDATE_CrcSumValue(szVersion), strPkg.c_str());
    return 0;
}
