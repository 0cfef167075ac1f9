// SPDX-License-Identifier: Apache-2.0
#include "retrieval/http_load.h"

#include "base/block_io.h"
#include "base/func_exec.h"
#include "base/machine.h"
#include "base/raii.h"
#include "base/text_util.h"
#include "base/update_error.h"
#include "base/update_log.h"
#include "base/update_request.h"
#include "base/update_status.h"
#include "retrieval/download_stat.h"
#include "retrieval/download_bound.h"

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace {

// libcurl's receive buffer (its default is 16 KiB), and the chunk after which the write
// callback pauses 1 ms. libcurl hands a receive over in pieces of at most 16 KiB
// (CURL_MAX_WRITE_SIZE); each piece is written and flushed at once, and the pause comes
// after each receive buffer's worth of pieces.
constexpr long HTTP_RECEIVE_BUFFER = 1024 * 1024;

// Bytes written since the last pause, and by the whole download over every transfer
// (one download runs at a time); whether the download passed its bound.
size_t g_ulSincePause = 0;
uint64_t g_ullWritten = 0;
uint64_t g_ullBound = UPDATE_DOWNLOAD_BOUND_DEFAULT;
bool g_bPastBound = false;

constexpr long HTTP_OK = 200;
constexpr long HTTP_PARTIAL = 206;

struct CurlCleanup {
    void operator()(CURL *pstCurl) const { curl_easy_cleanup(pstCurl); }
};
using UniqueCurl = std::unique_ptr<CURL, CurlCleanup>;

// The options of every transfer; a resumed one adds its starting offset.
void SetOptions(CURL *pstCurl, const char *pszUrl, FILE *pstFile, DOWNLOAD_STAT_S *pstDownloadStat)
{
    curl_easy_setopt(pstCurl, CURLOPT_URL, pszUrl);
    curl_easy_setopt(pstCurl, CURLOPT_WRITEFUNCTION, UPDATE_HttpWriteData);
    curl_easy_setopt(pstCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pstCurl, CURLOPT_LOW_SPEED_LIMIT, UPDATE_HTTP_LOW_SPEED);
    curl_easy_setopt(pstCurl, CURLOPT_LOW_SPEED_TIME, UPDATE_HTTP_LOW_SPEED_TIME);
    curl_easy_setopt(pstCurl, CURLOPT_WRITEDATA, pstFile);
    curl_easy_setopt(pstCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(pstCurl, CURLOPT_XFERINFOFUNCTION, UPDATE_HttpProgress);
    curl_easy_setopt(pstCurl, CURLOPT_XFERINFODATA, pstDownloadStat);
    curl_easy_setopt(pstCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(pstCurl, CURLOPT_MAXREDIRS, UPDATE_HTTP_MAX_REDIRS);
    curl_easy_setopt(pstCurl, CURLOPT_BUFFERSIZE, HTTP_RECEIVE_BUFFER);
}

// What libcurl knows of the last transfer.
struct TRANSFER_S {
    CURLcode enResult;
    long lResponseCode;
    curl_off_t llAnnounced;  // announced body length, -1 when not announced
    curl_off_t llReceived;   // body bytes received
};

TRANSFER_S Perform(CURL *pstCurl)
{
    TRANSFER_S stXfer = {curl_easy_perform(pstCurl), 0, -1, 0};
    curl_easy_getinfo(pstCurl, CURLINFO_RESPONSE_CODE, &stXfer.lResponseCode);
    curl_easy_getinfo(pstCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stXfer.llAnnounced);
    curl_easy_getinfo(pstCurl, CURLINFO_SIZE_DOWNLOAD_T, &stXfer.llReceived);
    return stXfer;
}

// A stalled transfer that brought some bytes, but not all it announced, is resumed.
bool ShouldResume(const TRANSFER_S &stXfer)
{
    uint32_t ulReceived = static_cast<uint32_t>(stXfer.llReceived);
    uint32_t ulAnnounced = stXfer.llAnnounced < 0 ? 0 : static_cast<uint32_t>(stXfer.llAnnounced);
    return stXfer.enResult == CURLE_OPERATION_TIMEDOUT && ulReceived != 0 && ulAnnounced != ulReceived;
}

}  // namespace

int UPDATE_HttpLoad(const char *pszUrl)
{
    if (UPDATE_PathExists(UPDATE_TMP_PACKAGE)) {
        return 0;
    }
    int lRet = UPDATE_InitDownloadStat(&g_stDownloadStat);
    if (lRet != 0) {
        UPDATE_Log("failed to init download stat");
        return lRet;
    }
    UPDATE_CopyText(g_stDownloadStat.szUrl, pszUrl != nullptr ? pszUrl : "");
    UPDATE_CopyText(g_stDownloadStat.szLocalFile, UPDATE_TMP_PACKAGE);
    return UPDATE_HttpDownload(&g_stDownloadStat);
}

int UPDATE_HttpDownload(DOWNLOAD_STAT_S *pstDownloadStat)
{
    // Created empty for reading and writing. A link put in its place in /tmp is not
    // followed, and the commands run meanwhile do not inherit the descriptor.
    UniqueFd fd(open(pstDownloadStat->szLocalFile, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    UniqueFile pstFile(fd.valid() ? fdopen(fd.get(), "w+") : nullptr);
    if (pstFile == nullptr) {
        UPDATE_Log("Fail to open file\n");
        return UPDATE_ERR_GENERAL;
    }
    fd.release();
    // Unbuffered before any write: every chunk is on disk when the next one arrives.
    setvbuf(pstFile.get(), nullptr, _IONBF, 0);

    UniqueCurl pstCurl(curl_easy_init());
    if (pstCurl == nullptr) {
        pstFile.reset();
        UPDATE_Log("NULL pointer");
        return UPDATE_ERR_GENERAL;
    }
    char szUrl[UPDATE_URL_SIZE] = {};
    UPDATE_CopyText(szUrl, pstDownloadStat->szUrl);
    SetOptions(pstCurl.get(), szUrl, pstFile.get(), pstDownloadStat);

    g_ulSincePause = 0;
    g_ullWritten = 0;
    g_ullBound = UPDATE_GetDownloadBound();
    g_bPastBound = false;
    int32_t lTotal = 0;  // bytes of the file so far, over every transfer
    bool bResumed = false;
    TRANSFER_S stXfer;
    for (;;) {
        stXfer = Perform(pstCurl.get());
        if (stXfer.enResult != CURLE_OK || stXfer.lResponseCode != HTTP_OK) {
            UPDATE_Log("Http breakpoint transmission fails. err is %d/%d\n", static_cast<int>(stXfer.enResult),
                       static_cast<int>(stXfer.lResponseCode));
        }
        lTotal = static_cast<int32_t>(static_cast<uint32_t>(lTotal) + static_cast<uint32_t>(stXfer.llReceived));
        curl_easy_setopt(pstCurl.get(), CURLOPT_RESUME_FROM, static_cast<long>(lTotal));
        if (!ShouldResume(stXfer)) {
            break;
        }
        bResumed = true;
    }

    if (stXfer.enResult != CURLE_OK) {
        if (g_bPastBound) {
            UPDATE_LogPastBound(g_ullBound);
        }
        pstCurl.reset();
        pstDownloadStat->ulStat = DOWNLOAD_STAT_FAILED;
        pstFile.reset();
        UPDATE_WriteDownloadEnd();
        UPDATE_RemoveDownload();
        UPDATE_Log("Fail to call curl_easy_perform, err:%d", static_cast<int>(stXfer.enResult));
        return UPDATE_HTTP_TRANSFER_FAILED;
    }

    // Only the answer the request asked for is a package: a whole file (200), or the
    // rest of it after a resume (206). An error page is never taken, however long.
    // After a resume the size that counts is that of the whole file; the length
    // announced for the last part covers only the rest.
    bool bGoodAnswer = stXfer.lResponseCode == (bResumed ? HTTP_PARTIAL : HTTP_OK);
    int32_t lSize = bResumed ? lTotal : static_cast<int32_t>(stXfer.llAnnounced);
    if (bGoodAnswer && lSize >= UPDATE_HTTP_MIN_SIZE) {
        pstDownloadStat->ulStat = DOWNLOAD_STAT_RUNNING;
    } else {
        pstDownloadStat->ulStat = DOWNLOAD_STAT_TOO_SMALL;
        UPDATE_WriteDownloadEnd();
        UPDATE_Log("File too small, maybe no file on website.");
    }
    pstCurl.reset();
    pstFile.reset();
    return static_cast<int>(pstDownloadStat->ulStat);
}

size_t UPDATE_HttpWriteData(void *pData, size_t ulSize, size_t ulCount, void *pStream)
{
    FILE *pstFile = static_cast<FILE *>(pStream);
    // A body that would take the file past the bound is not written: the short count
    // ends the transfer with a write error, a failed download.
    const uint64_t ullPiece = static_cast<uint64_t>(ulSize) * ulCount;
    if (g_ullWritten + ullPiece > g_ullBound) {
        g_bPastBound = true;
        return 0;
    }
    g_ullWritten += ullPiece;
    size_t ulWritten = fwrite(pData, ulSize, ulCount, pstFile);
    fflush(pstFile);
    g_ulSincePause += ulSize * ulCount;
    if (g_ulSincePause >= static_cast<size_t>(HTTP_RECEIVE_BUFFER)) {
        g_ulSincePause = 0;
        MACHINE_SleepMs(1);
    }
    return ulWritten;
}

int UPDATE_HttpProgress(void *pUser, curl_off_t llDlTotal, curl_off_t llDlNow, curl_off_t llUlTotal,
                        curl_off_t llUlNow)
{
    (void)llUlTotal;
    (void)llUlNow;
    DOWNLOAD_STAT_S *pstDownloadStat = pUser != nullptr ? static_cast<DOWNLOAD_STAT_S *>(pUser) : &g_stDownloadStat;

    UPDATE_LockStatus();
    pstDownloadStat->ulStat = DOWNLOAD_STAT_RUNNING;
    pstDownloadStat->dDlTotal = static_cast<double>(llDlTotal);
    pstDownloadStat->dDlNow = static_cast<double>(llDlNow);
    // While the total is not known yet the percentage stays 0.
    pstDownloadStat->ulDownladRate =
        llDlTotal > 0 ? static_cast<uint32_t>(pstDownloadStat->dDlNow * 100.0 / pstDownloadStat->dDlTotal) : 0;
    UPDATE_UnlockStatus();

    UPDATE_WriteDownloadStat();
    return 0;
}
