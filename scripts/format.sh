#!/usr/bin/env bash
# Formats the C++ sources with .clang-format; --check only says which files differ
# (exit 1), as the test command runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || {
  echo "clang-format is missing: apt-get install clang-format" >&2
  exit 2
}
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^fuzz/corpus/')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
