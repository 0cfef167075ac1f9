# SPDX-License-Identifier: Apache-2.0
# The hand-over to a package's updater, seen by a recording double in its place: the
# argument vector of the install procedure's relocated full update and of the hand-over
# of unrecognised arguments (the two examples of the design) with the first process's
# one reboot, forwarded words that the parser knows refused, a directory holding blanks,
# quotes and $(...) read without a shell, words holding them arriving unchanged as one
# argument each, the
# updater's exit status passed on, check mode's plan line and verdict around the package's
# updater, the link moved back after a failed run, the dispatch
# of uImage then config, and a package whose updater entry alone was altered refused
# before its updater runs.
bench_install_pub_key
mkdir -p /var/runtime/log
proc_images
proc_package /mnt/usb/Program.bin --updater "$PROC_DOUBLE"

# 1. Relocated full update without force: the design's command line, the double's status
#    0 makes the run a success (no reboot with -wait).
proc_double 0 rm
proc_update -local /mnt/usb all -wait
expect_eq "relocated: exit status" 0 "$PROC_STATUS"
proc_expect_argv "relocated: argument vector" /tmp/busybox update -local /tmp/ all -w -loop
proc_expect_out "relocated: words" "after encode, szUpdatePara: all  -w"
proc_expect_rates "relocated: progress" "20 99 100"
proc_expect_reboot "relocated: -wait" no
expect_fail "relocated: package removed after success" test -e /tmp/Program.bin
expect_fail "relocated: no link left" test -e /tmp/lnAll.bin
proc_expect_pattern "relocated: the double wrote nothing"

# 2. Unrecognised arguments: the design's two examples (the board's all set hands over
#    all), the end lines in the log, a combination of types no word carries refused.
proc_double 0
proc_update -local /mnt/usb -web all
expect_eq "-web all: exit status" 0 "$PROC_STATUS"
proc_expect_argv "-web all: argument vector (the board's all set hands over all)" \
    /tmp/busybox update -local /tmp/ all -web -loop
proc_expect_reboot "-web all: the first process reboots once after the package's updater" yes
expect_grep "-web all: the success line in the log" "Update success. System reboot now..." /var/log/update.log
proc_update -local /mnt/usb uImage program -web
expect_eq "-web uImage program: exit status (-1)" 255 "$PROC_STATUS"
proc_expect_out "-web uImage program: refused" \
    "update types 0x3 cannot be handed to the package's updater: give all or a single type"
proc_expect_rates "-web uImage program: nothing fetched or published" ""
expect_eq "-web uImage program: the package's updater never ran" "" "$(proc_argv)"
proc_update -local /mnt/usb -web uImage -wait
proc_expect_argv "-web uImage -wait: argument vector" /tmp/busybox update -local /tmp/ uImage -w -web -loop
proc_double 3
proc_update -local /mnt/usb -web uImage -wait
expect_eq "-web: the updater's status is the exit status" 3 "$PROC_STATUS"
proc_expect_out "-web: failure message" "Launch update cmd (/tmp/busybox update -local '/tmp/' 'uImage' '-w' '-web' -loop) failed"
proc_expect_reboot "-web: a failed update reboots once, from the first process, even with -wait" yes
expect_grep "-web: the failure line in the log" "Update failed. System reboot soon..." /var/log/update.log
proc_double 0
proc_update -local /mnt/usb -web uImage -wait
proc_expect_reboot "-web -wait: success without reboot" no
proc_argv > /dev/null
# Check mode: this process shows the hand-over, and its verdict is the last line once the
# package's updater (which checks what it would write) ended well; after a failing one
# there is no verdict.
for hc_status in 0 3; do
    proc_double "$hc_status"
    proc_update -local /mnt/usb -web all -check
    expect_eq "-web -check, package's updater $hc_status: exit status" "$hc_status" "$PROC_STATUS"
    hc_want="plan: updater 'argv_double' runs"
    [ "$hc_status" != 0 ] || hc_want=$(printf '%s\n' "$hc_want" "check: package accepted, nothing written")
    expect_eq "-web -check, package's updater $hc_status: the plan and the verdict" "$hc_want" \
        "$(grep -E '^(plan|check): ' "$PROC_OUT")"
    [ "$hc_status" != 0 ] || expect_eq "-web -check: the verdict last" \
        "check: package accepted, nothing written" "$(tail -n 1 "$PROC_OUT")"
    expect_eq "-web -check, package's updater $hc_status: it ran once" 1 "$(proc_argv | grep -c -- '^--$')"
    proc_expect_reboot "-web -check, package's updater $hc_status: no reboot" no
done

# Forwarded words that the parser knows are refused before the fetch, naming the word;
# the package's updater never runs.
proc_update -local /mnt/usb all -p
expect_eq "forwarded -p: exit status (-1)" 255 "$PROC_STATUS"
proc_expect_out "forwarded -p: message" "argument -p is an option of update: it cannot be passed on to the package's updater"
proc_update -local /mnt/usb uImage "-x -tftp 192.168.1.10"
expect_eq "forwarded -tftp: exit status (-1)" 255 "$PROC_STATUS"
proc_expect_out "forwarded -tftp: message" "argument -tftp is an option of update: it cannot be passed on to the package's updater"
proc_expect_rates "forwarded words: nothing fetched or published" ""
proc_expect_reboot "forwarded words: no reboot" no
expect_eq "forwarded words: the package's updater never ran" "" "$(proc_argv)"

# A package failing its CRC, and one without updater entry: nothing extracted or run.
mkdir -p /tmp/crc /tmp/noupd
cp /mnt/usb/Program.bin /tmp/crc/Program.bin
proc_corrupt /tmp/crc/Program.bin 5000
rm -f /tmp/busybox
proc_double 0
proc_update -local /tmp/crc -web all
expect_eq "-web, CRC mismatch: exit status (-9)" 247 "$PROC_STATUS"
proc_expect_out "-web, CRC mismatch: message" "update check crc failed."
expect_fail "-web, CRC mismatch: nothing extracted" test -e /tmp/busybox
proc_package /tmp/noupd/Program.bin --no-updater
proc_update -local /tmp/noupd -web all
expect_eq "-web, no updater entry: exit status (-1)" 255 "$PROC_STATUS"
proc_expect_out "-web, no updater entry: message" "RelocateUpdate failed."
proc_expect_rates "-web, no updater entry: failure published" "101"
expect_fail "-web, no updater entry: nothing extracted" test -e /tmp/busybox
expect_eq "-web: the refused packages' updater never ran" "" "$(proc_argv)"

# 3. Blanks, quotes and $(...) in the directory and in the words (the words of
#    unrecognised arguments are separated by blanks, so a word holds none). The package
#    is copied out of the directory (no shell sees its name) and the copy's directory
#    handed over.
dir="/tmp/h a'b\"c\$(touch pwned)\`touch pwned2\`;x"
mkdir -p "$dir"
cp /mnt/usb/Program.bin "$dir/Program.bin"
proc_double 0
proc_update -local "$dir" all -wait
expect_eq "hostile directory: exit status" 0 "$PROC_STATUS"
proc_expect_out "hostile directory: copied from it" "update relocate $dir/Program.bin -> /tmp/Program.bin"
proc_expect_argv "hostile directory: the copy handed over" /tmp/busybox update -local /tmp/ all -w -loop
proc_update -local "$dir" "-x'q\"" '$(>pwned3)' "a;>pwned4" '`>pwned5`' all
expect_eq "hostile words: exit status" 0 "$PROC_STATUS"
proc_expect_argv "hostile words: each one argument, unchanged" \
    /tmp/busybox update -local /tmp/ all "-x'q\"" '$(>pwned3)' "a;>pwned4" '`>pwned5`' -loop
expect_eq "nothing ran from a directory or a word" "" "$(find / /tmp /run -xdev -name 'pwned*' 2>/dev/null)"

# 4. The updater fails: its status ends the update, the link gives the package its
#    name back although the updater removed it.
proc_double 5 rm
proc_update -local /mnt/usb all -wait
expect_eq "failing updater: exit status" 5 "$PROC_STATUS"
proc_expect_out "failing updater: run named" "update All.bin failed! ulRet=5"
proc_expect_rates "failing updater: progress" "20 101"
proc_expect_reboot "failing updater: a failed update reboots" yes
expect_ok "failing updater: link moved back onto the package" test -s /tmp/Program.bin
expect_fail "failing updater: link name gone" test -e /tmp/lnAll.bin
expect_same "failing updater: the package kept whole" /mnt/usb/Program.bin /tmp/Program.bin
rm -f /tmp/Program.bin

# 5. Dispatch: uImage then config, one hand-over each; the first failing stops the second.
proc_double 0
cp /mnt/usb/Program.bin /tmp/ram2/Program.bin 2> /dev/null || { mkdir -p /tmp/ram2; cp /mnt/usb/Program.bin /tmp/ram2/; }
proc_update -local /tmp/ram2 uImage config -wait
expect_eq "uImage config: exit status" 0 "$PROC_STATUS"
expect_eq "uImage config: two runs, in order" \
    "$(printf '[%s]\n' /tmp/busybox update -local /tmp/ uImage -w -loop; echo --; printf '[%s]\n' /tmp/busybox update -local /tmp/ config -w -loop; echo --)" \
    "$(proc_argv)"
expect_grep "uImage config: link of the first run" "create hard link /tmp//lnuImage.bin success" /var/log/update.log
expect_grep "uImage config: link of the second run" "create hard link /tmp//lnConfig.bin success" /var/log/update.log
proc_double 5
proc_update -local /tmp/ram2 uImage config -wait
expect_eq "uImage failing: exit status" 5 "$PROC_STATUS"
proc_expect_out "uImage failing: run named" "update uImage.bin failed! ulRet=5"
proc_expect_argv "uImage failing: config not run" /tmp/busybox update -local /tmp/ uImage -w -loop
expect_fail "uImage failing: no link left" test -e /tmp/lnuImage.bin

# 6. Only the updater entry altered (the data CRC made to match again, the signature
#    that of the original): refused by the signature check, the updater never runs.
mkdir -p /tmp/sig
cp "$PROC_DOUBLE" /tmp/double2
proc_corrupt /tmp/double2 1000
expect_eq "altered double has the same length" "$(stat -c %s "$PROC_DOUBLE")" "$(stat -c %s /tmp/double2)"
proc_package /tmp/sig/Program.bin --updater /tmp/double2 --unsigned
dd if=/mnt/usb/Program.bin of=/tmp/sig/Program.bin bs=512 skip=3 seek=3 count=1 conv=notrunc 2> /dev/null
update-pkg info /tmp/sig/Program.bin --pub-key /.pub_key > /tmp/sig_info.txt
expect_grep "altered: CRC matches" '^CRC: .*: match$' /tmp/sig_info.txt
expect_grep "altered: signature does not" '^signature: *bad' /tmp/sig_info.txt
proc_double 0
proc_update -local /tmp/sig all -wait
expect_eq "altered, install procedure: exit status (-12)" 244 "$PROC_STATUS"
proc_expect_out "altered, install procedure: message" "update check digital signature failed."
expect_eq "altered, install procedure: the updater never ran" "" "$(proc_argv)"
proc_expect_rates "altered, install procedure: failure published" "101"
proc_expect_reboot "altered, install procedure: reboot" yes
proc_update -local /tmp/sig -web all
expect_eq "altered, unrecognised arguments: exit status (-12)" 244 "$PROC_STATUS"
proc_expect_out "altered, unrecognised arguments: message" "update check digital signature failed."
proc_expect_rates "altered, unrecognised arguments: failure published" "101"
expect_eq "altered, unrecognised arguments: the updater never ran" "" "$(proc_argv)"
proc_expect_pattern "flash untouched throughout"
