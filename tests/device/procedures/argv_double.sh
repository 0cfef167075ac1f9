#!/bin/sh
# A package's updater that records how it was started: its argument vector, one
# argument a line between brackets, in /tmp/argv_double.log (appended, a line "--" after
# each run), then ends with the status named in /tmp/argv_double.status (default 0).
{
    for a in "$0" "$@"; do
        printf '[%s]\n' "$a"
    done
    echo --
} >> /tmp/argv_double.log
exit "$(cat /tmp/argv_double.status 2>/dev/null || echo 0)"
