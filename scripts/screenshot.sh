#!/usr/bin/env bash
# Draws the window, opened on a simulated ATtiny85, on a virtual X display (Xvfb) and
# saves it as PNGs for the README: as it opens (docs/window.png unless told otherwise),
# halfway through programming the sample (window-running.png beside it), and after a
# run whose verify met a flash cell that reads back wrong (window-verify-error.png).
#   bash scripts/screenshot.sh [BUILD_DIR] [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/window.png}
if [ ! -x "$build/bin/fenwo-loader" ]; then
  bash scripts/build.sh "$build"
fi
mkdir -p "$(dirname "$out")"
base=${out%.png}
# The pictures show the window's defaults, not the settings of whoever draws them.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
draw() {
  # The window draws itself into the file (Qt's own grab of the widget) and quits.
  env -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$config" timeout 120 \
    xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/fenwo-loader" --simulate tiny85 "$@"
}
draw --screenshot "$out"
echo "wrote $out"
draw --screenshot "$base-running.png" --screenshot-at mid-run samples/blink-tiny85.hex
echo "wrote $base-running.png"
draw --fault flip-read:0x10 --screenshot "$base-verify-error.png" --screenshot-at end \
  samples/blink-tiny85.hex
echo "wrote $base-verify-error.png"
