#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the sample flash file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build
./build/bin/fenwo-loader image samples/blink-tiny85.hex
