// SPDX-License-Identifier: Apache-2.0
// HTTP download of the package to "/tmp/Program.bin" with libcurl's easy interface,
// resumed from the byte where a stalled transfer stopped. Progress and status go to the
// download status record and file (retrieval/download_stat.h).
#ifndef RETRIEVAL_HTTP_LOAD_H
#define RETRIEVAL_HTTP_LOAD_H

#include "base/update_error.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdio>

struct DOWNLOAD_STAT_S;

// Results of UPDATE_HttpLoad / UPDATE_HttpDownload besides 0 and -1: UPDATE_HTTP_TOO_SMALL
// (body shorter than UPDATE_HTTP_MIN_SIZE, or an error answer) and
// UPDATE_HTTP_TRANSFER_FAILED (base/update_error.h).
constexpr long UPDATE_HTTP_MIN_SIZE = 10240;    // smallest accepted download
constexpr long UPDATE_HTTP_LOW_SPEED = 1;       // bytes per second that count as moving
constexpr long UPDATE_HTTP_LOW_SPEED_TIME = 30; // seconds below that speed that abort a transfer
constexpr long UPDATE_HTTP_MAX_REDIRS = 3;

// Downloads pszUrl to "/tmp/Program.bin". 0 at once, without a request, when that file
// exists. Otherwise resets the download status record (its result when that fails),
// records the URL and the destination in it and returns UPDATE_HttpDownload's result.
int UPDATE_HttpLoad(const char *pszUrl);

// Runs the download described by the record (szUrl to szLocalFile). 0 downloaded,
// 2 too small (or not a good answer), 4 transfer failed, -1 the destination or the
// libcurl handle cannot be created. After 2 or 4 the destination and the status file
// are gone.
int UPDATE_HttpDownload(DOWNLOAD_STAT_S *pstDownloadStat);

// libcurl write callback: writes the piece to pStream (a FILE *, unbuffered), flushes
// it, and pauses 1 ms after each chunk of the receive buffer's size. Returns the number
// of items written: none for a piece that would take the download (every transfer of
// it) past UPDATE_GetDownloadBound, which makes it fail.
size_t UPDATE_HttpWriteData(void *pData, size_t ulSize, size_t ulCount, void *pStream);

// libcurl transfer-info callback: records the totals and the percentage of the current
// transfer in the download status record and publishes them. Always 0.
int UPDATE_HttpProgress(void *pUser, curl_off_t llDlTotal, curl_off_t llDlNow, curl_off_t llUlTotal,
                        curl_off_t llUlNow);

#endif
