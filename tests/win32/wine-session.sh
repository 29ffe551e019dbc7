#!/usr/bin/env bash
# Runs a command in a wine session of its own: a fresh copy of a ready wine prefix, its own
# wineserver kept up for the whole command (services die with an idle server otherwise) and
# warmed first (a cold server hit by many starts at once hangs), ended and removed afterwards.
#   tests/win32/wine-session.sh <command> [args...]
# The ready prefix is made once (wineboot takes 10-20 s) and kept in $DORV_WINE_TEMPLATE.
set -euo pipefail

template="${DORV_WINE_TEMPLATE:-${TMPDIR:-/tmp}/dorv-wine-template-$(id -u)}"
export WINEDEBUG=-all
# No Mono or Gecko download prompts: the guard needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$template/.ready" ]; then
  fresh="$(mktemp -d "${template}.new.XXXXXX")"
  WINEPREFIX="$fresh" wineboot -i >/dev/null 2>&1
  # A crash must end the program, not wait for someone to close a debugger dialog.
  WINEPREFIX="$fresh" wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  WINEPREFIX="$fresh" wineserver -w
  touch "$fresh/.ready"
  # Another session may have made one meanwhile; either is fine.
  mv -T "$fresh" "$template" 2>/dev/null || rm -rf "$fresh"
fi

WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/dorv-wine-session.XXXXXX")"
export WINEPREFIX
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
cp -a "$template/." "$WINEPREFIX/"
wineserver -p
wine cmd /c exit >/dev/null 2>&1 || true

set +e
"$@"
rc=$?
set -e
exit "$rc"
