// SPDX-License-Identifier: Apache-2.0
// Version strings: the installed version file, the public version grammar, the
// comparison and the build-date suffix. The input is the version file; its first two
// lines are also compared as image and board version.
#include "fuzz_support.h"

#include "package/ver_cmp.h"

#include <cstring>

namespace {
void CheckParse(const std::string &strVersion)
{
    char szType[6];
    char szValue[10];
    int bCFlag = -1;
    if (VER_Parse(strVersion.c_str(), szType, szValue, &bCFlag) == 0) {
        // A section cut by the end of the string reads NULs, so the texts may be shorter.
        if (strnlen(szType, sizeof(szType)) > 5 || strnlen(szValue, sizeof(szValue)) > 9 ||
            (bCFlag != 0 && bCFlag != 1)) {
            abort();
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    std::vector<std::string> vecLines = fuzz::Lines(pucData, ulSize, 3);
    std::string strImage = vecLines[0].c_str();  // as far as a C string goes
    std::string strBoard = vecLines.size() > 1 ? vecLines[1].c_str() : "";
    CheckParse(strImage);
    CheckParse(strBoard);
    int lCmp = VER_Compare(strImage.c_str(), strBoard.c_str());
    if (lCmp < -1 || lCmp > 1) {
        abort();
    }

    const std::string strFile = fuzz::WriteInput("version", pucData, ulSize);
    char szPub[VER_FIELD_SIZE] = {};
    char szNew[VER_FIELD_SIZE] = {};
    char szInn[VER_FIELD_SIZE] = {};
    char szDate[VER_FIELD_SIZE] = {};
    char szTime[VER_FIELD_SIZE] = {};
    if (UPDATE_ReadVersionFileFrom(strFile.c_str(), szPub, szNew, szInn, szDate, szTime) == 0) {
        for (const char *psz : {szPub, szNew, szInn, szDate, szTime}) {
            if (strnlen(psz, VER_FIELD_SIZE) >= VER_FIELD_SIZE) {
                abort();
            }
        }
        UPDATE_AppendBuildDate(szDate, szNew, sizeof(szNew));
        VER_Compare(szPub, szNew);
    }
    return 0;
}
