// SPDX-License-Identifier: Apache-2.0
#include "base/update_log.h"

#include "base/block_io.h"
#include "base/update_status.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {
// Sends messages to one process-wide append stream and to stdout, by two routes. UPDATE_LogWrite
// formats through stdio under the stream's own lock. UPDATE_LogPrepareNote instead flushes and
// stamps ahead of time, so that UPDATE_LogWriteNote can build its line in a stack buffer and send
// it with raw writes. Once a worker was started, opening and closing leave the stream pointer
// alone, which is why it is read here without a lock.
FILE *g_pstLogFile = nullptr;

// An out-of-range value becomes 0 rather than the nearest limit: a year of 10000 prints as "0000".
int LogField(int lValue, int lMax)
{
    return (lValue < 0 || lValue > lMax) ? 0 : lValue;
}

// Formats "YYYY-MM-DD HH:MM:SS" of the current local time. Each field is brought into
// its printed width first, so the two 12-byte buffers always hold it.
void LogStamp(char *pszOut, size_t ulSize)
{
    time_t now = time(nullptr);
    struct tm stTm = {};
    localtime_r(&now, &stTm);
    char szDate[12];
    char szTime[12];
    snprintf(szDate, sizeof(szDate), "%.4d-%.2d-%.2d", LogField(stTm.tm_year + 1900, 9999),
             LogField(stTm.tm_mon + 1, 99), LogField(stTm.tm_mday, 99));
    snprintf(szTime, sizeof(szTime), "%.2d:%.2d:%.2d", LogField(stTm.tm_hour, 99), LogField(stTm.tm_min, 99),
             LogField(stTm.tm_sec, 99));
    snprintf(pszOut, ulSize, "%s %s", szDate, szTime);
}

// Async-signal-safe pieces of UPDATE_LogWriteNote.
size_t NoteAppend(char *pszBuf, size_t ulSize, size_t ulLen, const char *pszText)
{
    if (pszText == nullptr) {
        return ulLen;
    }
    // The + 1 keeps the last byte for the NUL, so a 512-byte buffer holds at most 511 characters
    // and longer text is cut.
    while (*pszText != '\0' && ulLen + 1 < ulSize) {
        pszBuf[ulLen++] = *pszText++;
    }
    pszBuf[ulLen] = '\0';
    return ulLen;
}

size_t NoteAppendNumber(char *pszBuf, size_t ulSize, size_t ulLen, int lValue)
{
    char szDigits[16];
    size_t ulDigits = 0;
    // Negating as unsigned keeps the most negative int defined: its magnitude 2147483648 does not
    // fit an int.
    unsigned int ulValue = lValue < 0 ? 0u - static_cast<unsigned int>(lValue) : static_cast<unsigned int>(lValue);
    // Digits come out lowest first and are reversed below: -120 is collected as "021-" and becomes
    // "-120". The loop body runs once even for 0, which gives "0".
    do {
        szDigits[ulDigits++] = static_cast<char>('0' + ulValue % 10);
        ulValue /= 10;
    } while (ulValue != 0);
    if (lValue < 0) {
        szDigits[ulDigits++] = '-';
    }
    char szText[16];
    for (size_t i = 0; i < ulDigits; ++i) {
        szText[i] = szDigits[ulDigits - 1 - i];
    }
    szText[ulDigits] = '\0';
    return NoteAppend(pszBuf, ulSize, ulLen, szText);
}

void NoteWriteAll(int fd, const char *pBuf, size_t ulLen)
{
    bool bError = false;
    (void)UPDATE_WriteUntil(fd, pBuf, ulLen, &bError);
}
}

void UPDATE_LogWrite(const char *pszSource, int lLine, int bEcho, const char *pszFmt, ...)
{
    int lSavedErrno = errno;
    if (g_pstLogFile != nullptr) {
        char szStamp[24];
        LogStamp(szStamp, sizeof(szStamp));
        // One locked write sequence per line, so that two threads never interleave.
        flockfile(g_pstLogFile);
        fprintf(g_pstLogFile, "%s[%s %d]", szStamp, pszSource, lLine);
        va_list ap;
        va_start(ap, pszFmt);
        vfprintf(g_pstLogFile, pszFmt, ap);
        va_end(ap);
        fflush(g_pstLogFile);
        funlockfile(g_pstLogFile);
    }
    if (bEcho) {
        // The first vfprintf used up its argument list, so the echo has to start a new one.
        va_list ap;
        va_start(ap, pszFmt);
        flockfile(stdout);
        vfprintf(stdout, pszFmt, ap);
        fflush(stdout);
        funlockfile(stdout);
        va_end(ap);
    }
    errno = lSavedErrno;
}

int UPDATE_LogOpen(const char *pszPath)
{
    // A running worker may be using the stream, so it is not replaced; pszPath is ignored and only
    // the present state is reported.
    if (UPDATE_WorkerStarted()) {
        return g_pstLogFile != nullptr ? 0 : -1;
    }
    UPDATE_LogClose();
    g_pstLogFile = fopen(pszPath, "a+");
    return g_pstLogFile != nullptr ? 0 : -1;
}

void UPDATE_LogClose(void)
{
    if (g_pstLogFile != nullptr && !UPDATE_WorkerStarted()) {
        fclose(g_pstLogFile);
        g_pstLogFile = nullptr;
    }
}

FILE *UPDATE_LogStream(void)
{
    return g_pstLogFile;
}

void UPDATE_LogPrepareNote(UPDATE_LOG_NOTE_S *pstNote)
{
    int lSavedErrno = errno;
    // Text still buffered in stdio would otherwise appear after the child's direct writes, or out
    // of order with them.
    fflush(stdout);
    pstNote->szStamp[0] = '\0';
    pstNote->lLogFd = -1;
    if (g_pstLogFile != nullptr) {
        fflush(g_pstLogFile);
        LogStamp(pstNote->szStamp, sizeof(pstNote->szStamp));
        pstNote->lLogFd = fileno(g_pstLogFile);
    }
    errno = lSavedErrno;
}

void UPDATE_LogWriteNote(const UPDATE_LOG_NOTE_S *pstNote, const char *pszSource, int lLine,
                         const char *const *apszTexts, size_t ulCount)
{
    int lSavedErrno = errno;
    char szLine[512];
    size_t ulLen = 0;
    szLine[0] = '\0';
    if (pstNote->lLogFd >= 0) {
        ulLen = NoteAppend(szLine, sizeof(szLine), ulLen, pstNote->szStamp);
        ulLen = NoteAppend(szLine, sizeof(szLine), ulLen, "[");
        ulLen = NoteAppend(szLine, sizeof(szLine), ulLen, pszSource);
        ulLen = NoteAppend(szLine, sizeof(szLine), ulLen, " ");
        ulLen = NoteAppendNumber(szLine, sizeof(szLine), ulLen, lLine);
        ulLen = NoteAppend(szLine, sizeof(szLine), ulLen, "]");
    }
    size_t ulPrefix = ulLen;
    for (size_t i = 0; i < ulCount; ++i) {
        ulLen = NoteAppend(szLine, sizeof(szLine), ulLen, apszTexts[i]);
    }
    if (pstNote->lLogFd >= 0) {
        NoteWriteAll(pstNote->lLogFd, szLine, ulLen);
    }
    NoteWriteAll(STDOUT_FILENO, szLine + ulPrefix, ulLen - ulPrefix);
    errno = lSavedErrno;
}
