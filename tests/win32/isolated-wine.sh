#!/usr/bin/env bash
# Runs one Windows test program in a network namespace, wine prefix and wineserver of its own,
# so it may use the guard's fixed ports and the service manager while other tests run. Wine's
# sockets live in its server's namespace, so the server is started inside the new one.
#   tests/win32/isolated-wine.sh <program.exe> [args...]
# DORV_TCP_WMEM, when set ("min default max"), becomes the namespace's TCP send buffer sizes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec unshare -n -- bash -c 'ip link set lo up && { [ -z "${DORV_TCP_WMEM:-}" ] || echo "$DORV_TCP_WMEM" > /proc/sys/net/ipv4/tcp_wmem; } && exec "$0" "$@"' \
  "$here/wine-session.sh" "$here/run-under-wine.sh" "$@"
