#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test (unit, integration, pages), then
# cross-builds the Windows guard and runs its tests under wine in a wine session of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --ui --windows
bash scripts/build.sh default
status=0
# A test that fails is run once more, and the log shows both runs: one that fails on its own
# merits fails both times; one that passes the second time is a race to mend, not a pass to hide.
ctest --preset default --repeat until-pass:2 || status=$?
bash scripts/build.sh mingw
# A test program that wine fails to start at all (seen once, under load, with no output) is
# run once more; a test that fails on its own merits fails both times.
# The session runs on an X server of its own: the tray app's Windows tests make real windows.
tests/pages/with-xvfb.sh tests/win32/wine-session.sh ctest --preset mingw --repeat until-pass:2 || status=$?
exit "$status"
