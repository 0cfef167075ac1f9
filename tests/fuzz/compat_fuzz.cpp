// SPDX-License-Identifier: Apache-2.0
// The compatibility list and the version gate. Input lines: the package's compatibility
// list, the board type, a crcSum text, the package's public version, the installed inner
// version, the boot-loader revision line, a package version text; the rest is the
// installed version file. The board type reaches the validity check as the output of its
// command, answered by the recording machine.
#include "fuzz_support.h"

#include "package/compat.h"
#include "package/container.h"
#include "base/update_request.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    std::vector<std::string> vecLines = fuzz::Lines(pucData, ulSize, 8);
    vecLines.resize(8);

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

    // The whole validity check as the worker runs it, the version gate included.
    const std::string strBoardType = vecLines[1] + "\n";
    MACHINE_SetCommandAnswer([strBoardType](const MACHINE_CALL_S &) {
        MACHINE_ANSWER_S stAnswer;
        stAnswer.strOutput = strBoardType;
        return stAnswer;
    });
    const std::string strVersionFile = fuzz::WriteInput("version", vecLines[7].data(), vecLines[7].size());
    char szVersion[IMAGE_VERSION_SIZE + 1] = {};
    memcpy(szVersion, vecLines[6].data(), vecLines[6].size() < IMAGE_VERSION_SIZE ? vecLines[6].size() : IMAGE_VERSION_SIZE);
    memcpy(szCompat, vecLines[0].data(), vecLines[0].size() < IMAGE_COMPAT_SIZE ? vecLines[0].size() : IMAGE_COMPAT_SIZE);
    szCompat[vecLines[0].size() < IMAGE_COMPAT_SIZE ? vecLines[0].size() : IMAGE_COMPAT_SIZE] = '\0';
    unsigned int ulCrc = 0;
    VERSION_STATE_S stFound = {};
    const unsigned short usForce = !vecLines[2].empty() && vecLines[2][0] == 'f';
    lRet = UPDATE_CheckUpdateValidFrom(strVersionFile.c_str(), "cat /proc/board_type", usForce, 0, UPDATE_TYPE_ALL,
                                       szVersion, szCompat, &ulCrc, &stFound);
    if (lRet != 0 && lRet != -7 && lRet != -8) {
        abort();
    }
    UPDATE_NeedForceUbootWith(&stFound, szUbootRev);
    return 0;
}
