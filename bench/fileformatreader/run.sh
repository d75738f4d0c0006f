#!/usr/bin/env bash
# Loads a large Intel HEX file (about 1 MiB of data in 32-byte records) with our reader
# and converts the same file to binary with srec_cat and avr-objcopy, side by side.
#
#   bash bench/fileformatreader/run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
[ -d "$build" ] || bash "$root/scripts/build.sh" "$build"
cmake --build "$build" --target fenwo_fileformatreader_bench >/dev/null
bench=$build/bin/fenwo_fileformatreader_bench

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hex=$tmp/big.hex
"$bench" --write-hex="$hex" --data-bytes=1048576
text_bytes=$(stat -c %s "$hex")

echo "== our reader (Google Benchmark)"
"$bench" --hex="$hex" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>&1

# Best of five wall-clock runs of a command, in seconds.
best_of_five() {
  local best="" start end t
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

row() {  # name nanoseconds
  awk -v n="$1" -v ns="$2" -v b="$text_bytes" \
    'BEGIN { printf "%-44s %9.2f ms %9.1f MB/s\n", n, ns / 1e6, b / (ns / 1e9) / 1e6 }'
}

echo
echo "== whole programs on the same file ($text_bytes bytes of text), best of 5"
# The program starts by loading the window's libraries (Qt), which takes longer than the
# load itself; the test build's image command (the same code without the window) shows
# the command alone. Both write the binary safely (temporary file, fsync, rename).
if [ -x "$build/bin/fenwo-loader" ] && "$build/bin/fenwo-loader" image "$hex" >/dev/null 2>&1; then
  row "fenwo-loader image FILE --bin OUT" "$(best_of_five "$build/bin/fenwo-loader" image "$hex" --bin "$tmp/ours.bin")"
  ns=$(best_of_five "$build/bin/fenwo-loader" --version)
  awk -v n="fenwo-loader --version (start-up alone)" -v ns="$ns" 'BEGIN { printf "%-44s %9.2f ms\n", n, ns / 1e6 }'
fi
if [ -x "$build/bin/fenwo_image_command" ]; then
  row "image command FILE --bin OUT (no window)" \
    "$(best_of_five "$build/bin/fenwo_image_command" "$hex" --bin "$tmp/ours.bin")"
fi
if command -v srec_cat >/dev/null; then
  row "srec_cat FILE -intel -o OUT -binary" "$(best_of_five srec_cat "$hex" -intel -o "$tmp/srec.bin" -binary)"
else
  echo "srec_cat: not installed"
fi
if command -v avr-objcopy >/dev/null; then
  row "avr-objcopy -I ihex -O binary FILE OUT" "$(best_of_five avr-objcopy -I ihex -O binary "$hex" "$tmp/objcopy.bin")"
else
  echo "avr-objcopy: not installed"
fi
