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

"$bin/dorv" &
pid=$!
until_ok xdotool search --onlyvisible --name '^Dorv$' || { echo "no visible window named Dorv" >&2; exit 1; }
window=$(xdotool search --onlyvisible --name '^Dorv$' | head -1)
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "860x580" ] || { echo "main window is $geometry, not 860x580" >&2; exit 1; }
until_ok painted || { echo "the main window never painted its page" >&2; exit 1; }
until_ok settled || { echo "the main window never settled" >&2; exit 1; }
rm -f "$out/dorv-main.previous.png"
stop

"$bin/dorv" --hidden &
pid=$!
# The window exists, made hidden; wait for it, then make sure none of it is visible.
until_ok xdotool search --name '^Dorv$' || { echo "no window named Dorv" >&2; exit 1; }
if xdotool search --onlyvisible --name '^Dorv$' >/dev/null 2>&1; then
  echo "--hidden showed the main window" >&2
  exit 1
fi
stop
echo "dorv smoke: 2 passed, 0 failed"
