// SPDX-License-Identifier: Apache-2.0
#include "retrieval/download_stat.h"

#include "base/block_io.h"
#include "base/func_exec.h"
#include "base/raii.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "base/update_request.h"
#include "base/update_status.h"

#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

DOWNLOAD_STAT_S g_stDownloadStat = {};

namespace {

// "DownladRate" is the interface: other programs parse this line. Do not correct it.
constexpr const char STAT_FORMAT[] = "Stat:%u,DownladRate:%u";
constexpr int STAT_LINE_SIZE = 1000;  // a status file is read up to this many bytes, less one

// Both files live in a directory every program may write to: never follow a link put
// in their place, and keep the descriptors out of the commands the updater runs.
constexpr int STAT_OPEN_FLAGS = O_WRONLY | O_CREAT | O_SYNC | O_NOFOLLOW | O_CLOEXEC;
constexpr int RATE_OPEN_FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;

// Formats the status line; its length, or -1 (logged) when it does not fit.
int FormatStatLine(const DOWNLOAD_STAT_S &stStat, char (&szLine)[STAT_LINE_SIZE])
{
    int lLen = snprintf(szLine, sizeof(szLine), STAT_FORMAT, stStat.ulStat, stStat.ulDownladRate);
    if (lLen < 0 || lLen >= STAT_LINE_SIZE) {
        UPDATE_Log("Invalid param, maxLen=%d, strLen=%d.", STAT_LINE_SIZE, lLen);
        return UPDATE_ERR_GENERAL;
    }
    return lLen;
}

// Formats the status line of stStat and opens the status file for it. 0, -1 when the
// line does not fit, -3 when the file cannot be opened (logged).
int OpenForLine(const DOWNLOAD_STAT_S &stStat, char (&szLine)[STAT_LINE_SIZE], int *plLen, UniqueFd *pfd)
{
    *plLen = FormatStatLine(stStat, szLine);
    if (*plLen < 0) {
        return UPDATE_ERR_GENERAL;
    }
    pfd->reset(open(DOWNLOAD_STAT_FILE, STAT_OPEN_FLAGS, 0777));
    if (!pfd->valid()) {
        UPDATE_Log("failed to open");
        return UPDATE_ERR_OPEN;
    }
    return 0;
}

// Writes the line from the start of the file and cuts the file to it: no tail of a
// longer older line stays behind, and the file is never empty once it was written.
int PutStatLine(int fd, const char *pszLine, int lLen)
{
    if (lseek(fd, 0, SEEK_SET) != 0 || UPDATE_WriteFull(fd, pszLine, static_cast<size_t>(lLen)) != 0 ||
        ftruncate(fd, lLen) != 0) {
        return UPDATE_ERR_GENERAL;
    }
    return 0;
}

// Writes the overall progress value to the rate file (the value alone, no line end).
// Other programs poll this file while the updater rewrites it many times a second, so
// the new value goes into a file of this process's own and is renamed over the old
// one: a reader finds the old value or the new one, never an empty or mixed file.
void WriteRateFile(uint32_t ulRate)
{
    char szTmp[64];
    snprintf(szTmp, sizeof(szTmp), "%s.%ld", UPDATE_RATE_FILE, static_cast<long>(getpid()));
    unlink(szTmp);
    int fd = open(szTmp, RATE_OPEN_FLAGS | O_EXCL, 0644);
    if (fd < 0) {
        UPDATE_LogFile("failed to open %s fd %d \n", UPDATE_RATE_FILE, fd);
        return;
    }
    UniqueFd stFile(fd);
    char szValue[16];
    int lLen = snprintf(szValue, sizeof(szValue), "%u", static_cast<unsigned int>(ulRate));
    if (UPDATE_WriteFull(stFile.get(), szValue, static_cast<size_t>(lLen)) != 0 ||
        rename(szTmp, UPDATE_RATE_FILE) != 0) {
        UPDATE_LogFile("failed to open %s fd %d \n", UPDATE_RATE_FILE, -1);
        unlink(szTmp);
    }
}

}  // namespace

void UPDATE_RemoveDownload(void)
{
    FUNC_System((std::string("rm -rf ") + UPDATE_TMP_PACKAGE + " " + DOWNLOAD_STAT_FILE).c_str());
}

void UPDATE_ClearDownloadStat(void)
{
    g_stDownloadStat = DOWNLOAD_STAT_S{};
}

int UPDATE_InitDownloadStat(DOWNLOAD_STAT_S *pstStat)
{
    pstStat->dDlTotal = 0;
    pstStat->dDlNow = 0;
    pstStat->ulStat = DOWNLOAD_STAT_STARTED;
    pstStat->ulDownladRate = 0;
    memset(pstStat->szUrl, 0, sizeof(pstStat->szUrl));
    memset(pstStat->szLocalFile, 0, sizeof(pstStat->szLocalFile));

    char szLine[STAT_LINE_SIZE];
    int lLen = 0;
    UniqueFd fd;
    int lRet = OpenForLine(*pstStat, szLine, &lLen, &fd);
    if (lRet != 0) {
        return lRet;
    }
    if (PutStatLine(fd.get(), szLine, lLen) != 0) {
        UPDATE_Log("failed to write");
        return UPDATE_ERR_WRITE;
    }
    return 0;
}

namespace {

// The status line of g_stDownloadStat under an exclusive file lock. 0, or -1 when the
// file cannot be opened or written.
int WriteStatLine()
{
    char szLine[STAT_LINE_SIZE];
    int lLen = 0;
    UniqueFd fd;
    if (OpenForLine(g_stDownloadStat, szLine, &lLen, &fd) != 0) {
        return UPDATE_ERR_GENERAL;
    }
    if (flock(fd.get(), LOCK_EX) == 0) {
        if (PutStatLine(fd.get(), szLine, lLen) != 0) {
            UPDATE_Log("failed to write");
            flock(fd.get(), LOCK_UN);
            return UPDATE_ERR_GENERAL;
        }
        flock(fd.get(), LOCK_UN);
    }
    return 0;
}

}  // namespace

int UPDATE_WriteDownloadStat(void)
{
    if (WriteStatLine() != 0) {
        return -1;
    }
    UPDATE_SetUpdateRate(0);
    return 0;
}

int UPDATE_WriteDownloadEnd(void)
{
    if (WriteStatLine() != 0) {
        return -1;
    }
    uint32_t ulRate = 0;
    UPDATE_MergeDownloadRate(&ulRate);
    WriteRateFile(ulRate);
    return 0;
}

void UPDATE_ReadDownloadStat(uint32_t *pulDownloadRate, uint32_t *pulStat)
{
    if (!UPDATE_PathExists(DOWNLOAD_STAT_FILE)) {
        *pulStat = DOWNLOAD_STAT_FAILED;
        *pulDownloadRate = 0;
        return;
    }
    UniqueFd fd(open(DOWNLOAD_STAT_FILE, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        UPDATE_Log("failed to open");
        return;
    }
    // A shared lock keeps the read away from a writer between its write and its cut.
    // Without the lock (refused) the line is read all the same.
    bool bLocked = flock(fd.get(), LOCK_SH) == 0;
    char szLine[STAT_LINE_SIZE] = {};
    long lGot = UPDATE_ReadFull(fd.get(), szLine, sizeof(szLine) - 1);
    if (bLocked) {
        flock(fd.get(), LOCK_UN);
    }
    if (lGot < 0) {
        // Present but not readable: like a file that cannot be opened.
        UPDATE_Log("failed to open");
        return;
    }
    szLine[lGot] = '\0';
    UPDATE_ParseDownloadStat(szLine, pulDownloadRate, pulStat);
}

void UPDATE_ParseDownloadStat(const char *pszLine, uint32_t *pulDownloadRate, uint32_t *pulStat)
{
    unsigned int ulStat = 0;
    unsigned int ulRate = 0;
    sscanf(pszLine, STAT_FORMAT, &ulStat, &ulRate);
    *pulStat = ulStat;
    *pulDownloadRate = ulRate;
}

void UPDATE_MergeDownloadRate(uint32_t *pulRate)
{
    uint32_t ulStat = DOWNLOAD_STAT_UNREADABLE;
    uint32_t ulDownloadRate = 0;
    UPDATE_ReadDownloadStat(&ulDownloadRate, &ulStat);
    if (ulStat == DOWNLOAD_STAT_RUNNING || ulStat == DOWNLOAD_STAT_STARTED) {
        // While the transfer size is unknown the percentage may be out of range.
        if (ulDownloadRate > UPDATE_RATE_DONE) {
            ulDownloadRate = UPDATE_RATE_DONE;
        }
        *pulRate = (*pulRate + ulDownloadRate) >> 1;
        return;
    }
    UPDATE_Log("Download failed err is[%u]\n", ulStat);
    UPDATE_RemoveDownload();
    *pulRate = UPDATE_RATE_FAILED;
}

namespace {
// Written and read by the one thread that publishes at a time.
std::atomic<uint32_t> g_ulLastRate{0};
}  // namespace

uint32_t UPDATE_LastUpdateRate(void)
{
    return g_ulLastRate.load();
}

void UPDATE_SetUpdateRate(uint32_t ulRate)
{
    g_ulLastRate.store(ulRate);
    if (ulRate <= UPDATE_RATE_DONE && g_stDownloadStat.szUrl[0] != '\0') {
        UPDATE_MergeDownloadRate(&ulRate);
    }
    WriteRateFile(ulRate);
    if (ulRate == UPDATE_RATE_FAILED) {
        UPDATE_SetStatus(-1, 0, 0);
    } else {
        UPDATE_SetStatus(0, static_cast<int32_t>(ulRate), 0);
    }
}

void UPDATE_ReportFail(int32_t lErrCode)
{
    // 101 is never folded, so publishing it is the rate file and the error. The error is
    // stored once, with the code: set to -1 first, a poll of the watch between the two
    // stores would end the update with -1 in place of the code.
    WriteRateFile(UPDATE_RATE_FAILED);
    UPDATE_SetStatus(lErrCode != 0 ? lErrCode : -1, 0, 0);
    if (lErrCode == 0) {
        UPDATE_SetStatus(0, 0, 0);
    }
}
