# SPDX-License-Identifier: Apache-2.0
# The updater itself in check mode with the package on the device's servers: fetched by
# TFTP, by FTP with the account's hostile password and over HTTP, the head read and the
# signature decrypted with /.pub_key, nothing written, no reboot. Then the refusals: an
# unsigned package, and an HTTP error page.
. /usr/lib/servers/servers.env

bench_install_pub_key
proc_images
proc_package /tmp/pkg/Program.bin
proc_package /tmp/pkg/unsigned.bin --unsigned
for dir in "$SRV_TFTP_DIR" "$SRV_FTP_DIR" "$SRV_HTTP_DIR"; do
    cp /tmp/pkg/Program.bin /tmp/pkg/unsigned.bin "$dir/"
    chmod 644 "$dir/Program.bin" "$dir/unsigned.bin"
done
mkdir -p "$SRV_TFTP_DIR/unsigned"
cp /tmp/pkg/unsigned.bin "$SRV_TFTP_DIR/unsigned/Program.bin"
chmod 644 "$SRV_TFTP_DIR/unsigned/Program.bin"

# checked RUN WHAT: the last run verified the package and left everything as it was.
checked() {
    expect_eq "$1: exit status" 0 "$PROC_STATUS"
    expect_eq "$1: signature decrypted and verified" 1 "$(grep -c 'Count sha256 over!' /var/log/update.log)"
    proc_expect_reboot "$1: no reboot" no
    proc_expect_pattern "$1: flash untouched"
}

: > /var/log/update.log
proc_update -tftp "$SRV_ADDR" all -check
checked "TFTP"
expect_grep "TFTP: the client's command" \
    "loading cmd: tftp -g -r 'Program.bin' -l /tmp/Program.bin -b 8192 -- '$SRV_ADDR' 2>>/var/log/update.log" \
    /var/log/update.log
expect_eq "TFTP: done once" 1 "$(grep -c ']done!$' /var/log/update.log)"

: > /var/log/update.log
rm -f /tmp/Program.bin
proc_update -ftp "$SRV_ADDR" -u "$SRV_FTP_USER" -p "$SRV_FTP_PASS" all -check
checked "FTP"
expect_grep "FTP: the client's command, password masked" \
    "loading cmd: ftpget -u '$SRV_FTP_USER' -p \*\*\*\*\*\* -- '$SRV_ADDR' /tmp/Program.bin 'Program.bin'" \
    /var/log/update.log
expect_fail "FTP: the password in no log line" grep -qF "$SRV_FTP_PASS" /var/log/update.log
expect_fail "FTP: the password on no console line" grep -qF "$SRV_FTP_PASS" "$PROC_OUT"
expect_fail "FTP: no part of it either" grep -q "se cret" /var/log/update.log "$PROC_OUT"

# Throttled, so that the download reports its progress a number of times.
: > /var/log/update.log
rm -f /tmp/Program.bin
/usr/lib/servers/srv.sh fault rate=1000000
proc_update -vantor "http://$SRV_ADDR:$SRV_FAULT_PORT/Program.bin" all -check
/usr/lib/servers/srv.sh fault
checked "HTTP"
expect_eq "HTTP: status file" "Stat:0,DownladRate:100" "$(cat /tmp/download_stat.log)"
rates=$(proc_rates)
echo "HTTP: progress values $rates"
expect_eq "HTTP: ends at half, the download being the first half" 50 "${rates##* }"
expect_ok "HTTP: never down, never above 50" sh -c "echo '$rates' | tr ' ' '\n' | awk 'NR > 1 && \$1 < p { exit 1 } \$1 > 50 { exit 1 } { p = \$1 }'"
expect_ok "HTTP: seen on the way" sh -c "echo '$rates' | tr ' ' '\n' | awk '\$1 > 5 && \$1 < 45 { n++ } END { exit n < 3 }'"

# An unsigned package: the signature block does not decrypt (-1).
: > /var/log/update.log
rm -f /tmp/Program.bin
proc_update -tftp "$SRV_ADDR" -P unsigned all -check
expect_eq "unsigned: exit status (-1)" 255 "$PROC_STATUS"
expect_grep "unsigned: decryption refused" "Decrypt sha256 data failed!" /var/log/update.log
expect_grep "unsigned: the worker's report" "Failed to get Image head." /var/log/update.log
proc_expect_reboot "unsigned: no reboot in check mode" no

# An error page however long is no package: status 2, files removed, progress 101.
: > /var/log/update.log
rm -f /tmp/Program.bin
/usr/lib/servers/srv.sh fault notfound_body=40000
proc_update -vantor "http://$SRV_ADDR:$SRV_FAULT_PORT/status/500/Program.bin" all -check
/usr/lib/servers/srv.sh fault
expect_eq "HTTP 500: exit status (too small)" 2 "$PROC_STATUS"
expect_grep "HTTP 500: logged" "Http breakpoint transmission fails. err is 0/500" /var/log/update.log
expect_grep "HTTP 500: refused" "File too small, maybe no file on website." /var/log/update.log
expect_grep "HTTP 500: reported" "download version failed." /var/log/update.log
expect_fail "HTTP 500: no package left" test -e /tmp/Program.bin
expect_fail "HTTP 500: no status file left" test -e /tmp/download_stat.log
proc_expect_reboot "HTTP 500: no reboot in check mode" no
proc_expect_out "HTTP 500: the watch ends with the download's code" "err:2!"

# A transfer that fails (nothing listens on the port): status 4, never the -1 of a poll
# between the failure value and the worker's code.
: > /var/log/update.log
proc_update -vantor "http://$SRV_ADDR:1/Program.bin" all -check
expect_eq "HTTP refused: exit status (transfer failed)" 4 "$PROC_STATUS"
proc_expect_out "HTTP refused: the watch ends with the download's code" "err:4!"
expect_grep "HTTP refused: logged" "Fail to call curl_easy_perform" /var/log/update.log
rates=$(proc_rates)
expect_eq "HTTP refused: failure published" 101 "${rates##* }"
proc_expect_reboot "HTTP refused: no reboot in check mode" no
