#include "procedures/single_image.h"

#include "procedures/ram_libraries.h"

#include "base/func_exec.h"
#include "base/machine.h"
#include "base/text_util.h"
#include "base/update_log.h"
#include "flash/board_profile.h"
#include "flash/flash_writer.h"
#include "procedures/ram_libraries.h"
#include "procedures/update_worker.h"
#include "retrieval/download_stat.h"
#include "retrieval/remote_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct IMAGE_KIND_S {
    uint32_t ulBit;
    const char *pszRemote;  // file name on the server
    const char *pszLocal;   // where it is fetched to
    uint32_t ulSlot;
    uint32_t ulPart;
};

// Tested in this order; the first bit present wins.
constexpr IMAGE_KIND_S IMAGE_KINDS[] = {
    {UPDATE_TYPE_KERNEL, "uImage", "/tmp/uImage", SLOT_KERNEL, PART_KERNEL},
    {UPDATE_TYPE_PROGRAM, "program.img", "/tmp/program.img", SLOT_PROGRAM, PART_PROGRAM},
    {UPDATE_TYPE_ACTIVEX, "activex.img", "/tmp/activex.img", SLOT_ACTIVEX, PART_ACTIVEX},
    {UPDATE_TYPE_UBOOT, "u-boot.bin", "/tmp/u-boot.bin", SLOT_UBOOT, PART_UBOOT},
    {UPDATE_TYPE_SLAVE_UBOOT, "u-boot_slave.bin", "/tmp/u-boot_slave.bin", SLOT_SLAVE_UBOOT, PART_SLAVE_UBOOT},
    {UPDATE_TYPE_SLAVE_KERNEL, "uImage_slave", "/tmp/uImage_slave", SLOT_SLAVE_KERNEL, PART_SLAVE_KERNEL},
    {UPDATE_TYPE_SLAVE_PROGRAM, "program_slave.img", "/tmp/program_slave.img", SLOT_SLAVE_PROGRAM,
     PART_SLAVE_PROGRAM},
};

constexpr uint16_t TRANS_TFTP_ALIAS = 4;  // treated as TFTP
constexpr int FETCH_TRIES = 3;

bool FetchesByTftp(uint16_t usTrans)
{
    return usTrans == UPDATE_TRANS_TFTP || usTrans == TRANS_TFTP_ALIAS;
}

bool Fetches(uint16_t usTrans)
{
    return FetchesByTftp(usTrans) || usTrans == UPDATE_TRANS_FTP;
}

}  // namespace

int UPDATE_LoadImage(UPDATE_REQUEST_S *pstReq)
{
    const IMAGE_KIND_S *pstKind = nullptr;
    for (const IMAGE_KIND_S &stKind : IMAGE_KINDS) {
        if ((pstReq->UpdateType & stKind.ulBit) != 0) {
            pstKind = &stKind;
            break;
        }
    }
    const char *pszDev = pstKind != nullptr ? g_pstBoardProfile->astImageDev[pstKind->ulSlot].pszDevPath : nullptr;
    if (pszDev == nullptr) {
        UPDATE_Log("not support this type, please check you param!\n");
        return -1;
    }
    const PARTITION_INFO_S *pstPart = g_pstBoardProfile->pstPartition;
    uint32_t ulPartSize = pstPart != nullptr ? pstPart[pstKind->ulPart].ulSize : 0;

    std::string strRemote;
    std::string strLocal;
    const uint16_t usTrans = pstReq->TransType;
    if (pstReq->PathFlag == 1) {
        strRemote = std::string(UPDATE_FieldText(pstReq->LocalPath, sizeof(pstReq->LocalPath))) + "/" +
                    pstKind->pszRemote;
        if (Fetches(usTrans)) {
            strLocal = pstKind->pszLocal;
        }
    } else {
        strRemote = pstKind->pszRemote;
        strLocal = pstKind->pszLocal;
    }
    // A directory with a transfer that fetches nothing names no file to write.
    if (strLocal.empty()) {
        UPDATE_Log("no image file to write for transfer type %u, please check you param!\n",
                   static_cast<unsigned int>(usTrans));
        return -1;
    }

    std::string strCmd;
    std::string strShownCmd;  // the password masked
    if (FetchesByTftp(usTrans)) {
        strCmd = "tftp -g -r " + FUNC_ShellQuote(strRemote) + " -l " + FUNC_ShellQuote(strLocal) + " " +
                 FUNC_ShellQuote(UPDATE_FieldText(pstReq->RemoteAddr, sizeof(pstReq->RemoteAddr))) + " -b " +
                 std::to_string(UPDATE_TFTP_BLOCK_SIZE);
        strShownCmd = strCmd;
    } else if (usTrans == UPDATE_TRANS_FTP) {
        std::string strHead = "ftpget -u " + FUNC_ShellQuote(UPDATE_FieldText(pstReq->UserName, sizeof(pstReq->UserName))) +
                              " -p ";
        std::string strTail = " " + FUNC_ShellQuote(UPDATE_FieldText(pstReq->RemoteAddr, sizeof(pstReq->RemoteAddr))) +
                              " " + FUNC_ShellQuote(strLocal) + " " + FUNC_ShellQuote(strRemote);
        strCmd = strHead + FUNC_ShellQuote(UPDATE_FieldText(pstReq->Password, sizeof(pstReq->Password))) + strTail;
        strShownCmd = strHead + UPDATE_PASSWORD_MASK + strTail;
    }

    UPDATE_SetUpdateRate(5);
    if (!UPDATE_DaemonKilled()) {
        UPDATE_KillDaemon();
    }
    UPDATE_SetUpdateRate(10);

    if (Fetches(usTrans)) {
        // "loadinging" is the interface text that log readers match: do not correct it.
        UPDATE_LogFile("loadinging....\n");
        UPDATE_LogFile("loading cmd: %s\n", strShownCmd.c_str());
        printf("\n");
        fflush(stdout);
        bool bLoaded = false;
        for (int i = 0; i < FETCH_TRIES && !bLoaded; ++i) {
            if (FUNC_System(strCmd.c_str()) == 0) {
                UPDATE_LogFile("loading done!\n");
                bLoaded = true;
            } else {
                MACHINE_Sleep(1);
            }
        }
        if (!bLoaded) {
            UPDATE_Log("load image file failed! please try again!\n");
            return -1;
        }
    }

    UPDATE_SetUpdateRate(40);

    // Never erase a partition for a source that cannot be read.
    struct stat stFile = {};
    const char *pszWhy = nullptr;
    if (stat(strLocal.c_str(), &stFile) != 0 || access(strLocal.c_str(), R_OK) != 0) {
        pszWhy = strerror(errno);
    } else if (!S_ISREG(stFile.st_mode)) {
        pszWhy = "not a file";
    }
    if (pszWhy != nullptr) {
        UPDATE_Log("image file %s cannot be read (%s), nothing written.\n", strLocal.c_str(), pszWhy);
        return -1;
    }

    UPDATE_KeepLibrariesInRam();
    int32_t lRet = UPDATE_WriteFlashImage(pszDev, strLocal.c_str(), ulPartSize, g_pstBoardProfile->ulFlashType, 0,
                                          static_cast<uint32_t>(stFile.st_size), 0);
    if (lRet != 0) {
        UPDATE_Log("update uImage failed.\n");
        return lRet;
    }
    return 0;
}
