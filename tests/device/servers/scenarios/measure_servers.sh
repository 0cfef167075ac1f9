# SPDX-License-Identifier: Apache-2.0
# Measures the device's servers (not a test): start times and transfer times of
# a 5 MiB file per protocol. Run it with
#   tests/device/run_scenario.sh --rootfs BUILD/tests/device/device_root.cpio \
#       --work /tmp/measure --script tests/device/servers/scenarios/measure_servers.sh
. "${SRV_LIB:-/usr/lib/servers}/check.sh"
up() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(up)" 'BEGIN { printf "%.2f", b - a }'; }
srv() { "$SRV_LIB/srv.sh" "$@"; }

for s in tftp ftp http httpfault; do
    t=$(up); srv start $s 2>/dev/null; echo "measure: start $s $(since "$t") s"
done
st_make_file "$SRV_TFTP_DIR/Program.bin" 5242880
cp "$SRV_TFTP_DIR/Program.bin" "$SRV_FTP_DIR/Program.bin"
cp "$SRV_TFTP_DIR/Program.bin" "$SRV_HTTP_DIR/Program.bin"
chmod 644 "$SRV_FTP_DIR/Program.bin" "$SRV_HTTP_DIR/Program.bin"
for b in 8192 512; do
    t=$(up); tftp -g -r Program.bin -l /tmp/m.bin 127.0.0.1 -b $b
    echo "measure: tftp 5 MiB -b $b $(since "$t") s"
done
t=$(up); ftpget -u "$SRV_FTP_USER" -p "$SRV_FTP_PASS" 127.0.0.1 /tmp/m.bin Program.bin
echo "measure: ftpget 5 MiB $(since "$t") s"
echo x >"$SRV_FTP_DIR/tiny"; chmod 644 "$SRV_FTP_DIR/tiny"
t=$(up); ftpget -u "$SRV_FTP_USER" -p "$SRV_FTP_PASS" 127.0.0.1 /tmp/m.bin tiny
echo "measure: ftpget login + 2 bytes $(since "$t") s"
t=$(up); ftpget -u "$SRV_FTP_USER" -p wrong 127.0.0.1 /tmp/m.bin tiny 2>/dev/null
echo "measure: ftpget refused login $(since "$t") s"
for port in "$SRV_HTTP_PORT" "$SRV_FAULT_PORT"; do
    t=$(up); wget -q -O /tmp/m.bin "http://127.0.0.1:$port/Program.bin"
    echo "measure: wget 5 MiB :$port $(since "$t") s"
    t=$(up); http_probe --url "http://127.0.0.1:$port/Program.bin" --out /tmp/m.bin >/dev/null
    echo "measure: libcurl 5 MiB :$port $(since "$t") s"
done
srv fault stall_after=100000 stall_secs=60
t=$(up); http_probe --url "http://127.0.0.1:$SRV_FAULT_PORT/Program.bin" --out /tmp/m.bin --resume | head -1
echo "measure: libcurl low-speed time 30 s, mid-file stall detected after $(since "$t") s"
srv fault
srv stop tftp 2>/dev/null
t=$(up); tftp -g -r Program.bin -l /tmp/m.bin 127.0.0.1 -b 8192 2>/dev/null
echo "measure: tftp without a server gives up after $(since "$t") s"
srv stop ftp 2>/dev/null
t=$(up); ftpget -u "$SRV_FTP_USER" -p "$SRV_FTP_PASS" 127.0.0.1 /tmp/m.bin Program.bin 2>/dev/null
echo "measure: ftpget without a server gives up after $(since "$t") s"
