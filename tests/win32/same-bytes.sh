#!/usr/bin/env bash
# The Windows guard answers Linux clients with the very bytes the Linux guard answers: both run
# on a fresh state, each in a network namespace of its own (the Windows one under wine, with a
# prefix and wineserver of its own), and get the same requests from the same client.
#   tests/win32/same-bytes.sh <linux dorv-guard> <dorv-guard.exe>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
linux_guard="$1"
windows_guard="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/dorv-same-bytes.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export DORV_EXTENSION_ORIGINS="chrome-extension://dorvsamebytes"
export DORV_SAME_BYTES_TAG="$$"

if [ ! -x "$linux_guard" ]; then
  echo "same-bytes: the Linux guard is not built ($linux_guard)" >&2
  exit 1
fi

# One guard, its client, then the guard's end: all inside the namespace.
cat > "$work/one.sh" <<'INNER'
set -euo pipefail
ip link set lo up
out="$1"; shift
"$@" run > "$out.stdout" 2> "$out.stderr" &
guard=$!
status=0
python3 "$(dirname "$0")/same_bytes_client.py" "$out" "$DORV_SAME_BYTES_TAG" || status=$?
kill "$guard" 2>/dev/null || true
wait "$guard" 2>/dev/null || true
exit "$status"
INNER
cp "$here/same_bytes_client.py" "$work/"

mkdir -p "$work/linux-data"
DORV_DATA_DIR="$work/linux-data" unshare -n -- bash "$work/one.sh" "$work/linux" "$linux_guard"
DORV_DATA_DIR='C:\dorv-same-bytes' unshare -n -- bash -c 'ip link set lo up && exec "$0" "$@"' \
  "$here/wine-session.sh" bash "$work/one.sh" "$work/windows" "$here/run-under-wine.sh" "$windows_guard"

if ! cmp -s "$work/linux" "$work/windows"; then
  echo "same-bytes: the replies differ (linux, then windows):" >&2
  diff <(tr '\r' '~' < "$work/linux") <(tr '\r' '~' < "$work/windows") >&2 || true
  exit 1
fi
echo "same-bytes: $(wc -l < "$work/linux") reply lines identical"
