// SPDX-License-Identifier: Apache-2.0
// The one log facility of the updater.
//
// Every message is of one of two kinds, fixed where it is issued:
//   UPDATE_Log     - written to the log file with the prefix, and without it to stdout;
//   UPDATE_LogFile - written to the log file only.
// A log line reads "YYYY-MM-DD HH:MM:SS[source line]message"; the message is written as
// the caller passes it, so one without a final newline leaves the next line on the same
// line. The source name is that of the module issuing the line: a file of another
// module sets it after its includes:
//
//   #undef UPDATE_LOG_SOURCE
//   #define UPDATE_LOG_SOURCE "ver_cmp"
//
// The log stream is closed (null) until the supervisor opens it; logged-only messages
// are then dropped and echoed messages still reach stdout. Logging never changes errno.
#ifndef BASE_UPDATE_LOG_H
#define BASE_UPDATE_LOG_H

#include <cstddef>
#include <cstdio>

#ifndef UPDATE_LOG_SOURCE
#define UPDATE_LOG_SOURCE "update"
#endif

#define UPDATE_LOG_PATH "/var/log/update.log"

#define UPDATE_Log(...) UPDATE_LogWrite(UPDATE_LOG_SOURCE, __LINE__, 1, __VA_ARGS__)
#define UPDATE_LogFile(...) UPDATE_LogWrite(UPDATE_LOG_SOURCE, __LINE__, 0, __VA_ARGS__)

// Writes one message; bEcho selects the logged-and-echoed kind.
void UPDATE_LogWrite(const char *pszSource, int lLine, int bEcho, const char *pszFmt, ...)
    __attribute__((format(printf, 4, 5)));

// Opens the log stream in append mode ("a+"); closes a stream that is already open.
// Returns 0, or -1 when the file cannot be opened (the stream then stays closed).
// The stream is opened and closed only while the process has one thread: once a worker
// thread was started (UPDATE_WorkerStarted) the stream is left as it is until the
// process exits, and this returns 0 when a stream is open, -1 when none is.
int UPDATE_LogOpen(const char *pszPath);

// Closes the log stream if it is open and marks it closed; does nothing once a worker
// thread was started.
void UPDATE_LogClose(void);

// The log stream, or null while it is closed (for callers that hand it to a shell
// redirection or to tests).
FILE *UPDATE_LogStream(void);

// Logging from a vfork child, which shares the parent's memory and must neither touch
// stdio (its buffers and locks belong to the parent) nor call localtime. The parent
// prepares the note just before vfork: it flushes stdout and stamps the date and time.
// The child then writes one logged-and-echoed message, made of the given texts, with
// write(2) straight to the log file and to stdout. Async-signal-safe.
struct UPDATE_LOG_NOTE_S {
    char szStamp[24];  // "YYYY-MM-DD HH:MM:SS", empty while the log stream is closed
    int lLogFd;        // descriptor of the log stream, -1 while it is closed
};

void UPDATE_LogPrepareNote(UPDATE_LOG_NOTE_S *pstNote);

void UPDATE_LogWriteNote(const UPDATE_LOG_NOTE_S *pstNote, const char *pszSource, int lLine,
                         const char *const *apszTexts, size_t ulCount);

#define UPDATE_LogNote(pstNote, ...)                                                              \
    do {                                                                                          \
        const char *const apszNoteTexts_[] = {__VA_ARGS__};                                       \
        UPDATE_LogWriteNote((pstNote), UPDATE_LOG_SOURCE, __LINE__, apszNoteTexts_,               \
                            sizeof(apszNoteTexts_) / sizeof(apszNoteTexts_[0]));                  \
    } while (0)

#endif
