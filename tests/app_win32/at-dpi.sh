#!/bin/sh
# Runs a Windows test program in the wine session that tests/win32/wine-session.sh made, with
# wine's screen DPI set first (read by each program as it starts), and the DPI set named to the
# program in DORV_EXPECT_DPI.
#   tests/win32/wine-session.sh sh tests/app_win32/at-dpi.sh <dpi> <program.exe> [args...]
set -eu
dpi="$1"
shift
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
DORV_EXPECT_DPI="$dpi" exec wine "$@"
