#!/usr/bin/env bash
# Loads a large Intel HEX file (about 1 MiB of data in 32-byte records) with our reader
# and converts the same file to binary with srec_cat and avr-objcopy, side by side; then
# the largest image (16 MiB of data) from Intel HEX to Intel HEX, whole process, with
# `image` and with avr-objcopy, as /usr/bin/time -v measures them (median of five).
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

# The median of five runs of a command as /usr/bin/time -v measures it: wall-clock
# seconds and the largest resident size in MiB.
median_of_five() {
  local runs=()
  for _ in 1 2 3 4 5; do
    /usr/bin/time -v "$@" >/dev/null 2>"$tmp/time" || true
    runs+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
                                                         for (i = 1; i <= n; i++) s = s * 60 + t[i]; w = s }
                          /Maximum resident set size/ { m = $2 / 1024 }
                          END { printf "%.3f %.1f\n", w, m }' "$tmp/time")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}

echo
if [ -x /usr/bin/time ]; then
  big=$tmp/16m.hex
  "$bench" --write-hex="$big" --data-bytes=16777216
  echo "== 16 MiB of data ($(stat -c %s "$big") bytes of Intel HEX) to Intel HEX, whole process, median of 5"
  printf '%-52s %8s %9s\n' "" "seconds" "peak MiB"
  if [ -x "$build/bin/fenwo-loader" ]; then
    read -r s m < <(median_of_five "$build/bin/fenwo-loader" image "$big")
    printf '%-52s %8s %9s\n' "fenwo-loader image FILE" "$s" "$m"
    read -r s m < <(median_of_five "$build/bin/fenwo-loader" image "$big" -o "$tmp/ours.hex")
    printf '%-52s %8s %9s\n' "fenwo-loader image FILE -o OUT.hex" "$s" "$m"
  fi
  if command -v avr-objcopy >/dev/null; then
    read -r s m < <(median_of_five avr-objcopy -I ihex -O ihex "$big" "$tmp/objcopy.hex")
    printf '%-52s %8s %9s\n' "avr-objcopy -I ihex -O ihex FILE OUT.hex" "$s" "$m"
  fi
else
  echo "/usr/bin/time: not installed (Debian: time); the 16 MiB rows are left out"
fi
