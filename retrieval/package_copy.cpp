// SPDX-License-Identifier: Apache-2.0
#include "retrieval/package_copy.h"

#include "base/block_io.h"
#include "base/raii.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "base/transfer_type.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t COPY_MODE = 0600;

bool SameFile(const struct stat &stA, const struct stat &stB)
{
    return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

// Logs the failure with errno's text, removes what was made of the copy and returns lCode.
int Fail(const char *pszSource, const char *pszDest, int lErr, int lCode)
{
    UPDATE_Log("copy of %s to %s failed (error %s).\n", pszSource, pszDest, strerror(lErr));
    (void)unlink(pszDest);
    return lCode;
}

}  // namespace

int UPDATE_CopyPackage(int fdSource, const char *pszSource, const char *pszDest)
{
    struct stat stSource = {};
    if (fstat(fdSource, &stSource) != 0) {
        return Fail(pszSource, pszDest, errno, UPDATE_ERR_READ);
    }
    if (!S_ISREG(stSource.st_mode)) {
        UPDATE_Log("package %s is not a regular file.\n", pszSource);
        return UPDATE_ERR_READ;
    }
    struct stat stDest = {};
    if (lstat(pszDest, &stDest) == 0 && S_ISREG(stDest.st_mode) && SameFile(stSource, stDest)) {
        return 0;  // the run's own copy already
    }

    UPDATE_Log("update relocate %s -> %s\n", pszSource, pszDest);
    // A name that exists (a stale copy, a link someone left) is removed first: the copy
    // is always a file of its own, created here.
    if (unlink(pszDest) != 0 && errno != ENOENT) {
        return Fail(pszSource, pszDest, errno, UPDATE_ERR_OPEN);
    }
    UniqueFd fdDest(open(pszDest, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, COPY_MODE));
    if (!fdDest.valid()) {
        return Fail(pszSource, pszDest, errno, UPDATE_ERR_OPEN);
    }
    HeapBuffer<unsigned char> pucBuf = UPDATE_AllocBuffer<unsigned char>(UPDATE_BLOCK_SIZE);
    if (!pucBuf) {
        return Fail(pszSource, pszDest, ENOMEM, UPDATE_ERR_NO_MEMORY);
    }
    int lWriteErr = 0;
    int lRet = UPDATE_ForEachBlock(fdSource, pucBuf.get(), UPDATE_BLOCK_SIZE, UPDATE_TO_END,
                                   [&](const unsigned char *pucBlock, size_t ulLen) {
                                       if (UPDATE_WriteFull(fdDest.get(), pucBlock, ulLen) != 0) {
                                           lWriteErr = errno != 0 ? errno : ENOSPC;
                                           return false;
                                       }
                                       return true;
                                   });
    if (lRet == UPDATE_BLOCKS_READ_FAILED) {
        return Fail(pszSource, pszDest, errno, UPDATE_ERR_READ);
    }
    if (lRet != 0) {
        return Fail(pszSource, pszDest, lWriteErr, UPDATE_ERR_WRITE);
    }
    if (fdDest.reset() != 0) {
        return Fail(pszSource, pszDest, errno, UPDATE_ERR_WRITE);
    }
    return 0;
}

void UPDATE_DropPackageCopy(uint16_t usTransType, const char *pszRemoteFile, const char *pszLocalFile)
{
    struct stat stSource = {};
    struct stat stCopy = {};
    if (!UPDATE_TransBrings(usTransType, TRANS_RETRIEVAL_E::LOCAL_COPY) || lstat(pszLocalFile, &stCopy) != 0 ||
        (stat(pszRemoteFile, &stSource) == 0 && SameFile(stSource, stCopy))) {
        return;
    }
    if (unlink(pszLocalFile) != 0) {
        UPDATE_LogFile("remove %s failed (error %s).\n", pszLocalFile, strerror(errno));
    }
}
