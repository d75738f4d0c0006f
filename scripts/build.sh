#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1). CMake's configure
# messages are shown as they come; what an optional dependency that is missing leaves
# out is said again, one line each, once the build is done.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" | tee "$log"
cmake --build "$dir" -j"$(nproc)"
sed -n 's/^-- \(optional dependency missing: \)/\1/p' "$log" >&2
