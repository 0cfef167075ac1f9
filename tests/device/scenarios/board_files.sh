# SPDX-License-Identifier: Apache-2.0
# Board files hold what the scenario set (see the SET options of this scenario), while
# /proc/self/exe, /proc/mtd and /proc/mounts stay the kernel's own.
expect_eq "board type" "NVR-TEST-12" "$(cat /proc/board_type)"
expect_eq "boot-loader revision" "U-Boot 2013.01 (bench)" "$(cat /proc/uboot_rev)"
expect_eq "kernel command line" "console=ttyS0 root=/dev/mtdblock5 rootfstype=jffs2" "$(cat /proc/cmdline)"
expect_eq "boot environment, line 2" "bootcmd" "$(sed -n 2p /proc/env)"
expect_eq "version file" "PUB:R2000P02" "$(head -n 1 /.version)"
expect_eq "device capability file" "<devcap/>" "$(cat /var/devcap/devcap.xml)"
expect_fail "no public key unless set" test -e /.pub_key

# Kernel files that keep working.
expect_eq "/proc/self/exe of busybox" /bin/busybox "$(readlink /proc/self/exe)"
expect_eq "exe link of the running daemon" /usr/lib/bench/tool_double "$(readlink /proc/$(pidof daemon)/exe)"
cp /bin/busybox /tmp/readlink
expect_eq "/proc/self/exe of a copy run from /tmp" /tmp/readlink "$(/tmp/readlink /proc/self/exe)"
expect_grep "/proc/mtd is the kernel's" '^mtd5: 00cd0000 00010000 "program"' /proc/mtd
expect_grep "/proc/mounts is the kernel's" '^proc /proc proc' /proc/mounts
expect_eq "pidof sees the recorder's processes" 2 "$(pidof daemon core | wc -w)"

# Changing board files at run time, /proc/mounts included.
bench_set /proc/board_type "OTHER\n"
expect_eq "board type changed" OTHER "$(cat /proc/board_type)"
bench_set /proc/mounts "ubi1_0 /var/runtime ubifs rw 0 0\n"
expect_grep "set mount table" "ubi1_0 /var/runtime" /proc/mounts
bench_set /proc/mounts ""
expect_grep "mount table back to the kernel's" '^proc /proc proc' /proc/mounts
