# SPDX-License-Identifier: Apache-2.0
# Without /.version the version report shows "Unknown" for the installed versions and
# still the board files.
expect_fail "no version file" test -e /.version
bench_update -version > /tmp/version.txt; s=$?
cat /tmp/version.txt
expect_eq "version report status" 0 "$s"
expect_grep "current version" "^Current version: Unknown\$" /tmp/version.txt
expect_grep "inner version" "^Inerversion: Unknown\$" /tmp/version.txt
expect_grep "board type" "^Board type: BENCH-NVR12\$" /tmp/version.txt
