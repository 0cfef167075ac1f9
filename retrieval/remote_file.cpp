// SPDX-License-Identifier: Apache-2.0
#include "retrieval/remote_file.h"

#include "base/block_io.h"
#include "base/device_tools.h"
#include "base/func_exec.h"
#include "base/retry.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/transfer_type.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "base/update_request.h"
#include "package/container.h"
#include "package/digsig.h"
#include "retrieval/http_load.h"
#include "retrieval/package_copy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where a transfer type lands the package (a type of the table).
const char *Landing(uint16_t usTransType)
{
    return UPDATE_FindTransType(usTransType)->pszPackage;
}

// The fetch command of the package (a type fetched by a client), with strPassword
// standing for the password (already quoted, or the mask for the log line). The
// client's standard error goes to the update log.
std::string FetchCommand(uint16_t usTransType, const char *pszRemoteAddr, const char *pszUserName,
                         const std::string &strPassword, const char *pszRemoteFile)
{
    std::string strCmd = UPDATE_FetchCommand(
        {usTransType, pszRemoteAddr, pszUserName, pszRemoteFile, Landing(usTransType)}, strPassword);
    strCmd += " 2>>";
    strCmd += UPDATE_LOG_PATH;
    return strCmd;
}

// The same command as it is shown in the log: the password masked.
std::string ShownCommand(uint16_t usTransType, const char *pszRemoteAddr, const char *pszUserName,
                         const char *pszRemoteFile)
{
    return FetchCommand(usTransType, pszRemoteAddr, pszUserName, UPDATE_PASSWORD_MASK, pszRemoteFile);
}

const char *Text(const char *psz)
{
    return psz != nullptr ? psz : "";
}

}  // namespace

int UPDATE_RunFetch(const char *pszCmd, const char *pszFile, uint64_t ullBound)
{
    // Each try starts from no file (the watch must not see an earlier one), and one that
    // brings more than the bound is stopped there and not tried again.
    auto fnTry = [&](int) {
        unlink(pszFile);
        int lStatus = FUNC_SystemBounded(pszCmd, pszFile, ullBound);
        if (lStatus == FUNC_STOPPED_AT_BOUND) {
            unlink(pszFile);
            UPDATE_LogPastBound(ullBound);
        }
        return lStatus;
    };
    return UPDATE_Retry(UPDATE_LOAD_TRIES, UPDATE_LOAD_PAUSE_S, RETRY_PAUSE_E::AFTER_EVERY_FAILURE, fnTry,
                        [](int lStatus) { return lStatus == FUNC_STOPPED_AT_BOUND; });
}

int UPDATE_CheckLoadCmd(uint16_t usTransType, const char *pszRemoteAddr, const char *pszUserName,
                        const char *pszPassword, const char *pszRemoteFile)
{
    if (!UPDATE_TransByClient(usTransType)) {
        return 0;
    }
    const size_t ulLen = FetchCommand(usTransType, Text(pszRemoteAddr), Text(pszUserName),
                                      FUNC_ShellQuote(Text(pszPassword)), Text(pszRemoteFile))
                             .size();
    // A command cut at the buffer would run with a value or the redirection cut off;
    // such a command is not run at all.
    if (ulLen >= FUNC_CMD_SIZE) {
        UPDATE_Log("load cmd too long (%zu characters): %s\n", ulLen,
                   ShownCommand(usTransType, Text(pszRemoteAddr), Text(pszUserName), Text(pszRemoteFile)).c_str());
        return UPDATE_ERR_GENERAL;
    }
    return 0;
}

int UPDATE_BuildLoadCmd(uint16_t usTransType, const char *pszRemoteAddr, const char *pszUserName,
                        const char *pszPassword, const char *pszRemoteFile, char *pszCmd)
{
    pszCmd[0] = '\0';
    if (!UPDATE_TransByClient(usTransType)) {
        return 0;
    }

    // mkdir -p /tmp: the one directory the client writes into.
    if (mkdir(DEVICE_TMP_DIR, 0777) != 0 && errno != EEXIST) {
        UPDATE_LogFile("mkdir %s failed (error %s)\n", DEVICE_TMP_DIR, strerror(errno));
    }

    if (UPDATE_CheckLoadCmd(usTransType, pszRemoteAddr, pszUserName, pszPassword, pszRemoteFile) != 0) {
        return UPDATE_ERR_GENERAL;
    }
    std::string strCmd = FetchCommand(usTransType, Text(pszRemoteAddr), Text(pszUserName),
                                      FUNC_ShellQuote(Text(pszPassword)), Text(pszRemoteFile));
    UPDATE_CopyText(pszCmd, FUNC_CMD_SIZE, strCmd);
    return 0;
}

// The HTTP download writes the one file its row names.
static_assert(UPDATE_FindTransType(UPDATE_TRANS_CLOUD)->enRetrieval == TRANS_RETRIEVAL_E::HTTP &&
                  UPDATE_FindTransType(UPDATE_TRANS_CLOUD)->pszPackage == UPDATE_TMP_PACKAGE,
              "the HTTP download lands where UPDATE_HttpLoad writes");

int UPDATE_DownloadPackage(const char *pszUrl)
{
    int lRet = UPDATE_HttpLoad(Text(pszUrl));
    if (lRet != 0) {
        UPDATE_Log("download version failed.\n");
    }
    return lRet;
}

int UPDATE_GetRemoteFile(uint16_t usTransType, const char *pszRemoteAddr, const char *pszUserName,
                         const char *pszPassword, const char *pszRemoteFile, const char *pszUrl)
{
    char szCmd[FUNC_CMD_SIZE] = {};
    int lRet = UPDATE_TransBrings(usTransType, TRANS_RETRIEVAL_E::HTTP)
                   ? UPDATE_DownloadPackage(pszUrl)
                   : UPDATE_BuildLoadCmd(usTransType, pszRemoteAddr, pszUserName, pszPassword, pszRemoteFile, szCmd);
    if (lRet != 0) {
        UPDATE_Log("Get remote bin file failed.\n");
        return lRet;
    }
    if (!UPDATE_TransByClient(usTransType)) {
        return 0;
    }

    UPDATE_Log("loading Program.bin....\n");
    UPDATE_LogFile("loading cmd: %s\n",
                   ShownCommand(usTransType, Text(pszRemoteAddr), Text(pszUserName), Text(pszRemoteFile)).c_str());
    if (UPDATE_RunFetch(szCmd, Landing(usTransType), UPDATE_GetDownloadBound()) == 0) {
        UPDATE_Log("done!\n");
        return 0;
    }
    UPDATE_Log("load bin file failed! please try again!\n");
    return UPDATE_ERR_GENERAL;
}

UPDATE_HEAD_READ_S UPDATE_HeadReadOf(const UPDATE_REQUEST_S *pstReq)
{
    UPDATE_HEAD_READ_S stHead = {};
    stHead.usTransType = pstReq->TransType;
    stHead.pszRemoteAddr = pstReq->RemoteAddr;
    stHead.pszUserName = pstReq->UserName;
    stHead.pszPassword = pstReq->Password;
    stHead.pszUrl = pstReq->CloudUrl;
    return stHead;
}

int UPDATE_GetImageHead(const UPDATE_HEAD_READ_S *pstHead)
{
    const uint16_t usTransType = pstHead->usTransType;
    int lRet = UPDATE_GetRemoteFile(usTransType, pstHead->pszRemoteAddr, pstHead->pszUserName, pstHead->pszPassword,
                                    pstHead->pszRemoteFile, pstHead->pszUrl);
    if (lRet != 0) {
        UPDATE_Log("Get remote bin file failed.\n");
        return lRet;
    }

    const char *pszFile = UPDATE_TransByClient(usTransType) ? Landing(usTransType) : Text(pstHead->pszLocalFile);
    // A local package is read where it lies once, into the run's own copy (pszLocalFile),
    // and the head and everything after it come from the copy.
    const bool bCopy = UPDATE_TransBrings(usTransType, TRANS_RETRIEVAL_E::LOCAL_COPY);
    const char *pszOpen = bCopy ? Text(pstHead->pszRemoteFile) : pszFile;
    UPDATE_LogFile("open file:%s\n", pszOpen);
    UniqueFd fd(open(pszOpen, O_RDONLY | O_CLOEXEC | (bCopy ? O_NONBLOCK : 0)));
    if (!fd.valid()) {
        UPDATE_Log("Get version failed (error %s)\n", strerror(errno));
        return UPDATE_ERR_OPEN;
    }
    if (bCopy) {
        int lCopyRet = UPDATE_CopyPackage(fd.get(), pszOpen, pszFile);
        if (lCopyRet == UPDATE_ERR_READ) {
            UPDATE_Log("Read version file failed!\n");
        }
        if (lCopyRet != 0) {
            return lCopyRet;
        }
        fd.reset(open(pszFile, O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) {
            UPDATE_Log("Get version failed (error %s)\n", strerror(errno));
            return UPDATE_ERR_OPEN;
        }
    }

    // A short package leaves the rest of each block as the caller cleared it.
    char *pszVersion = pstHead->pszVersion;
    char *pszCompatList = pstHead->pszCompatList;
    if (UPDATE_ReadFull(fd.get(), pszVersion, IMAGE_VERSION_SIZE) < 0 ||
        UPDATE_ReadFull(fd.get(), pszCompatList, IMAGE_COMPAT_SIZE) < 0) {
        UPDATE_Log("Read version file failed!\n");
        return UPDATE_ERR_READ;
    }
    // Both blocks are read as text from here on, whatever the package holds; a text that
    // fills its whole field keeps its last character.
    pszVersion[IMAGE_VERSION_SIZE] = '\0';
    pszCompatList[IMAGE_COMPAT_SIZE] = '\0';
    UPDATE_LogFile("read head:%s, compatlist: %s\n", UPDATE_ShownText(pszVersion).c_str(),
                   UPDATE_ShownText(pszCompatList).c_str());

    if (!UPDATE_PathExists(DEVICE_PUB_KEY_FILE)) {
        return 0;
    }
    // Cleared, so that a package shorter than the block gives zeros where it ends.
    HeapBuffer<unsigned char> pucDigSig = UPDATE_AllocBuffer(IMAGE_DIGSIG_SIZE, true);
    if (pucDigSig == nullptr) {
        printf("malloc failed!");
        fflush(stdout);
        return UPDATE_ERR_NO_MEMORY;
    }
    if (UPDATE_ReadFull(fd.get(), pucDigSig.get(), IMAGE_DIGSIG_SIZE) < 0) {
        UPDATE_Log("Read digital signature file failed!\n");
        return UPDATE_ERR_READ;
    }
    if (UPDATE_RsaDecrypt(pucDigSig.get(), pstHead->pucDigest) != 0) {
        UPDATE_Log("Decrypt sha256 data failed!\n");
        return UPDATE_ERR_GENERAL;
    }
    return 0;
}
