# SPDX-License-Identifier: Apache-2.0
# The updater's information actions on the device: the version report shows the board
# files and the version file, and a run without arguments prints the usage and ends 255.
bench_update -version > /tmp/version.txt; s=$?
cat /tmp/version.txt
expect_eq "version report status" 0 "$s"
expect_grep "board type" "^Board type: NVR-INFO-12\$" /tmp/version.txt
expect_grep "boot-loader version" "^Uboot version: U-Boot 2010.06 rev 7\$" /tmp/version.txt
expect_grep "current version" "^Current version: R3010P05\$" /tmp/version.txt
expect_grep "inner version" "^Inerversion: V3.01.0042\$" /tmp/version.txt
bench_update > /tmp/usage.txt; s=$?
expect_eq "no arguments ends 255" 255 "$s"
expect_grep "usage text" "^Update v2.01" /tmp/usage.txt
