// SPDX-License-Identifier: Apache-2.0
#include "frontend/update_main.h"

#include "flash/board_profile.h"
#include "flash/flash_eraseall.h"
#include "flash/flashcp.h"
#include "frontend/info.h"
#include "base/raii.h"
#include "base/update_error.h"
#include "frontend/request.h"
#include "frontend/supervisor.h"
#include "base/update_status.h"
#include "frontend/handover.h"
#include "package/container.h"
#include "retrieval/download_stat.h"
#include "retrieval/remote_file.h"

#include <cstdio>
#include <cstring>

namespace {

// The most a package download of this board may bring: twice the chip (every image the
// chip holds, and as much again for the entries not written to it: the package's own
// updater, the customization archive, slave-board images) and the package head. A board
// without a chip entry keeps the download module's default.
uint64_t PackageDownloadBound(const BOARD_PROFILE_S *pstProfile)
{
    const uint64_t ullChip = UPDATE_PartitionSize(pstProfile, PART_CHIP);
    return ullChip != 0 ? 2 * ullChip + IMAGE_HEAD_SIZE : UPDATE_DOWNLOAD_BOUND_DEFAULT;
}

}  // namespace

const APPLET_S g_astApplets[UPDATE_APPLET_NUM] = {
    {"update", UPDATE_Main},
    {"flashcp", FLASH_FlashcpMain},
    {"flash_eraseall", FLASH_FlashEraseallMain},
};

int UPDATE_Main(int argc, char **argv)
{
    UPDATE_ClearStatus();
    UPDATE_ClearDownloadStat();
    char szUnknownArgs[UPDATE_UNKNOWN_ARGS_SIZE] = {};

    if (UPDATE_InitBoardProfile(&g_pstBoardProfile) != 0) {
        return -1;
    }
    UPDATE_SetDownloadBound(PackageDownloadBound(g_pstBoardProfile));

    if (argc <= 1) {
        UPDATE_Usage();
        return -1;
    }

    // An argument starting with "-" is an option, never an applet name.
    if (argv[1][0] != '-') {
        for (const APPLET_S &stApplet : g_astApplets) {
            if (strcmp(argv[1], stApplet.pszName) == 0) {
                return stApplet.pfnMain(argc - 1, argv + 1);
            }
        }
    }

    HeapBuffer<UPDATE_REQUEST_S> pstReq = UPDATE_AllocBuffer<UPDATE_REQUEST_S>(sizeof(UPDATE_REQUEST_S), true);
    if (!pstReq) {
        UPDATE_Reboot();
        return UPDATE_ERR_NO_MEMORY;
    }

    if (UPDATE_ParseArgs(argc, argv, pstReq.get(), szUnknownArgs) != 0) {
        return UPDATE_HandOverArgs(pstReq.get(), szUnknownArgs);
    }

    if (pstReq->UpdateType == 0) {
        switch (pstReq->InfoType) {
        case UPDATE_INFO_INNER:
        case UPDATE_INFO_VERSION:
            UPDATE_ShowVersion(pstReq->InfoType);
            break;
        case UPDATE_INFO_USAGE:
            UPDATE_Usage();
            break;
        default:
            break;
        }
        fflush(stdout);
        return 0;
    }

    int lRet = UPDATE_RunSupervisor(argc, argv, pstReq.get());
    if (UPDATE_WorkerStarted()) {
        // The worker may outlive the watch loop and still read the request: it lives
        // until the process exits.
        (void)pstReq.release();
    }
    return lRet;
}
