#!/usr/bin/env bash
# The real guard at rest beside N sleeping processes, side by side over the same seconds with
# two floors of a /proc watcher: a bare loop that only lists /proc once a second, and one that
# also reads each exe link. Prints each one's CPU per second and the guard's as a ratio to the
# bare listing, and the guard's memory (resident, and its peak since it started).
#
#   bench/rest.sh [N=1000] [SECONDS=30] [--netns] [--crowd=long-paths|views]
#                                                      N may be a list: 1000,5000
#
# With --crowd the N processes are programs named like wine's loader, started beside whatever
# runs: long-paths, whose first argument is a Windows path of some 32,700 UTF-16 units (folders
# of 250 CJK characters down to game.exe); views, that keep 1,000 shared views of a file named
# x.exe (build/bin's idle_program and mapping_program, which the tests build).
#
# Runs build/bin/dorv-guard (or $DORV_GUARD) as `dorv-guard run` on a temporary data folder, in
# the machine's namespaces, so with the kernel's process events (the guard's ports must be
# free). With --netns the guard runs in a network namespace of its own (fixed ports ours
# alone); the kernel serves process events only in the first network namespace, so this
# measures the guard listing /proc instead. Needs root for --netns. Everything started is ended.
set -euo pipefail

counts=${1:-1000}
seconds=${2:-30}
netns=
crowd=
for option in "${@:3}"; do
    case $option in
        --netns) netns=--netns ;;
        --crowd=long-paths | --crowd=views) crowd=${option#--crowd=} ;;
        *) echo "unknown option $option" >&2; exit 2 ;;
    esac
done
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

# The crowd's program, named like wine's loader, and what it is given.
start_crowd() {
    local count=$1 loader=$data/crowd/wine
    mkdir -p "$data/crowd"
    if [[ $crowd == long-paths ]]; then
        cp "$bin/idle_program" "$loader"
        local folder='\' path='C:' i
        for (( i = 0; i < 250; i++ )); do folder+=$'\xe6\xb8\xb8'; done
        for (( i = 0; i < 130; i++ )); do path+=$folder; done
        path+='\game.exe'
        for (( i = 0; i < count; i++ )); do
            "$loader" "$path" &
            sleepers+=("$!")
        done
    else
        cp "$bin/mapping_program" "$loader"
        head -c 65536 /dev/zero > "$data/crowd/x.exe"
        for (( i = 0; i < count; i++ )); do
            "$loader" --views=1000 "$data/crowd/x.exe" > /dev/null &
            sleepers+=("$!")
        done
    fi
}

# The guard's resident memory and its peak, in MiB.
memory() { awk '/^VmRSS:/ { rss = $2 } /^VmHWM:/ { peak = $2 } END { printf "%.1f MiB resident, %.1f MiB at its peak\n", rss / 1024, peak / 1024 }' /proc/"$1"/status; }

for count in ${counts//,/ }; do
    (( count >= 0 && count <= 20000 )) || { echo "N must be 0..20000" >&2; exit 2; }
    if [[ -n $crowd ]]; then
        start_crowd "$count"
    fi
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
    used=$(memory "$guard_pid")
    kill -9 "$guard_pid" 2>/dev/null || true
    wait "$guard_pid" 2>/dev/null || true
    guard_pid=0

    list_ms=$(awk '{ print $3 }' "$data/list")
    echo "--- $(processes) processes${crowd:+, $count of them a crowd of $crowd}, $seconds s"
    cat "$data/list" "$data/links"
    awk -v t=$((after - before)) -v s="$seconds" -v floor="$list_ms" \
        'BEGIN { g = t / 1e6 / s; printf "guard: %.3f ms of CPU per second (%.2f %% of a core) = %.2fx the bare listing\n", g, g / 10, g / floor }'
    echo "guard: $used"
done
