#!/usr/bin/env bash
# Draws the window, opened on a simulated ATtiny85, on a virtual X display (Xvfb) and
# saves it as a PNG for the README: docs/window.png unless told otherwise.
#   bash scripts/screenshot.sh [BUILD_DIR] [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/window.png}
if [ ! -x "$build/bin/fenwo-loader" ]; then
  bash scripts/build.sh "$build"
fi
mkdir -p "$(dirname "$out")"
# The window draws itself into the file (Qt's own grab of the widget) and quits.
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1024x768x24" \
  "$build/bin/fenwo-loader" --simulate tiny85 --screenshot "$out"
echo "wrote $out"
