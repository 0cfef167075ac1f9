#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The demo as a newcomer sees it: runs tests/device/demo.sh, noting when each line
# arrives, and checks that the recorder's console is shown as it runs (the scenario's
# first lines come well before its end), that the package tool's and the device's own
# verdicts on the package are shown (update-pkg's signature line, the updater's CRC and
# signature lines from its log), and that the demo ends by naming the directory of the
# run's files, which holds them.   demo_check.sh BUILD_DIR [arm]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
fail() {
    cat "$log"
    echo "FAIL: $*"
    exit 1
}
status=0
"$here/demo.sh" "$build" ${2:+"$2"} 2>&1 | while IFS= read -r line; do
    printf '%s %s\n' "$(date +%s.%N)" "$line"
done >"$log" || status=$?
[ "$status" = 0 ] || fail "demo.sh exited with $status"
at() { awk -v p="$1" 'index($0, p) { print $1; exit }' "$log"; }
first=$(at " == flash (/proc/mtd)")
passed=$(at " run_scenario: passed")
[ -n "$first" ] && [ -n "$passed" ] || fail "the scenario's first line or the passed line is missing"
awk -v a="$first" -v b="$passed" 'BEGIN { exit !(b - a >= 5) }' ||
    fail "the console came at once ($first, passed at $passed), not as the device ran"
grep -q ' signature:      good$' "$log" || fail "update-pkg's signature line is not shown"
grep -q 'Count sha256 over!$' "$log" || fail "the device's signature check line is not shown"
grep -q 'Read head crc: [0-9]*, count file crc: [0-9]*\.$' "$log" || fail "the device's CRC check line is not shown"
work=$(sed -n 's/^[0-9.]* == the recorder.s files of this run: //p' "$log")
[ -n "$work" ] || fail "the demo does not say where the run's files are"
[ -f "$work/console.log" ] && [ -f "$work/out/update.log" ] || fail "$work lacks console.log or out/update.log"
echo "demo: console shown as it ran ($(awk -v a="$first" -v b="$passed" 'BEGIN { printf "%.1f", b - a }') s)," \
     "both verdicts shown, files of the run in $work"
