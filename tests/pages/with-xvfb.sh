#!/bin/sh
# Runs a command on an X server of its own. Xvfb picks a free display number itself
# (-displayfd), so any number of these can run side by side. Per-user folders go to a
# temporary folder that is removed afterwards.
set -eu
tmp=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  # The web view's helper processes outlive the test program by a moment and may still be
  # writing their caches; never let the clean-up decide the test's result.
  rm -rf "$tmp" 2>/dev/null || (sleep 5; rm -rf "$tmp") >/dev/null 2>&1 &
}
trap cleanup EXIT
# Xvfb now and then fails to start when many start at once (its keymap compiler races);
# try a few times. -noreset keeps it from resetting whenever its last client leaves.
display=
for attempt in 1 2 3; do
  rm -f "$tmp/display"
  mkfifo "$tmp/display"
  Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb=$!
  if read -r display < "$tmp/display" && [ -n "$display" ]; then
    break
  fi
  kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true
  xvfb=
  display=
done
if [ -z "$display" ]; then
  cat "$tmp/xvfb.log" >&2
  echo "with-xvfb: Xvfb did not start" >&2
  exit 1
fi
mkdir -p "$tmp/data" "$tmp/cache" "$tmp/config" "$tmp/run"
chmod 700 "$tmp/run"
export DISPLAY=":$display" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1
"$@"
