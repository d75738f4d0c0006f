#!/usr/bin/env bash
# Draws the Windows build's window (fenwo-loader-window.exe) under wine on a virtual X
# display, opened on the simulated ATtiny85, and saves it as PNGs for the README: as it
# opens (docs/win32-window.png unless told otherwise), halfway through programming the
# sample (win32-window-running.png beside it), and after a run whose verify met a flash
# cell that reads back wrong (win32-window-verify-error.png). The window draws itself
# into a BMP file, which ImageMagick turns into the PNG.
#   bash scripts/screenshot-windows.sh [WINDOWS_BUILD_DIR] [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-windows}
out=${2:-docs/win32-window.png}
bash scripts/install-missing.sh wine wine64 xvfb fonts-wine imagemagick
if [ ! -x "$build/bin/fenwo-loader-window.exe" ]; then
  bash scripts/build-windows.sh "$build"
fi
mkdir -p "$(dirname "$out")"
base=${out%.png}

# A prefix of its own, with the window's defaults (no settings of whoever draws), wine's
# font files where it looks for them, and the window's frame drawn by wine itself (there
# is no window manager on the virtual display).
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
export DISPLAY=":$(cat "$work/display")" WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

win() { echo "Z:${1//\//\\}"; }
# The sample where a Windows user would keep it: its name shows in the flash field.
mkdir -p "$WINEPREFIX/drive_c/samples"
cp "$root/samples/blink-tiny85.hex" "$WINEPREFIX/drive_c/samples/"
sample='C:\samples\blink-tiny85.hex'
draw() {
  local png=$1
  shift
  timeout 180 wine "$build/bin/fenwo-loader-window.exe" --simulate tiny85 --screenshot "$(win "$work/shot.bmp")" "$@"
  convert "$work/shot.bmp" "$png"
  echo "wrote $png"
}
draw "$out"
draw "$base-running.png" --screenshot-at mid-run "$sample"
draw "$base-verify-error.png" --fault flip-read:0x10 --screenshot-at end "$sample"
