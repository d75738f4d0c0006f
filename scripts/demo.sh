#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the sample blink programmed
# into a simulated ATtiny85 and verified, then programmed again, read back and compared.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build
bin=./build/bin

$bin/fenwo-loader image samples/blink-tiny85.hex

echo "== fenwo-loader program --simulate tiny85 samples/blink-tiny85.hex"
$bin/fenwo-loader program --simulate tiny85 samples/blink-tiny85.hex

# A device of its own that outlives one run, so that the upload reads back what was
# programmed.
out=$(mktemp -d)
coproc SIM { exec "$bin/fenwo-sim" --device tiny85; }
trap 'kill "$SIM_PID" 2>/dev/null || true; rm -rf "$out"' EXIT
read -r port <&"${SIM[0]}"
echo "== fenwo-loader program -P $port -p tiny85 samples/blink-tiny85.hex   (fenwo-sim)"
$bin/fenwo-loader program -P "$port" -p tiny85 samples/blink-tiny85.hex
echo "== fenwo-loader upload -P $port -p tiny85 readback.hex"
$bin/fenwo-loader upload -P "$port" -p tiny85 "$out/readback.hex"

$bin/fenwo-loader image samples/blink-tiny85.hex --bin "$out/sample.bin" >/dev/null
$bin/fenwo-loader image "$out/readback.hex" --bin "$out/readback.bin" >/dev/null
cmp "$out/sample.bin" "$out/readback.bin"
echo "read back: the same $(stat -c %s "$out/readback.bin") bytes as samples/blink-tiny85.hex"
