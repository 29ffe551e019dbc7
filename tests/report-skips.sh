#!/bin/sh
# Runs a GoogleTest program that is one CTest entry (through whatever runs it: a namespace, an
# X server, wine) and passes on its output and status, except that a run which passed with
# cases skipped ends with status 77, which such entries register as CTest's "Skipped": a
# GTEST_SKIP inside is then not counted as a pass. A failed run stays failed, skips or not.
#   tests/report-skips.sh <command> [args...]
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The output goes on as it comes (a run stopped at its time limit still shows how far it got),
# and to a file to look for GoogleTest's list of skipped cases in.
mkfifo "$tmp/output"
tee "$tmp/log" < "$tmp/output" &
tee_pid=$!
"$@" > "$tmp/output" 2>&1 &
child=$!
# A stop asked of this script is passed on, so the X server or wine session below ends as it
# would have without this script in between. (A command started in the background ignores
# SIGINT, so every stop goes on as SIGTERM.)
trap 'kill -TERM "$child" 2>/dev/null' HUP INT TERM
status=0
wait "$child" || status=$?
while kill -0 "$child" 2>/dev/null; do
  status=0
  wait "$child" || status=$?
done
wait "$tee_pid" 2>/dev/null || true

if [ "$status" -eq 77 ]; then
  echo "report-skips: the program ended with status 77 on its own; counted as a failure" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
# GoogleTest ends a run that skipped cases with "[  SKIPPED ] <n> test(s), listed below:".
if grep -Eq '^\[  SKIPPED \] [0-9]+ tests?, listed below' "$tmp/log"; then
  echo "report-skips: passed with cases skipped (listed above); reported as skipped"
  exit 77
fi
exit 0
