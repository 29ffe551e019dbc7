#!/usr/bin/env bash
# The real guard at rest beside N sleeping processes, side by side over the same seconds with
# two floors of a /proc watcher: a bare loop that only lists /proc once a second, and one that
# also reads each exe link. Prints each one's CPU per second and the guard's as a ratio to the
# bare listing.
#
#   bench/rest.sh [N=1000] [SECONDS=30] [--netns]      N may be a list: 1000,5000
#
# Runs build/bin/dorv-guard (or $DORV_GUARD) as `dorv-guard run` on a temporary data folder, in
# the machine's namespaces, so with the kernel's process events (the guard's ports must be
# free). With --netns the guard runs in a network namespace of its own (fixed ports ours
# alone); the kernel serves process events only in the first network namespace, so this
# measures the guard listing /proc instead. Needs root for --netns. Everything started is ended.
set -euo pipefail

counts=${1:-1000}
seconds=${2:-30}
netns=${3:-}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN:-$here/build/bin}
guard=${DORV_GUARD:-$bin/dorv-guard}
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
processes() { ls /proc | grep -c '^[0-9]'; }

for count in ${counts//,/ }; do
    (( count >= 0 && count <= 20000 )) || { echo "N must be 0..20000" >&2; exit 2; }
    for (( i = $(processes); i < count; i++ )); do
        sleep 3600 &
        sleepers+=("$!")
    done

    rm -rf "$data/data"
    if [[ $netns == --netns ]]; then
        DORV_DATA_DIR=$data/data unshare -n "$guard" run >/dev/null 2>&1 &
    else
        DORV_DATA_DIR=$data/data "$guard" run >/dev/null 2>&1 &
    fi
    guard_pid=$!
    sleep 3 # the first pass reads every process; the rest is what is measured
    kill -0 "$guard_pid" 2>/dev/null || { echo "dorv-guard run ended (is port 47913 taken?)" >&2; exit 1; }
    before=$(cpu_ns "$guard_pid")
    "$bin/bench_proc" --floor-loop="$seconds" > "$data/list" &
    list_pid=$!
    "$bin/bench_proc" --floor-loop="$seconds" --links=1 > "$data/links" &
    links_pid=$!
    wait "$list_pid" "$links_pid"
    after=$(cpu_ns "$guard_pid")
    kill -9 "$guard_pid" 2>/dev/null || true
    wait "$guard_pid" 2>/dev/null || true
    guard_pid=0

    list_ms=$(awk '{ print $3 }' "$data/list")
    echo "--- $(processes) processes, $seconds s"
    cat "$data/list" "$data/links"
    awk -v t=$((after - before)) -v s="$seconds" -v floor="$list_ms" \
        'BEGIN { g = t / 1e6 / s; printf "guard: %.3f ms of CPU per second = %.2fx the bare listing\n", g, g / floor }'
done
