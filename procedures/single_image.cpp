// SPDX-License-Identifier: Apache-2.0
#include "procedures/single_image.h"

#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/retry.h"
#include "base/text_util.h"
#include "base/transfer_type.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "flash/board_profile.h"
#include "flash/flash_writer.h"
#include "flash/image_kind.h"
#include "flash/partition_bounds.h"
#include "procedures/ram_libraries.h"
#include "procedures/update_worker.h"
#include "retrieval/download_stat.h"
#include "retrieval/fetch_command.h"
#include "retrieval/remote_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kinds a single-image update writes, tested in this order; the first bit present
// wins. Each is fetched from the server file of its kind into /tmp under that name.
constexpr uint32_t SINGLE_IMAGE_ORDER[] = {
    UPDATE_TYPE_KERNEL,      UPDATE_TYPE_PROGRAM,      UPDATE_TYPE_ACTIVEX,       UPDATE_TYPE_UBOOT,
    UPDATE_TYPE_SLAVE_UBOOT, UPDATE_TYPE_SLAVE_KERNEL, UPDATE_TYPE_SLAVE_PROGRAM,
};

constexpr bool SingleImageKindsHaveRows()
{
    for (uint32_t ulBit : SINGLE_IMAGE_ORDER) {
        if (!UPDATE_ImageKindHas(ulBit, [](const IMAGE_KIND_S &stKind) {
                return stKind.ulSlot != IMAGE_NO_SLOT && stKind.pszImageFile != nullptr;
            })) {
            return false;
        }
    }
    return true;
}
static_assert(SingleImageKindsHaveRows(), "every single-image kind has a slot and a server file");

// Where the image comes from and goes to.
struct IMAGE_SOURCE_S {
    std::string strRemote;  // on the server, or the local file itself without a fetch
    std::string strLocal;   // the file written to flash
};

// The first kind of the order that the request asks for and the board has a device for.
const IMAGE_KIND_S *PickKind(const UPDATE_REQUEST_S *pstReq)
{
    for (uint32_t ulBit : SINGLE_IMAGE_ORDER) {
        if ((pstReq->UpdateType & ulBit) != 0) {
            const IMAGE_KIND_S *pstKind = UPDATE_FindImageKind(ulBit);
            return g_pstBoardProfile->astImageDev[pstKind->ulSlot].pszDevPath != nullptr ? pstKind : nullptr;
        }
    }
    return nullptr;
}

// The names of the image; -1 when the request names no file to write.
int ImageSource(const UPDATE_REQUEST_S *pstReq, const IMAGE_KIND_S &stKind, IMAGE_SOURCE_S *pstSource)
{
    const uint16_t usTrans = pstReq->TransType;
    const std::string strFetched = std::string(DEVICE_TMP_DIR) + "/" + stKind.pszImageFile;
    if (pstReq->PathFlag == 1) {
        pstSource->strRemote =
            std::string(UPDATE_FieldText(pstReq->LocalPath, sizeof(pstReq->LocalPath))) + "/" + stKind.pszImageFile;
        if (UPDATE_TransByClient(usTrans)) {
            pstSource->strLocal = strFetched;
        }
    } else {
        pstSource->strRemote = stKind.pszImageFile;
        pstSource->strLocal = strFetched;
    }
    // A directory with a transfer that fetches nothing names no file to write.
    if (pstSource->strLocal.empty()) {
        UPDATE_Log("no image file to write for transfer type %u, please check you param!\n",
                   static_cast<unsigned int>(usTrans));
        return UPDATE_ERR_GENERAL;
    }
    return 0;
}

// Fetches the image with the TFTP or FTP client, three tries one second apart; a file
// that passes ullBound is stopped there.
int FetchImage(const UPDATE_REQUEST_S *pstReq, const IMAGE_SOURCE_S &stSource, uint64_t ullBound)
{
    const FETCH_S stFetch = {pstReq->TransType, UPDATE_FieldText(pstReq->RemoteAddr, sizeof(pstReq->RemoteAddr)),
                             UPDATE_FieldText(pstReq->UserName, sizeof(pstReq->UserName)), stSource.strRemote,
                             stSource.strLocal};
    const std::string strCmd =
        UPDATE_FetchCommand(stFetch, FUNC_ShellQuote(UPDATE_FieldText(pstReq->Password, sizeof(pstReq->Password))));
    // "loadinging" is the interface text that log readers match: do not correct it.
    UPDATE_LogFile("loadinging....\n");
    UPDATE_LogFile("loading cmd: %s\n", UPDATE_FetchCommand(stFetch, UPDATE_PASSWORD_MASK).c_str());
    printf("\n");
    fflush(stdout);
    if (UPDATE_RunFetch(strCmd.c_str(), stSource.strLocal.c_str(), ullBound) != 0) {
        UPDATE_Log("load image file failed! please try again!\n");
        return UPDATE_ERR_GENERAL;
    }
    UPDATE_LogFile("loading done!\n");
    return 0;
}

// The size of a regular file that can be read; -1 when there is none. A partition is
// never erased for a source that cannot be read.
int SourceSize(const std::string &strLocal, uint32_t *pulSize)
{
    struct stat stFile = {};
    const char *pszWhy = nullptr;
    if (stat(strLocal.c_str(), &stFile) != 0 || access(strLocal.c_str(), R_OK) != 0) {
        pszWhy = strerror(errno);
    } else if (!S_ISREG(stFile.st_mode)) {
        pszWhy = "not a file";
    }
    if (pszWhy != nullptr) {
        UPDATE_Log("image file %s cannot be read (%s), nothing written.\n", strLocal.c_str(), pszWhy);
        return UPDATE_ERR_GENERAL;
    }
    if (static_cast<uint64_t>(stFile.st_size) > UINT32_MAX) {
        UPDATE_Log("image file %s too large, nothing written.\n", strLocal.c_str());
        return -1;
    }
    *pulSize = static_cast<uint32_t>(stFile.st_size);
    return 0;
}

}  // namespace

int UPDATE_LoadImage(UPDATE_REQUEST_S *pstReq)
{
    const IMAGE_KIND_S *pstKind = PickKind(pstReq);
    if (pstKind == nullptr) {
        UPDATE_Log("not support this type, please check you param!\n");
        return UPDATE_ERR_GENERAL;
    }
    IMAGE_SOURCE_S stSource;
    if (ImageSource(pstReq, *pstKind, &stSource) != 0) {
        return UPDATE_ERR_GENERAL;
    }

    UPDATE_SetUpdateRate(5);
    if (!UPDATE_DaemonKilled()) {
        UPDATE_KillDaemon();
    }
    UPDATE_SetUpdateRate(10);

    // The image is written from the start of its partition: one that does not fit is
    // refused before anything is erased, and its fetch never brings more than the
    // partition holds.
    static const PARTITION_INFO_S stNoPartition = {};
    const PARTITION_INFO_S &stPart = g_pstBoardProfile->pstPartition != nullptr
                                         ? g_pstBoardProfile->pstPartition[pstKind->ulPart]
                                         : stNoPartition;
    const uint64_t ullBound = stPart.ulSize != 0 ? stPart.ulSize : UPDATE_GetDownloadBound();
    if (UPDATE_TransByClient(pstReq->TransType) && FetchImage(pstReq, stSource, ullBound) != 0) {
        return UPDATE_ERR_GENERAL;
    }

    UPDATE_SetUpdateRate(40);

    uint32_t ulSize = 0;
    if (SourceSize(stSource.strLocal, &ulSize) != 0) {
        return UPDATE_ERR_GENERAL;
    }
    if (!FLASH_WriteFitsPartition(stPart, stPart.ulOffset, ulSize)) {
        UPDATE_Log("image file %s (%lu bytes) does not fit partition %s of %u bytes: nothing written.\n",
                   stSource.strLocal.c_str(), static_cast<unsigned long>(ulSize),
                   std::string(UPDATE_FieldText(stPart.szName, sizeof(stPart.szName))).c_str(),
                   static_cast<unsigned int>(stPart.ulSize));
        return -1;
    }
    UPDATE_KeepLibrariesInRam();
    const FLASH_WRITE_STEP_S stWrite = {pstKind, g_pstBoardProfile->astImageDev[pstKind->ulSlot].pszDevPath,
                                        g_pstBoardProfile->ulFlashType, 0, ulSize, 0};
    int32_t lRet = UPDATE_WriteFlash(&stWrite, stSource.strLocal.c_str(), FLASH_TOOLS_E::SYSTEM, nullptr);
    if (lRet != 0) {
        UPDATE_Log("update uImage failed.\n");
        return lRet;
    }
    return 0;
}
