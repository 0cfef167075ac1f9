# SPDX-License-Identifier: Apache-2.0
# Signed full updates on board 12 fetched from the device's servers, each handed over to
# the package's updater (this build): TFTP, FTP with a password holding blanks, quotes
# and a semicolon, HTTP from nginx; then an HTTP download of a package without updater
# entry, installed directly, whose progress is folded with the download.
. /usr/lib/servers/servers.env
bench_install_pub_key
mkdir -p /var/runtime/log

# serve DIR: a fresh package (new images) in the server tree DIR.
serve() {
    sv_dir=$1; shift
    proc_images
    proc_package "$sv_dir/Program.bin" "$@"
    chmod 644 "$sv_dir/Program.bin"
}

# full WHAT: the common outcome of a handed-over full update.
full() {
    expect_eq "$1: exit status" 0 "$PROC_STATUS"
    proc_expect_out "$1: the package's updater reports" "update all success!"
    proc_expect_out "$1: success line" "Update success. System reboot now..."
    proc_expect_reboot "$1: reboot procedure" yes
    proc_expect_record "$1" V2.01.0001 V2.01.0002
    proc_expect_flash "$1: flash holds kernel and program" \
        "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
    expect_fail "$1: no package left" test -e /tmp/Program.bin
}

serve "$SRV_TFTP_DIR"
proc_update -tftp "$SRV_ADDR" all
full "tftp"
proc_expect_rates "tftp: progress" "20 60 65 70 80 85 90 95 99 100 99 100"
proc_expect_out "tftp: handed over in /tmp" "/tmp/busybox update -local '/tmp/' 'all' '-w' -loop)"
expect_fail "tftp: the daemons were stopped" pidof daemon core

serve "$SRV_FTP_DIR"
proc_update -ftp "$SRV_ADDR" -u "$SRV_FTP_USER" -p "$SRV_FTP_PASS" all
full "ftp"
if grep -qF "$SRV_FTP_PASS" /var/log/update.log "$PROC_OUT"; then bench_fail_now "ftp: the password was shown"; fi
echo "ok: ftp: the password is in no log line"

serve "$SRV_HTTP_DIR"
proc_update -vantor "http://$SRV_ADDR/Program.bin" all
full "http"
# The download covers the first half; the first process's 20 is folded to 60; the
# package's updater reads the package from /tmp and publishes unfolded.
expect_eq "http: progress after the download" "60 60 65 70 80 85 90 95 99 100 99 100" \
    "$(proc_rates | awk '{ for (i = NF - 11; i <= NF; i++) printf "%s%s", $i, (i < NF ? " " : "\n") }')"

serve "$SRV_HTTP_DIR" --no-updater --version 'V2.01.0002$bench$R1000P03'
proc_update -vantor "http://$SRV_ADDR/Program.bin" all
expect_eq "http direct: exit status" 0 "$PROC_STATUS"
if grep -q "Launch update cmd" "$PROC_OUT"; then bench_fail_now "http direct: handed over"; fi
proc_expect_reboot "http direct: reboot procedure" yes
proc_expect_flash "http direct: flash holds kernel and program" \
    "$PROC_OFF_KERNEL=$PROC_IMG/uImage.bin" "$PROC_OFF_PROGRAM=$PROC_IMG/rootfs.bin"
rates=$(proc_rates)
echo "http direct: progress $rates"
expect_ok "http direct: the stage values folded with the completed download" \
    proc_rates_match "80 82 85 90 92 95 97 99 100" "$(echo "$rates" | tr ' ' '\n' | awk '$1 > 50' | tr '\n' ' ')"
expect_eq "http direct: the download's values rise to 50" ok "$(echo "$rates" | awk '{
    ok = NF > 9; last = -1
    for (i = 1; i <= NF - 9; i++) { if ($i < last || $i > 50) ok = 0; last = $i }
    print (ok && last == 50) ? "ok" : "bad" }')"
