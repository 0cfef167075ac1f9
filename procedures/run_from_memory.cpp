// SPDX-License-Identifier: Apache-2.0
// Running from memory: the updater rewrites the flash it was started from, so before
// anything else it copies its own executable into the RAM file system and re-executes
// itself from there.
#include "procedures/update_comm.h"

#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/machine.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#undef UPDATE_LOG_SOURCE
#define UPDATE_LOG_SOURCE "update_comm"

namespace {
constexpr size_t EXE_PATH_SIZE = 64;
}

int UPDATE_RunFromMemory(char **argv)
{
    char szExe[EXE_PATH_SIZE];
    if (MACHINE_SelfPath(szExe, sizeof(szExe)) != 0) {
        UPDATE_Log("read update link failed, error: %s\n", strerror(errno));
        return UPDATE_ERR_GENERAL;
    }
    if (strcmp(szExe, UPDATE_MEM_IMAGE) == 0 || strcmp(szExe, UPDATE_PKG_UPDATER) == 0) {
        return 0;
    }

    // The path is the kernel's, yet it may hold any character a file name can.
    std::string strCmd = "cp  -f " + FUNC_ShellQuote(szExe) + " " + UPDATE_MEM_IMAGE;
    int lRet = FUNC_System(strCmd.c_str());
    if (lRet != 0) {
        UPDATE_LogFile("failed to exec cmd %s, iRet %d\n", strCmd.c_str(), lRet);
        return lRet;
    }

    MACHINE_ExecImage(UPDATE_MEM_IMAGE, argv);
    UPDATE_LogFile("failed to start progress %s \n", UPDATE_MEM_IMAGE);
    return UPDATE_ERR_GENERAL;
}
