/*
 * Appends time-stamped messages to one process-wide stream and can echo them to standard output.
 * Opening sets the stream, closing clears it, and the writer tests it on each call, so a message
 * can be issued with no log open. The file part and the echo are separate steps that each format
 * the same arguments.
 */
#include "frontend/update_log.h"

#include <cstdarg>
#include <ctime>

namespace {
FILE *g_pstLogFile = nullptr;

// Gives 0 for a value outside 0 to lMax. The precision in "%.2d" or "%.4d" is only a minimum, so a
// year of 10000 would otherwise print five digits.
int LogField(int lValue, int lMax)
{
    return (lValue < 0 || lValue > lMax) ? 0 : lValue;
}
}

void UPDATE_LogWrite(const char *pszSource, int lLine, int bEcho, const char *pszFmt, ...)
{
    if (g_pstLogFile != nullptr) {
        time_t now = time(nullptr);
        struct tm stTm = {};
        localtime_r(&now, &stTm);
        // Each field is brought into its printed width, so the 12-byte buffers hold it.
        char szDate[12];
        char szTime[12];
        snprintf(szDate, sizeof(szDate), "%.4d-%.2d-%.2d", LogField(stTm.tm_year + 1900, 9999),
                 LogField(stTm.tm_mon + 1, 99), LogField(stTm.tm_mday, 99));
        snprintf(szTime, sizeof(szTime), "%.2d:%.2d:%.2d", LogField(stTm.tm_hour, 99), LogField(stTm.tm_min, 99),
                 LogField(stTm.tm_sec, 99));

        // One locked write sequence per line, so that two threads never interleave.
        flockfile(g_pstLogFile);
        fprintf(g_pstLogFile, "%s %s[%s %d]", szDate, szTime, pszSource, lLine);
        va_list ap;
        va_start(ap, pszFmt);
        vfprintf(g_pstLogFile, pszFmt, ap);
        va_end(ap);
        fflush(g_pstLogFile);
        funlockfile(g_pstLogFile);
    }
    if (bEcho) {
        va_list ap;
        // The list is started anew, because vfprintf leaves the one it was given unusable.
        va_start(ap, pszFmt);
        vfprintf(stdout, pszFmt, ap);
        va_end(ap);
        fflush(stdout);
    }
}

int UPDATE_LogOpen(const char *pszPath)
{
    UPDATE_LogClose();
    g_pstLogFile = fopen(pszPath, "a+");
    return g_pstLogFile != nullptr ? 0 : -1;
}

void UPDATE_LogClose(void)
{
    if (g_pstLogFile != nullptr) {
        fclose(g_pstLogFile);
        g_pstLogFile = nullptr;
    }
}

FILE *UPDATE_LogStream(void)
{
    return g_pstLogFile;
}
