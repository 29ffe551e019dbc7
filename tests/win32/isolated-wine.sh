#!/usr/bin/env bash
# Runs one Windows test program in a network namespace, wine prefix and wineserver of its own,
# so it may use the guard's fixed ports and the service manager while other tests run. Wine's
# sockets live in its server's namespace, so the server is started inside the new one.
#   tests/win32/isolated-wine.sh <program.exe> [args...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec unshare -n -- bash -c 'ip link set lo up && exec "$0" "$@"' \
  "$here/wine-session.sh" "$here/run-under-wine.sh" "$@"
