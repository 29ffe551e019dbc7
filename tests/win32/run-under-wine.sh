#!/usr/bin/env bash
# Runs one Windows program under wine, in the prefix and with the wineserver that the test
# session prepared (tests/win32/wine-session.sh). CTest uses it as the emulator of the
# cross build.
set -euo pipefail
: "${WINEPREFIX:?run the Windows tests through scripts/test.sh or tests/win32/wine-session.sh}"
export WINEDEBUG="${WINEDEBUG:--all}"
exec wine "$@"
