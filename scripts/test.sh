#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build first, then
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then a
# short run of each fuzz target over its seeds (where clang is at hand), and last the
# Windows build (the command line and the window), cross-built and run under wine
# (scripts/wine-smoke.sh).
#
# Left out: the soak (label soak, about a quarter of an hour; ctest --test-dir build
# -L soak runs it). Tests labelled sanitizer-slow run in the normal build only.
# FENWO_TEST_SANITIZERS=0, FENWO_TEST_FUZZ=0 and FENWO_TEST_WINDOWS=0 leave those parts out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

# The sources keep the layout of .clang-format (scripts/format.sh applies it).
bash scripts/format.sh --check

bash scripts/build.sh build -DFENWO_WERROR=ON
ctest --test-dir build --output-on-failure -j"$jobs" -LE soak

if [ "${FENWO_TEST_SANITIZERS:-1}" != 0 ]; then
  bash scripts/build.sh build-asan -DFENWO_WERROR=ON -DFENWO_SANITIZE=ON -DFENWO_BUILD_BENCH=OFF
  # LeakSanitizer stops every program where the system refuses it what it needs (some
  # containers); there the run goes on without the leak check, and says so.
  leaks=1
  if ASAN_OPTIONS=detect_leaks=1 build-asan/bin/fenwo-loader devices 2>&1 >/dev/null |
      grep -q "LeakSanitizer has encountered a fatal error"; then
    echo "note: LeakSanitizer does not work on this machine; the sanitizer run has no leak check" >&2
    leaks=0
  fi
  ASAN_OPTIONS="detect_leaks=$leaks" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE 'soak|sanitizer-slow'
fi

if [ "${FENWO_TEST_FUZZ:-1}" != 0 ]; then
  if command -v clang >/dev/null && command -v clang++ >/dev/null; then
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFENWO_FUZZ=ON -DFENWO_SANITIZE=ON \
      -DFENWO_WERROR=ON -DFENWO_BUILD_TESTS=OFF -DFENWO_BUILD_BENCH=OFF >/dev/null
    cmake --build build-fuzz --target fuzzers -j"$jobs"
    ctest --test-dir build-fuzz --output-on-failure -j"$jobs" -L fuzz
  else
    echo "note: no clang here; the fuzz targets were not run" >&2
  fi
fi

if [ "${FENWO_TEST_WINDOWS:-1}" != 0 ]; then
  # Its fenwo-sim is the normal build's.
  FENWO_LINUX_BUILD=build bash scripts/wine-smoke.sh build-windows
fi
