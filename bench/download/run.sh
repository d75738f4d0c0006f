#!/usr/bin/env bash
# Whole download runs against the simulated device at the line's real speed (115200
# baud, 5-bit characters): program and verify a full ATtiny85 image, upload it (each
# word read twice), and upload it with --single-read, behind a USB-serial adapter with a
# latency of 0, 1, 4 and 16 ms; then make flash of the example blink on an ATtiny85
# (detected, prepared, its own pages and the jump word's page) with the 1900 ms link
# test and with --link-test 200. Prints the wall time, the protocol's minimum for what
# the run sends, their ratio and the processor time. Takes about three minutes.
#
#   bash bench/download/run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
[ -d "$build" ] || bash "$root/scripts/build.sh" "$build"
cmake --build "$build" --target fenwo_download_bench >/dev/null
"$build/bin/fenwo_download_bench" --benchmark_counters_tabular=true
