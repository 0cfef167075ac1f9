# SPDX-License-Identifier: Apache-2.0
# Self-test of the device's TFTP server with the board's busybox client, as the
# updater calls it: tftp -g -r REMOTE -l LOCAL HOST -b 8192.
. "${SRV_LIB:-/usr/lib/servers}/check.sh"

expect_ok "tftp server runs" st_server_running tftp

# A package-sized file, one in a sub-directory (-path), one ending on a block
# boundary (the transfer ends with an empty block), one shorter than a block.
st_make_file "$SRV_TFTP_DIR/Program.bin" 5242880
st_make_file "$SRV_TFTP_DIR/sub/Program.bin" 300001
st_make_file "$SRV_TFTP_DIR/even.bin" 16384
st_make_file "$SRV_TFTP_DIR/small.bin" 100

for remote in Program.bin sub/Program.bin even.bin small.bin; do
    rm -f "$ST_TMP/tftp.out"
    start=$(date +%s)
    if tftp -g -r "$remote" -l "$ST_TMP/tftp.out" 127.0.0.1 -b 8192; then
        expect_ok "tftp $remote content" cmp -s "$ST_TMP/tftp.out" "$SRV_TFTP_DIR/$remote"
        echo "time: tftp $remote $(($(date +%s) - start)) s"
    else
        bench_fail_now "tftp $remote exit status"
    fi
done

# The server grants the block size the client asks for.
line=$(tftp_probe 127.0.0.1 "$SRV_TFTP_PORT" Program.bin 8192)
expect_eq "blksize 8192 negotiated" "oack blksize=8192 data1=8192" "$line"

# A missing file is an error the client reports by its exit status.
rm -f "$ST_TMP/tftp.out"
if tftp -g -r missing.bin -l "$ST_TMP/tftp.out" 127.0.0.1 -b 8192 2>/dev/null; then
    bench_fail_now "tftp of a missing file succeeded"
else
    echo "ok: tftp of a missing file fails"
fi

# Outside the served tree nothing is reachable.
if tftp -g -r ../../etc/passwd -l "$ST_TMP/tftp.out" 127.0.0.1 -b 8192 2>/dev/null; then
    bench_fail_now "tftp reached a file outside its directory"
else
    echo "ok: tftp stays in its directory"
fi

echo "all checks passed"
