#!/bin/sh
# Runs a command on an X server of its own. Per-user folders go to a temporary folder that is
# removed afterwards.
#
# Tests run side by side, each in a network namespace of its own, but their X servers still
# share the file system: the socket folder /tmp/.X11-unix and the keymap that a server compiles
# for its display number (/var/lib/xkb/server-<number>.xkm). So the display number must be free
# on the whole machine, not only in this namespace. Xvfb's own choice (-displayfd without a
# number) looks only at this namespace's sockets, and would make every server :0, all writing
# and deleting the same keymap file at start. The number is claimed here with the X server lock
# file (/tmp/.X<n>-lock, holding our process id), which every X server honours.
set -eu
tmp=$(mktemp -d)
xvfb=
lock=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  if [ -n "$lock" ]; then rm -f "$lock"; fi
  # The web view's helper processes outlive the test program by a moment and may still be
  # writing their caches; never let the clean-up decide the test's result, nor hold the
  # test's output open.
  { rm -rf "$tmp" || { sleep 5; rm -rf "$tmp"; }; } >/dev/null 2>&1 &
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The first number from 1 up with neither a lock nor a socket (0 is left to a real desktop).
# Taking the lock is atomic (noclobber), so two of these never pick the same number.
n=1
while [ "$n" -lt 1000 ]; do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] \
    && (set -C; printf '%10d\n' "$$" > "/tmp/.X$n-lock") 2>/dev/null; then
    lock="/tmp/.X$n-lock"
    break
  fi
  n=$((n + 1))
done
if [ -z "$lock" ]; then
  echo "with-xvfb: no free display number" >&2
  exit 1
fi

# -displayfd: Xvfb writes the number once it takes clients. It also stops Xvfb from checking
# the lock, which is ours. -noreset keeps it from resetting whenever its last client leaves.
mkfifo "$tmp/display"
Xvfb ":$n" -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
display=
read -r display < "$tmp/display" || true
if [ "$display" != "$n" ]; then
  cat "$tmp/xvfb.log" >&2
  echo "with-xvfb: Xvfb did not start on :$n" >&2
  exit 1
fi
mkdir -p "$tmp/data" "$tmp/cache" "$tmp/config" "$tmp/run"
chmod 700 "$tmp/run"
export DISPLAY=":$display" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1
"$@"
