// SPDX-License-Identifier: Apache-2.0
// A package's updater that records how it was started (a program for the board, as the
// hand-over starts nothing else): its argument vector, one argument a line between
// brackets, appended to /tmp/argv_double.log with a line "--" after each run. Like the
// real updater at the end of a run it removes /tmp/Program.bin when /tmp/argv_double.rm
// exists. Ends with the status in /tmp/argv_double.status (default 0).
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (FILE *pstLog = fopen("/tmp/argv_double.log", "a")) {
        for (int i = 0; i < argc; ++i) {
            fprintf(pstLog, "[%s]\n", argv[i]);
        }
        fputs("--\n", pstLog);
        fclose(pstLog);
    }
    if (access("/tmp/argv_double.rm", F_OK) == 0) {
        unlink("/tmp/Program.bin");
    }
    int lStatus = 0;
    if (FILE *pstStatus = fopen("/tmp/argv_double.status", "r")) {
        if (fscanf(pstStatus, "%d", &lStatus) != 1) {
            lStatus = 0;
        }
        fclose(pstStatus);
    }
    return lStatus;
}
