#!/usr/bin/env bash
# The Windows guard under hostile loads (pipelined empty lines, a burst of idle connections,
# 256 clients that pipeline `status` and never read), under wine, in a network namespace and
# wine session of its own (the namespace needs root).
#   bench/win32/hostile_load.sh [PIPELINERS=256] [SIT_SECONDS=10]
# Build first: cmake --preset mingw && cmake --build --preset mingw
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
exec "$here/tests/win32/isolated-wine.sh" "$here/build-mingw/bin/bench_win32_hostile_load.exe" "$@"
