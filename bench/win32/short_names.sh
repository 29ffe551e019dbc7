#!/usr/bin/env bash
# What naming processes by their long file names costs the Windows process table: refreshes
# meeting new processes started by their long or their 8.3 short path, and one look-up of a
# long name in a small and in a crowded folder, under wine, in a wine session of its own.
#   bench/win32/short_names.sh [PROCESSES=50] [FILES=10000]
# Build first: cmake --preset mingw && cmake --build --preset mingw
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
exec "$here/tests/win32/wine-session.sh" "$here/tests/win32/run-under-wine.sh" "$here/build-mingw/bin/bench_win32_short_names.exe" "$@"
