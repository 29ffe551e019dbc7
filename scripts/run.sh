#!/usr/bin/env bash
# Installs what the programs need, builds, and runs the guard in this console on ./data.
# With a display, the tray app starts beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
mkdir -p data
export DORV_DATA_DIR="$PWD/data"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/bin/dorv ]; then
  build/bin/dorv &
  app_pid=$!
  trap 'kill $app_pid 2>/dev/null || true' EXIT
fi
build/bin/dorv-guard run
