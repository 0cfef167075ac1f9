# SPDX-License-Identifier: Apache-2.0
# The packages a release engineer makes by the documents, installed on board 12: the
# README's release path and the EXAMPLES of update-pkg(1), run on the host as they stand
# before the scenario (tests/support/release_path.py; for this machine's updater), on a
# recorder of type NVR12 with the public version B1234P04 they are made for.
# 1. The README's package (kernel, program, its own updater, a customization archive),
#    signed with the release key: handed over to its updater, which installs it.
# 2. The EXAMPLES' last package (kernel and program, both signatures), installed directly
#    by a device that holds both public keys.
# Each ends with 0, the reboot procedure, the update record and the chip holding the
# images at their partitions' starts.
case $(uname -m) in
    x86_64) arch=x86-64 ;;
    arm*) arch=arm ;;
    *) bench_fail_now "no packages for the machine $(uname -m)" ;;
esac
rel=/tmp/release/$arch
for other in /tmp/release/*; do [ "$other" = "$rel" ] || rm -rf "$other"; done
expect_ok "the packages were made for $arch" test -s "$rel/readme/Program.bin" -a -s "$rel/man/Program.bin"
mkdir -p /var/runtime/log

# 1. The README's package.
cp "$rel/readme/pub_key" /.pub_key
proc_update -local "$rel/readme" all
expect_eq "README: exit status" 0 "$PROC_STATUS"
expect_grep "README: signature checked" "Head DigSig is equal to DigSigResult!" /var/log/update.log
proc_expect_out "README: handed over" "Launch update cmd (/tmp/busybox update -local '/tmp/' 'all' '-w' -loop)"
proc_expect_out "README: the package's updater reports" "update all success!"
proc_expect_out "README: success line" "Update success. System reboot now..."
expect_same "README: the package's updater ran" "$rel/readme/update" /tmp/busybox
expect_same "README: the customization archive applied" "$rel/readme/cfginfo.txt" /var/bench/loadtools/CfgInfo
proc_expect_reboot "README: reboot procedure" yes
proc_expect_record "README" V2.01.0001 "R7 build 41"
proc_expect_flash "README: flash holds the kernel and the program" \
    "$PROC_OFF_KERNEL=$rel/readme/uImage" "$PROC_OFF_PROGRAM=$rel/readme/program.img"

# 2. The EXAMPLES' package: both key files, no updater entry.
cp "$rel/man/pub_key" /.pub_key
cp "$rel/man/pub_key_p256" /.pub_key_p256
rm -f /tmp/busybox
proc_update -local "$rel/man" all
expect_eq "EXAMPLES: exit status" 0 "$PROC_STATUS"
expect_grep "EXAMPLES: the ordered signature checked" "ordered signature good." /var/log/update.log
if grep -q "Launch update cmd" "$PROC_OUT"; then bench_fail_now "EXAMPLES: handed over"; fi
proc_expect_out "EXAMPLES: kernel step" "update uImage......"
proc_expect_out "EXAMPLES: program step" "update program......"
proc_expect_out "EXAMPLES: success line" "Update success. System reboot now..."
proc_expect_reboot "EXAMPLES: reboot procedure" yes
proc_expect_record "EXAMPLES" V2.01.0001 "R7 build 41"
proc_expect_flash "EXAMPLES: flash holds the kernel and the program" \
    "$PROC_OFF_KERNEL=$rel/man/uImage" "$PROC_OFF_PROGRAM=$rel/man/program.img"
