#!/bin/sh
# A package's updater that records how it was started: its argument vector, one
# argument a line between brackets, appended to /tmp/argv_double.log with a line "--"
# after each run. Like the real updater at the end of a run it removes /tmp/Program.bin
# when /tmp/argv_double.rm exists. Ends with the status in /tmp/argv_double.status
# (default 0).
{
    for a in "$0" "$@"; do
        printf '[%s]\n' "$a"
    done
    echo --
} >> /tmp/argv_double.log
[ ! -e /tmp/argv_double.rm ] || rm -f /tmp/Program.bin
exit "$(cat /tmp/argv_double.status 2>/dev/null || echo 0)"
