// The one log facility of the updater.
//
// Every message is of one of two kinds, fixed where it is issued:
//   UPDATE_Log     - written to the log file with the prefix, and without it to stdout;
//   UPDATE_LogFile - written to the log file only.
// A log line reads "YYYY-MM-DD HH:MM:SS[source line]message". The source name is that
// of the module issuing the line: a file of another module sets it after its includes:
//
//   #undef UPDATE_LOG_SOURCE
//   #define UPDATE_LOG_SOURCE "ver_cmp"
//
// The log stream is closed (null) until the supervisor opens it; logged-only messages
// are then dropped and echoed messages still reach stdout.
#ifndef FRONTEND_UPDATE_LOG_H
#define FRONTEND_UPDATE_LOG_H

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
int UPDATE_LogOpen(const char *pszPath);

// Closes the log stream if it is open and marks it closed.
void UPDATE_LogClose(void);

// The log stream, or null while it is closed (for callers that hand it to a shell
// redirection or to tests).
FILE *UPDATE_LogStream(void);

#endif
