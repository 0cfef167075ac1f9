// SPDX-License-Identifier: Apache-2.0
// The command line of the update applet: the words of the input (split at NUL bytes)
// parsed into the request, the request check and the start lines.
#include "fuzz_support.h"

#include "base/update_request.h"
#include "frontend/request.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::SelectBoard();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    ArgVector stArgv(fuzz::InputWords("update", pucData, ulSize));
    UPDATE_REQUEST_S stReq;
    char szUnknown[UPDATE_UNKNOWN_ARGS_SIZE];
    memset(szUnknown, 'x', sizeof(szUnknown));
    UPDATE_ParseArgs(stArgv.Count(), stArgv.Get(), &stReq, szUnknown);
    // Every text of the request ends inside its field.
    if (strnlen(szUnknown, sizeof(szUnknown)) >= sizeof(szUnknown) ||
        strnlen(stReq.RemoteAddr, sizeof(stReq.RemoteAddr)) >= sizeof(stReq.RemoteAddr) ||
        strnlen(stReq.UserName, sizeof(stReq.UserName)) >= sizeof(stReq.UserName) ||
        strnlen(stReq.Password, sizeof(stReq.Password)) >= sizeof(stReq.Password) ||
        strnlen(stReq.LocalPath, sizeof(stReq.LocalPath)) >= sizeof(stReq.LocalPath) ||
        strnlen(stReq.CloudUrl, sizeof(stReq.CloudUrl)) >= sizeof(stReq.CloudUrl)) {
        abort();
    }
    const int lCheck = UPDATE_CheckRequest(&stReq);
    UPDATE_LogParams(stArgv.Count(), stArgv.Get(), &stReq);
    char szRemote[UPDATE_FILE_PATH_SIZE];
    char szLocal[UPDATE_FILE_PATH_SIZE];
    UPDATE_GetFilePath(&stReq, szRemote, szLocal);
    // A request the check lets through lost nothing of its directory to a cut.
    if (lCheck == 0 && stReq.PathFlag == 1 && std::string(szRemote) != std::string(stReq.LocalPath) + "/Program.bin") {
        abort();
    }
    return 0;
}
