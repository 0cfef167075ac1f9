# SPDX-License-Identifier: Apache-2.0
# Self-test of the device's HTTP servers: nginx (port 80) and the fault server
# (port 8080) serve the same tree; both fetch intact with busybox wget and both
# answer byte ranges the same way, checked against one table.
. "${SRV_LIB:-/usr/lib/servers}/check.sh"

expect_ok "nginx runs" st_server_running http
expect_ok "fault server runs" st_server_running httpfault
"$SRV_LIB/srv.sh" fault

size=100000
st_make_file "$SRV_HTTP_DIR/Program.bin" 5242880
st_make_file "$SRV_HTTP_DIR/sub/r.bin" $size

for port in "$SRV_HTTP_PORT" "$SRV_FAULT_PORT"; do
    for remote in Program.bin sub/r.bin; do
        rm -f "$ST_TMP/http.out"
        expect_ok "wget :$port/$remote" wget -q -O "$ST_TMP/http.out" "http://127.0.0.1:$port/$remote"
        expect_ok "wget :$port/$remote content" cmp -s "$ST_TMP/http.out" "$SRV_HTTP_DIR/$remote"
    done
done

# range | status | first byte | byte count (416: none)
ranges="
0-99            206 0     100
99990-          206 99990 10
-100            206 99900 100
0-0             206 0     1
99950-200000    206 99950 50
-200000         206 0     100000
100000-         416 - -
200000-300000   416 - -
-0              416 - -
500-10          416 - -
abc             416 - -
"
for port in "$SRV_HTTP_PORT" "$SRV_FAULT_PORT"; do
    while read -r range status first count; do
        [ -n "$range" ] || continue
        what=":$port bytes=$range"
        rm -f "$ST_TMP/range.out" "$ST_TMP/range.head"
        line=$(http_probe --url "http://127.0.0.1:$port/sub/r.bin" --range "$range" \
            --out "$ST_TMP/range.out" --head-out "$ST_TMP/range.head")
        expect_eq "$what status" "$status" "$(st_field "$line" code)"
        crange=$(tr -d '\r' <"$ST_TMP/range.head" | sed -n 's/^[Cc]ontent-[Rr]ange: //p')
        if [ "$status" = 206 ]; then
            expect_eq "$what Content-Range" "bytes $first-$((first + count - 1))/$size" "$crange"
            expect_eq "$what length" "$count" "$(st_field "$line" length)"
            st_slice "$SRV_HTTP_DIR/sub/r.bin" "$first" "$count" >"$ST_TMP/range.want"
            expect_ok "$what body" cmp -s "$ST_TMP/range.out" "$ST_TMP/range.want"
        else
            expect_eq "$what Content-Range" "bytes */$size" "$crange"
        fi
    done <<EOF
$ranges
EOF
done

# A missing file is a 404 on both.
for port in "$SRV_HTTP_PORT" "$SRV_FAULT_PORT"; do
    line=$(http_probe --url "http://127.0.0.1:$port/nothing/Program.bin")
    expect_eq ":$port missing file" 404 "$(st_field "$line" code)"
done

echo "all checks passed"
