#!/usr/bin/env bash
# The Windows guard's `status` round trip with 300 idle connections held against none, under
# wine, in a network namespace and wine session of its own (the namespace needs root).
#   bench/win32/status_idle.sh [ROUND_TRIPS=2000] [IDLE=300]
# Build first: cmake --preset mingw && cmake --build --preset mingw
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
exec "$here/tests/win32/isolated-wine.sh" "$here/build-mingw/bin/bench_win32_status_idle.exe" "$@"
