// The compatibility list and the version gate. Input lines: the package's compatibility
// list, the board type, a crcSum text, the package's public version, the installed inner
// version and the boot-loader revision line.
#include "fuzz_support.h"

#include "package/compat.h"
#include "package/container.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    std::vector<std::string> vecLines = fuzz::Lines(pucData, ulSize, 6);
    vecLines.resize(6);

    // The list as the head reader leaves it: the field, cut to its size, NUL-terminated.
    char szCompat[IMAGE_COMPAT_SIZE + 1] = {};
    memcpy(szCompat, vecLines[0].data(), vecLines[0].size() < IMAGE_COMPAT_SIZE ? vecLines[0].size() : IMAGE_COMPAT_SIZE);
    char szBoardType[BOARD_TEXT_SIZE] = {};
    memcpy(szBoardType, vecLines[1].data(), vecLines[1].size() < BOARD_TEXT_SIZE - 1 ? vecLines[1].size() : BOARD_TEXT_SIZE - 1);
    int lRet = UPDATE_CheckCompatible(szCompat, szBoardType);
    if (lRet != 0 && lRet != -1) {
        abort();
    }
    if (szCompat[IMAGE_COMPAT_SIZE] != '\0') {
        abort();
    }

    UPDATE_CrcSumValue(vecLines[2].c_str());

    VERSION_STATE_S stState = {};
    memcpy(stState.szImagePubVersion, vecLines[3].data(),
           vecLines[3].size() < VERSION_PUB_WIDTH ? vecLines[3].size() : VERSION_PUB_WIDTH);
    memcpy(stState.szLocalInnVersion, vecLines[4].data(),
           vecLines[4].size() < VER_FIELD_SIZE - 1 ? vecLines[4].size() : VER_FIELD_SIZE - 1);
    char szUbootRev[BOARD_TEXT_SIZE] = {};
    memcpy(szUbootRev, vecLines[5].data(), vecLines[5].size() < BOARD_TEXT_SIZE - 1 ? vecLines[5].size() : BOARD_TEXT_SIZE - 1);
    lRet = UPDATE_NeedForceUbootWith(&stState, szUbootRev);
    if (lRet != 0 && lRet != 1) {
        abort();
    }
    return 0;
}
