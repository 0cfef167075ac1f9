# SPDX-License-Identifier: Apache-2.0
# Package updaters that pass the ELF header check but that the kernel will not run, made
# from the recording double: program header size 0 and a file cut after its ELF header
# (refused by the ELF rule, which reads the program headers, before anything is
# extracted), and a missing or one-byte program interpreter (sound headers: refused when
# their exec fails, ENOENT and ENOEXEC, with no shell to read the file as a script). Each
# is refused with -14 in the install procedure's hand-over, in the hand-over of
# unrecognised arguments and in check mode; nothing runs, nothing is written, and no
# success is reported. Then a re-launched run refuses unrecognised arguments.
bench_install_pub_key
mkdir -p /var/runtime/log
proc_images
FORGE=/usr/lib/bench/procedures/forge_updater
for mode in phentsize0 cut interp-missing interp-short; do
    "$FORGE" "$mode" "$PROC_DOUBLE" "/tmp/img/$mode" || bench_fail_now "$mode not forged"
    proc_package "/tmp/$mode/Program.bin" --updater "/tmp/img/$mode"
done

# refused WHAT STATUS REBOOT MESSAGE ARGS...: one refused run; nothing ran or was written.
refused() {
    rf_what=$1 rf_status=$2 rf_reboot=$3 rf_msg=$4; shift 4
    rm -f /tmp/busybox
    : > /var/log/update.log
    proc_double 0
    proc_update "$@"
    expect_eq "$rf_what: exit status" "$rf_status" "$PROC_STATUS"
    proc_expect_out "$rf_what: message" "$rf_msg"
    expect_grep "$rf_what: message in the log" "$rf_msg" /var/log/update.log
    if grep -q "Update success" "$PROC_OUT" /var/log/update.log; then bench_fail_now "$rf_what: success reported"; fi
    proc_expect_reboot "$rf_what: reboot" "$rf_reboot"
    expect_eq "$rf_what: the package's updater never ran" "" "$(proc_argv)"
    proc_expect_pattern "$rf_what: flash untouched"
}

ELF_REFUSAL="the package's updater, is not a program for this machine."
for mode in phentsize0 cut; do
    refused "$mode, install procedure" 242 yes "$ELF_REFUSAL" -local "/tmp/$mode" all
    expect_fail "$mode: nothing extracted" test -e /tmp/busybox
    expect_grep "$mode, install procedure: failure line in the log" "Update failed. System reboot soon..." \
        /var/log/update.log
    refused "$mode, unrecognised arguments" 242 no "$ELF_REFUSAL" -local "/tmp/$mode" all -web
    expect_fail "$mode, unrecognised arguments: nothing extracted" test -e /tmp/busybox
    refused "$mode, check mode" 242 no "$ELF_REFUSAL" -local "/tmp/$mode" all -check
done

# Sound headers, an exec that fails: the first process refuses and reboots.
for spec in "interp-missing:No such file or directory" "interp-short:Exec format error"; do
    mode=${spec%%:*} why=${spec#*:}
    refused "$mode, install procedure" 242 yes \
        "the package's updater /tmp/busybox cannot be started: $why" -local "/tmp/$mode" all
    proc_expect_out "$mode, install procedure: run named" "update All.bin failed! ulRet=-14"
    proc_expect_out "$mode, install procedure: launched without a shell" \
        "Launch update cmd (/tmp/busybox update -local '/tmp"
    expect_eq "$mode, install procedure: last progress value" 101 "$(proc_rates | awk '{ print $NF }')"
    rm -f /tmp/Program.bin
    refused "$mode, unrecognised arguments" 242 yes \
        "the package's updater /tmp/busybox cannot be started: $why" -local "/tmp/$mode" all -web
    expect_grep "$mode, unrecognised arguments: failure line in the log" "Update failed. System reboot soon..." \
        /var/log/update.log
    expect_eq "$mode, unrecognised arguments: failure published" 101 "$(proc_rates | awk '{ print $NF }')"
done

# A re-launched run hands over no further: unrecognised arguments are refused with -1
# before anything is fetched or written.
proc_package /tmp/ok/Program.bin --updater "$PROC_DOUBLE"
refused "re-launched run, unrecognised arguments" 255 no \
    "arguments -web not recognised: a re-launched run (-loop) hands nothing over" -local /tmp/ok all -w -loop -web
proc_expect_rates "re-launched run: nothing fetched or published" ""
