# SPDX-License-Identifier: Apache-2.0
# Self-test of the device's FTP server with the board's busybox client, as the
# updater calls it: ftpget -u USER -p PASS HOST LOCAL REMOTE.
. "${SRV_LIB:-/usr/lib/servers}/check.sh"

expect_ok "ftp server runs" st_server_running ftp

st_make_file "$SRV_FTP_DIR/Program.bin" 5242880
st_make_file "$SRV_FTP_DIR/sub/Program.bin" 300001

# fetch USER PASS REMOTE: 0 when the file arrived intact.
fetch() {
    rm -f "$ST_TMP/ftp.out"
    ftpget -u "$1" -p "$2" 127.0.0.1 "$ST_TMP/ftp.out" "$3" 2>"$ST_TMP/ftp.err" &&
        cmp -s "$ST_TMP/ftp.out" "$SRV_FTP_DIR/$3"
}

for remote in Program.bin sub/Program.bin; do
    start=$(date +%s)
    expect_ok "ftpget $remote with the password" fetch "$SRV_FTP_USER" "$SRV_FTP_PASS" "$remote"
    echo "time: ftpget $remote $(($(date +%s) - start)) s"
done

# Only the whole password logs in (the server delays each refusal by seconds).
if fetch "$SRV_FTP_USER" 'se cret;"x' Program.bin; then
    bench_fail_now "login with a cut password"
else
    echo "ok: cut password refused"
fi
if fetch anonymous "" Program.bin; then
    bench_fail_now "anonymous login accepted"
else
    echo "ok: anonymous login refused"
fi

# The account's hash is SHA-512 crypt, which keeps logins fast.
expect_ok "sha512 crypt hash" grep -q "^$SRV_FTP_USER:\\\$6\\\$" "$SRV_RUN/pureftpd.passwd"

# A scenario can replace the account's password without a restart.
"$SRV_LIB/srv.sh" ftp-user "$SRV_FTP_USER" tulop
expect_ok "new password logs in" fetch "$SRV_FTP_USER" tulop Program.bin
if fetch "$SRV_FTP_USER" "$SRV_FTP_PASS" Program.bin; then
    bench_fail_now "old password still logs in"
fi
"$SRV_LIB/srv.sh" ftp-user "$SRV_FTP_USER" "$SRV_FTP_PASS"
expect_ok "password restored" fetch "$SRV_FTP_USER" "$SRV_FTP_PASS" Program.bin

# A missing remote file is reported by the exit status.
if ftpget -u "$SRV_FTP_USER" -p "$SRV_FTP_PASS" 127.0.0.1 "$ST_TMP/ftp.out" missing.bin 2>/dev/null; then
    bench_fail_now "ftpget of a missing file succeeded"
else
    echo "ok: ftpget of a missing file fails"
fi

echo "all checks passed"
