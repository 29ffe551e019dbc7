#!/bin/sh
# What the tray app costs at rest, in all its processes (the program and its web processes):
#  - CPU over 60 s with the main window open and nothing changing (ms of CPU per second);
#  - memory (PSS) with the main window open, and started hidden (--hidden): in its first
#    minutes, when it keeps the seal window ready, and once they are over.
# A real guard runs beside it on an empty data folder, so the pages and the poller get their
# ordinary answers. Needs a build (build/bin/dorv, build/bin/dorv-guard), Xvfb and xdotool;
# runs itself on an X server of its own in a private network namespace:
#
#   sh bench/desktop_idle.sh [seconds] [hidden]      (default 60)
#
# With "hidden" only the hidden start is measured. DORV_IDLE_APP names another build of the
# program to measure (an earlier one, say, side by side in alternate runs).
set -eu
cd "$(dirname "$0")/.."
root=$PWD
if [ -z "${DORV_IDLE_INNER:-}" ]; then
  export DORV_IDLE_INNER=1
  exec sh tests/pages/netns.sh sh tests/pages/with-xvfb.sh dbus-run-session -- sh "$root/bench/desktop_idle.sh" "$@"
fi

seconds=${1:-60}
only=${2:-}
settle=20
bin=$root/build/bin
dorv=${DORV_IDLE_APP:-$bin/dorv}
data=$(mktemp -d)
guard=
app=
stop_app() { if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; app=; fi; }
cleanup() {
  stop_app
  if [ -n "$guard" ]; then kill "$guard" 2>/dev/null || true; wait "$guard" 2>/dev/null || true; fi
  rm -rf "$data"
}
trap cleanup EXIT

# The process and all its descendants.
family() {
  all=$1
  frontier=$1
  while [ -n "$frontier" ]; do
    next=
    for p in $frontier; do next="$next $(pgrep -P "$p" || true)"; done
    frontier=$(echo $next)
    if [ -n "$frontier" ]; then all="$all $frontier"; fi
  done
  echo $all
}

# CPU time used since the times noted in $2 ("pid:ticks ..."); a process that was not there
# then started since, and all its ticks count.
used() {
  total=0
  for p in $1; do
    was=$(echo "$2" | tr ' ' '\n' | sed -n "s/^$p://p")
    total=$((total + $(ticks "$p") - ${was:-0}))
  done
  echo "$total"
}

# The sum of one field of the scheduler's count over the processes' threads
# (/proc/<pid>/task/<tid>/schedstat: ns on a CPU, ns waiting for one, times put on one).
scheduled() {
  total=0
  for p in $2; do
    n=$(cat /proc/"$p"/task/*/schedstat 2>/dev/null | awk -v f="$1" '{ n += $f } END { printf "%.0f", n }')
    total=$((total + ${n:-0}))
  done
  echo "$total"
}

# CPU time (user + system) of the processes' threads, in microseconds: the scheduler's own
# count, finer than the clock ticks of /proc/<pid>/stat (10 ms each), which at rest are a
# handful a minute.
ticks() { echo $(($(scheduled 1 "$1") / 1000)); }

# Times the processes' threads were put on a CPU: each wake of a thread that slept is one.
# Where a wake itself is dear (in a virtual machine whose paging makes a switch into a large
# process cost in proportion to its memory), this and the CPU go together.
runs() { scheduled 3 "$1"; }

# PSS in kB of the processes.
pss() {
  total=0
  for p in $1; do
    k=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${k:-0}))
  done
  echo "$total"
}

# Each process's share: name, CPU ms/s since the ticks noted in $2 ("pid:ticks ..."), PSS.
shares() {
  for p in $1; do
    printf '  %-16s %6s ms/s  %4d MB\n' "$(cat "/proc/$p/comm" 2>/dev/null)" "$(per_second "$(used "$p" "$2")")" \
      $(($(pss "$p") / 1024))
  done
}

# Microseconds of CPU as milliseconds per second of the measurement.
per_second() { awk -v d="$1" -v s="$seconds" 'BEGIN { printf "%.2f", d / 1000 / s }'; }
noted() { for p in $1; do printf '%s:%s ' "$p" "$(ticks "$p")"; done; }

DORV_DATA_DIR=$data "$bin/dorv-guard" run >/dev/null 2>&1 &
guard=$!

# Lets the running app settle, then measures it for the given seconds and prints its figures
# under the given heading.
measure() {
  sleep "$settle"
  procs=$(family "$app")
  each=$(noted "$procs")
  woken=$(runs "$procs")
  sleep "$seconds"
  procs=$(family "$app")
  spent=$(used "$procs" "$each")
  wakes=$(awk -v a="$woken" -v b="$(runs "$procs")" -v s="$seconds" 'BEGIN { printf "%.2f", (b - a) / s }')
  total=$(pss "$procs")
  shares "$procs" "$each"
  cpu=$(per_second "$spent")
  echo "$1, at rest: CPU ${cpu} ms/s over ${seconds} s (${wakes} wakes/s), PSS $((total / 1024)) MB (all processes)"
}

echo "$dorv; load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$only" != hidden ]; then
  # Main window open.
  "$dorv" >/dev/null 2>&1 &
  app=$!
  i=0
  until xdotool search --onlyvisible --name '^Dorv$' >/dev/null 2>&1; do
    i=$((i + 1)); [ "$i" -lt 600 ] || { echo "desktop_idle: the main window never showed" >&2; exit 1; }
    sleep 0.1
  done
  measure "main window open"
  stop_app
fi

# Started hidden, as at login.
started=$(date +%s)
"$dorv" --hidden >/dev/null 2>&1 &
app=$!
measure "hidden, in its first minutes"
# Once its first three minutes are over, the seal window kept ready goes.
left=$((started + 190 - $(date +%s) - settle))
if [ "$left" -gt 0 ]; then sleep "$left"; fi
measure "hidden, after its first minutes"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
