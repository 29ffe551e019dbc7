#!/bin/sh
# The dorv program itself on an X server: its main window shows, titled "Dorv", 860 x 580,
# and paints its page; a screenshot goes to $DORV_TEST_OUTPUT/dorv-main.png. Started with
# --hidden, no window of it is visible. Run under with-xvfb.sh (and netns.sh).
set -eu
bin=${DORV_BIN_DIR:?}
out=${DORV_TEST_OUTPUT:?}
mkdir -p "$out"
pid=
stop() { if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=; fi; }
trap stop EXIT

# Polls `$@` every 0.1 s for at most 60 s (a first page load on a loaded machine is slow);
# fails when it never succeeds.
until_ok() {
  i=0
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    [ "$i" -lt 600 ] || return 1
    sleep 0.1
  done
}

# The page has painted when the title bar's eye shows crimson; it has settled when two shots
# in a row are the same.
painted() {
  import -window "$window" "$out/dorv-main.png" &&
    convert "$out/dorv-main.png" -crop 16x16+15+11 -format '%[fx:maxima.r > 0.6 && minima.g < 0.3 ? 1 : 0]' info: | grep -qx 1
}
settled() {
  cp "$out/dorv-main.png" "$out/dorv-main.previous.png"
  painted && [ "$(compare -metric AE "$out/dorv-main.png" "$out/dorv-main.previous.png" null: 2>&1)" = 0 ]
}

# The windows named Dorv (only the visible ones with --onlyvisible), one "id WxH" a line. The
# app also makes its seal window kept ready, titled Dorv too, full screen and mapped unseen,
# and lets it go as it likes; a search that meets a window going fails, and a poll looks again.
dorv_windows() {
  ids=$(xdotool search "$@" --name '^Dorv$' 2>/dev/null) || return 1
  for id in $ids; do
    size=$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: //p')
    [ -z "$size" ] || echo "$id $size"
  done
}
# The main window is the one of its size; sets $window.
main_window() {
  window=$(dorv_windows "$@" | awk '$2 == "860x580" { print $1; exit }')
  [ -n "$window" ]
}

"$bin/dorv" &
pid=$!
until_ok main_window --onlyvisible || {
  echo "no visible 860x580 window named Dorv; windows named Dorv: $(dorv_windows | tr '\n' ' ')" >&2
  exit 1
}
until_ok painted || { echo "the main window never painted its page" >&2; exit 1; }
until_ok settled || { echo "the main window never settled" >&2; exit 1; }
rm -f "$out/dorv-main.previous.png"
stop

"$bin/dorv" --hidden &
pid=$!
# Its windows exist, made hidden; wait for them, then make sure the main window is not shown
# (the seal window kept ready may be mapped unseen). A search that meets a window going is
# made again.
until_ok xdotool search --name '^Dorv$' || { echo "no window named Dorv" >&2; exit 1; }
for attempt in 1 2 3; do
  if main_window --onlyvisible; then
    echo "--hidden showed the main window" >&2
    exit 1
  fi
done
stop
echo "dorv smoke: 2 passed, 0 failed"
