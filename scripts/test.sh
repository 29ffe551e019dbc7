#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test (unit, integration, pages).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --ui
bash scripts/build.sh default
ctest --preset default
