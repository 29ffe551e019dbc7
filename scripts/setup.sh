#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine.
# Idempotent: packages already present are not fetched again.
#   scripts/setup.sh          build + unit/integration test packages
#   scripts/setup.sh --ui     also the page-test and desktop-test packages
#   scripts/setup.sh --windows  also the Windows cross build of the guard and wine for its tests
set -euo pipefail
cd "$(dirname "$0")/.."

want_ui=0
want_windows=0
for arg in "$@"; do
  case "$arg" in
    --ui) want_ui=1 ;;
    --windows) want_windows=1 ;;
  esac
done

# unicode-data: the Unicode Character Database files that core/text/grapheme_gen.py reads and
# whose own test of grapheme clusters the core tests run.
build_pkgs=(build-essential cmake ninja-build pkg-config libssl-dev zlib1g-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev
  libx11-dev libxext-dev libxss-dev libxres-dev libxdamage-dev libxrandr-dev libsystemd-dev systemd dbus libgl1-mesa-dri iproute2
  util-linux python3 python3-dbus unicode-data)
# The Windows guard: MinGW's -posix compilers (std::thread through winpthreads), wine for its
# tests, GoogleTest's sources (googletest) to build it with that toolchain, and zlib built for
# Windows (libz-mingw-w64-dev): the tray app compresses its program-icon PNGs with it there too.
win_pkgs=(g++-mingw-w64-x86-64-posix wine wine64 googletest libz-mingw-w64-dev)
ui_pkgs=(xvfb xauth xdotool imagemagick fonts-dejavu-core chromium dbus-x11 openbox)
# The machine image ships Node.js with npm; Debian's own are only a fallback.
command -v npm >/dev/null 2>&1 || ui_pkgs+=(nodejs npm)

pkgs=("${build_pkgs[@]}")
if [ "$want_ui" = 1 ]; then pkgs+=("${ui_pkgs[@]}"); fi
if [ "$want_windows" = 1 ]; then pkgs+=("${win_pkgs[@]}"); fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$want_ui" = 1 ] && [ -f tests/pages/package.json ]; then
  if [ ! -d tests/pages/node_modules/playwright-core ]; then
    (cd tests/pages && npm ci --no-audit --no-fund --silent 2>/dev/null || npm install --no-audit --no-fund --silent)
  fi
fi
