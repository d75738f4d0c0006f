#!/usr/bin/env bash
# Whole download runs against the simulated device at the line's real speed (115200
# baud, 5-bit characters): program and verify a full ATtiny85 image, and upload 64 KiB
# from a device without a safety limit. Prints the wall time, the protocol's minimum
# for the same run, and their ratio. Takes about 70 seconds.
#
#   bash bench/download/run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
[ -d "$build" ] || bash "$root/scripts/build.sh" "$build"
cmake --build "$build" --target fenwo_download_bench >/dev/null
"$build/bin/fenwo_download_bench" --benchmark_counters_tabular=true
