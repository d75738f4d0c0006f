#!/usr/bin/env bash
# Cross-builds for 64-bit Windows with mingw-w64 into build-windows/ (or the folder
# given as $1): DIR/bin/fenwo-loader.exe (the command line) and fenwo-loader-window.exe
# (the window), linked statically so that they run alone, and the Windows build's test
# suites (ctest --test-dir DIR runs them under wine). The build is CMakePresets.json's
# `windows` preset; further arguments go to CMake. Installs the Debian packages it needs
# where they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
shift || true

packages=(
  cmake ninja-build
  g++-mingw-w64-x86-64-posix  # the cross compiler with std::thread (posix thread model)
  googletest                  # GoogleTest's sources, built with the cross compiler
  gcc-avr binutils-avr avr-libc  # the device loader HEX files that go into the archive
  librsvg2-bin icoutils          # the programs' icon, from the SVG
)
bash scripts/install-missing.sh "${packages[@]}"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --preset windows -B "$dir" "$@" | tee "$log"
cmake --build "$dir" -j"${FENWO_JOBS:-$(nproc)}"
sed -n 's/^-- \(optional dependency missing: \)/\1/p' "$log" >&2
echo "built $dir/bin/fenwo-loader.exe and $dir/bin/fenwo-loader-window.exe"
