#!/usr/bin/env bash
# Installs what the programs need, builds them, and runs the guard in this console on ./data.
# With a display, the tray app starts beside it. Only the two programs are built here; the
# test command (scripts/test.sh) builds the tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
targets=(dorv-guard)
# The tray app is built unless the configuration leaves it out (DORV_BUILD_APP=OFF).
if cmake --build --preset default --target help | grep -q '^dorv: '; then
  targets+=(dorv)
fi
cmake --build --preset default --target "${targets[@]}"
mkdir -p data
export DORV_DATA_DIR="$PWD/data"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/bin/dorv ]; then
  build/bin/dorv &
  app_pid=$!
  trap 'kill $app_pid 2>/dev/null || true' EXIT
fi
build/bin/dorv-guard run
