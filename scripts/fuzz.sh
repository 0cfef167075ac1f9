#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs every fuzz target (tests/fuzz) for MINUTES of CPU time each (so a loaded machine
# runs them longer), JOBS of them at a time (default 4), from the committed corpus, the
# build's seeds and what earlier long runs found.
#   scripts/fuzz.sh MINUTES [TARGET...]
# Kept in FUZZ_OUT (default build-fuzz/long): corpus/<target>/ grows from run to run,
# findings/<target>-crash-*, -timeout-*, -leak-*, -oom-* are the inputs that failed,
# log/<target>.log each run's output with its final coverage and run counts. An input
# that failed belongs in tests/fuzz/corpus/<target>/ and in a unit test once mended.
set -eu
if [ "${1:-}" = "--one" ]; then
    minutes=$FUZZ_MINUTES build=$FUZZ_BUILD out=$FUZZ_OUT_DIR top=$FUZZ_TOP
    run_one_target=$2
else
    run_one_target=
fi
if [ -z "$run_one_target" ]; then
    top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 MINUTES [TARGET...]" >&2; exit 2; }
minutes=$1
shift
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
out=${FUZZ_OUT:-$build/long}
jobs=${JOBS:-4}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_FUZZ=ON -DUPDATE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target update_fuzz >/dev/null
targets=${*:-$(cd "$build/tests/fuzz" && ls fuzz_* | sed 's/^fuzz_//')}
mkdir -p "$out/findings" "$out/log"
# The files the inputs become go to memory where the machine has it.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=${TMPDIR:-/dev/shm}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

run_one() {
    t=$1
    mkdir -p "$out/corpus/$t"
    set -- "$out/corpus/$t" "$build/tests/fuzz/seeds/$t"
    [ -d "$top/tests/fuzz/corpus/$t" ] && set -- "$@" "$top/tests/fuzz/corpus/$t"
    dict=
    [ -f "$top/tests/fuzz/$t.dict" ] && dict=-dict=$top/tests/fuzz/$t.dict
    # Runs of two minutes until the target has had its CPU time: a failing input ends a
    # run, the next one starts from the grown corpus.
    # On a machine shared with other work that can take several times as long; eight
    # times the CPU time in wall time at most (a target failing at once on every start).
    : > "$out/log/$t.log"
    give_up=$(( $(date +%s) + minutes * 60 * 8 ))
    while [ "$(date +%s)" -lt "$give_up" ]; do
        times > "$out/log/$t.times"
        used=$(sed -n 2p "$out/log/$t.times" | awk '{ n = 0; for (i = 1; i <= NF; i++) { split($i, a, "m"); n += a[1] * 60 + a[2] } printf "%d", n }')
        [ "$used" -lt $((minutes * 60)) ] || break
        "$build/tests/fuzz/fuzz_$t" -max_total_time=120 -timeout=10 -rss_limit_mb=1024 -close_fd_mask=3 \
            -print_final_stats=1 $dict -artifact_prefix="$out/findings/$t-" "$@" >>"$out/log/$t.log" 2>&1 || \
            echo "fuzz $t: a failing input (see $out/findings/)" >&2
    done
    cpu="$used s"
    echo "cpu: $cpu" >> "$out/log/$t.log"
    printf '%s: %s cpu %s\n' "$t" "$(grep -h 'DONE' "$out/log/$t.log" | tail -1)" "$cpu"
}
if [ -n "$run_one_target" ]; then
    run_one "$run_one_target"
    exit 0
fi

# JOBS targets at a time, each in a process of this script.
export FUZZ_MINUTES=$minutes FUZZ_BUILD=$build FUZZ_OUT_DIR=$out FUZZ_TOP=$top
printf '%s\n' $targets | xargs -P "$jobs" -I{} sh "$top/scripts/fuzz.sh" --one {}
ls "$out/findings"
