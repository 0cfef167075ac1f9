// SPDX-License-Identifier: Apache-2.0
// The two progress files in /tmp that other programs on the recorder read to follow an
// update, and the one way to publish progress.
//
//   "/tmp/download_stat.log"  state of the HTTP download: "Stat:%u,DownladRate:%u",
//                             no line end
//   "/tmp/update_rate.log"    overall progress in unsigned decimal, no line end:
//                             0 to 100, 101 for failure
//
// Every stage of an update publishes its value with UPDATE_SetUpdateRate, which writes
// the rate file and the shared progress state (base/update_status.h). When an HTTP
// download was started in this process (szUrl not empty), a value up to 100 is folded
// with the download percentage, so the download covers the first half of the progress,
// and a failed download turns every later value into 101.
#ifndef RETRIEVAL_DOWNLOAD_STAT_H
#define RETRIEVAL_DOWNLOAD_STAT_H

#include "base/update_error.h"

#include <cstddef>
#include <cstdint>

constexpr const char DOWNLOAD_STAT_FILE[] = "/tmp/download_stat.log";
constexpr const char UPDATE_RATE_FILE[] = "/tmp/update_rate.log";

// Download status codes (Stat).
constexpr uint32_t DOWNLOAD_STAT_RUNNING = 0;     // running normally, or finished
constexpr uint32_t DOWNLOAD_STAT_STARTED = 1;     // started, no progress reported yet
// The status of a finished download is also its result (base/update_error.h).
constexpr uint32_t DOWNLOAD_STAT_TOO_SMALL = UPDATE_HTTP_TOO_SMALL;      // body shorter than 10240 bytes
constexpr uint32_t DOWNLOAD_STAT_FAILED = UPDATE_HTTP_TRANSFER_FAILED;  // transfer failed; also: status file missing
constexpr uint32_t DOWNLOAD_STAT_UNREADABLE = 5;  // status file present but unreadable

// Overall progress values.
constexpr uint32_t UPDATE_RATE_DONE = 100;
constexpr uint32_t UPDATE_RATE_FAILED = 101;

constexpr size_t DOWNLOAD_URL_SIZE = 256;
constexpr size_t DOWNLOAD_LOCAL_FILE_SIZE = 128;

// The HTTP download status record of the process.
struct DOWNLOAD_STAT_S {
    double dDlTotal;                             // bytes the current transfer expects
    double dDlNow;                               // bytes the current transfer has received
    uint32_t ulDownladRate;                      // download percentage, 0 to 100
    uint32_t ulStat;                             // DOWNLOAD_STAT_*
    char szUrl[DOWNLOAD_URL_SIZE];               // empty while no HTTP download was started
    char szLocalFile[DOWNLOAD_LOCAL_FILE_SIZE];  // destination file ("/tmp/Program.bin")
};

// The one record of the process. Written by the HTTP download (in the thread that
// publishes progress) and read by the publisher in that same thread; only one thread
// publishes at a time.
extern DOWNLOAD_STAT_S g_stDownloadStat;

// Removes the downloaded package and the status file ("rm -rf /tmp/Program.bin
// /tmp/download_stat.log").
void UPDATE_RemoveDownload(void);

// Clears g_stDownloadStat. Called by UPDATE_Main at start, while the process has one
// thread.
void UPDATE_ClearDownloadStat(void);

// Resets *pstStat (Stat 1, percentage 0, totals 0, URL and file cleared) and writes the
// first status line. No file lock is taken and nothing is published. Returns 0, -1 (line
// too long), -3 (file cannot be opened) or -6 (line cannot be written).
int UPDATE_InitDownloadStat(DOWNLOAD_STAT_S *pstStat);

// Writes the status line of g_stDownloadStat under an exclusive file lock, then
// publishes the stage value 0 (half the download percentage while a download runs).
// Returns 0, or -1 when the file cannot be opened or written (nothing published then).
int UPDATE_WriteDownloadStat(void);

// The last value given to UPDATE_SetUpdateRate in this process, before any folding (0
// before the first).
uint32_t UPDATE_LastUpdateRate(void);

// The same for a download that has ended in failure (status 2 or 4): the status line,
// then the folded value (101, the package and the status file removed) written to the
// rate file only. The shared progress state is left to the caller's failure report
// (UPDATE_ReportFail), which stores 101 and the failure code in one step: a failure
// value stored here first would let the watch end the update with -1.
int UPDATE_WriteDownloadEnd(void);

// Reads the status file: status 4 and percentage 0 when it does not exist; outputs left
// untouched when it cannot be opened; a field that does not parse reads as 0.
void UPDATE_ReadDownloadStat(uint32_t *pulDownloadRate, uint32_t *pulStat);

// The status line as the reader takes it ("Stat:%u,DownladRate:%u"): both outputs are
// written, a field that does not parse as 0.
void UPDATE_ParseDownloadStat(const char *pszLine, uint32_t *pulDownloadRate, uint32_t *pulStat);

// Folds *pulRate with the download percentage: status 0 or 1 gives the mean rounded
// down (a percentage above 100 counts as 100); any other status removes the package
// and the status file and gives 101.
void UPDATE_MergeDownloadRate(uint32_t *pulRate);

// Publishes an overall progress value: folds it (values up to 100, while szUrl is set),
// writes the rate file and stores it in the shared progress state (101 sets the error
// code -1, anything else the progress with the done flag 0).
void UPDATE_SetUpdateRate(uint32_t ulRate);

// Reports a failure of the update: publishes 101 (rate file) and stores lErrCode as the
// update's error (-1 for 0) in one step, so the watch loop never sees another code. Used
// by the worker and by the hand-over; the watch loop ends with this code.
void UPDATE_ReportFail(int32_t lErrCode);

#endif
