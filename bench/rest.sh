#!/usr/bin/env bash
# The real guard at rest beside N sleeping processes, side by side with the floor any /proc
# watcher pays (list /proc and read each exe link once a second), both over the same seconds.
#
#   bench/rest.sh [N=1000] [SECONDS=30] [--netns]
#
# Runs build/bin/dorv-guard (or $DORV_GUARD) as `dorv-guard run` on a temporary data folder.
# With --netns the guard runs in a network namespace of its own (fixed ports ours alone); the
# kernel serves process events only in the first network namespace, so this measures the
# table's exe-link comparison instead. Needs root for --netns. Everything started is ended.
set -euo pipefail

count=${1:-1000}
seconds=${2:-30}
netns=${3:-}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN:-$here/build/bin}
guard=${DORV_GUARD:-$bin/dorv-guard}
(( count >= 0 && count <= 20000 )) || { echo "N must be 0..20000" >&2; exit 2; }
(( seconds >= 5 && seconds <= 3600 )) || { echo "SECONDS must be 5..3600" >&2; exit 2; }

sleepers=()
guard_pid=0
data=$(mktemp -d /tmp/dorv-bench-rest-XXXXXX)
cleanup() {
    if (( guard_pid > 1 )); then kill -9 "$guard_pid" 2>/dev/null || true; fi
    for pid in "${sleepers[@]}"; do
        if (( pid > 1 )); then kill -9 "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
    rm -rf "$data"
}
trap cleanup EXIT

# CPU time of all of a process's threads so far, in nanoseconds (clock ticks are too coarse
# for a process that sleeps nearly all the time). Threads that ended are not counted, and the
# guard's threads live as long as it does.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d\n", sum }'; }

present=$(ls /proc | grep -c '^[0-9]')
for (( i = present; i < count; i++ )); do
    sleep 3600 &
    sleepers+=("$!")
done

if [[ $netns == --netns ]]; then
    DORV_DATA_DIR=$data/data unshare -n "$guard" run >/dev/null 2>&1 &
else
    DORV_DATA_DIR=$data/data "$guard" run >/dev/null 2>&1 &
fi
guard_pid=$!
sleep 3 # the first pass reads every process; the rest is what is measured
before=$(cpu_ns "$guard_pid")
"$bin/bench_proc" --floor-loop="$seconds"
after=$(cpu_ns "$guard_pid")
awk -v t=$((after - before)) -v s="$seconds" -v n="$(ls /proc | grep -c '^[0-9]')" \
    'BEGIN { printf "guard: %.3f ms of CPU per second over %d s, %d processes\n", t / 1e6 / s, s, n }'
