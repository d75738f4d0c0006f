#!/usr/bin/env bash
# Installs the build into a temporary prefix (cmake --install BUILD --prefix P) and runs
# the installed programs from there: what lands where, and that they find their data
# files beside their own folder first (also through a symbolic link, also when the
# build tree still holds them), and the build tree's only where the installation has
# none.
#
# usage: InstallTreeTest.sh BUILD_DIR VERSION
set -uo pipefail
build=$(realpath "$1")
version=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
# expect NAME COMMAND...: the command succeeds.
expect() {
  local name=$1
  shift
  if "$@"; then pass; else fail "$name"; fi
}
contains() { [[ $1 == *"$2"* ]]; }

if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

have_firmware=0
[ -e "$build/firmware/fenwo-loader-tiny85.hex" ] && have_firmware=1
have_simavr=0
[ -e "$build/bin/fenwo-simavr" ] && have_simavr=1
have_png=0
[ -d "$build/packaging/icons" ] && have_png=1

# --- What lands where ------------------------------------------------------------------
files=(
  bin/fenwo-loader bin/fenwo-sim
  share/fenwo-loader/samples/blink-tiny85.hex share/fenwo-loader/samples/blink-tiny85.srec
  share/fenwo-loader/samples/blink-tiny85.bin share/fenwo-loader/samples/blink-tiny85.S
  share/fenwo-loader/samples/README.md
  share/applications/fenwo-loader.desktop
  share/mime/packages/fenwo-loader.xml
  share/icons/hicolor/scalable/apps/fenwo-loader.svg
  share/bash-completion/completions/fenwo-loader
  share/doc/fenwo-loader/README.Debian share/doc/fenwo-loader/README.md
)
if [ -e "$build/packaging/fenwo-loader.1.gz" ]; then
  files+=(share/man/man1/fenwo-loader.1.gz)
else
  files+=(share/man/man1/fenwo-loader.1)
fi
if [ $have_simavr = 1 ]; then files+=(bin/fenwo-simavr); fi
if [ $have_firmware = 1 ]; then
  for device in tiny13 tiny25 tiny45 tiny85; do
    files+=("share/fenwo-loader/fenwo-loader-$device.hex" "share/fenwo-loader/blink-$device.hex")
  done
fi
sizes=(16 22 24 32 48 64 128 256)
if [ $have_png = 1 ]; then
  for size in "${sizes[@]}"; do files+=("share/icons/hicolor/${size}x$size/apps/fenwo-loader.png"); done
fi
for file in "${files[@]}"; do
  expect "installed: $file" test -s "$prefix/$file"
done
for program in fenwo-loader fenwo-sim fenwo-simavr; do
  [ -e "$prefix/bin/$program" ] || continue
  expect "$program is executable" test -x "$prefix/bin/$program"
done

# Each PNG is as large as the folder it sits in says (the IHDR's width and height).
if [ $have_png = 1 ]; then
  for size in "${sizes[@]}"; do
    png=$prefix/share/icons/hicolor/${size}x$size/apps/fenwo-loader.png
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%d %d", $3 * 256 + $4, $7 * 256 + $8 }')
    if [ "$dims" = "$size $size" ]; then pass; else fail "icon ${size}x$size is $dims"; fi
  done
fi

# The desktop entry names what the installation holds: its program and its icon.
desktop=$prefix/share/applications/fenwo-loader.desktop
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
expect "the desktop entry starts an installed program ($exec_program)" test -x "$prefix/bin/$exec_program"
expect "the desktop entry's icon ($icon) is installed" \
  test -e "$prefix/share/icons/hicolor/scalable/apps/$icon.svg"

# --- The installed programs ------------------------------------------------------------
data=$(realpath "$prefix/share/fenwo-loader")
out=$("$prefix/bin/fenwo-loader" --version)
if [[ $out =~ ^fenwo-loader\ ${version//./\\.}(\ \(git\ [^\)]+\))?$ ]]; then pass; else
  fail "--version says '$out', not fenwo-loader $version"
fi

# --help names the folder the data files were found in: the installation's, reached
# directly and through a link in another folder, and the build tree's only where the
# installation has no loader files.
mkdir -p "$tmp/elsewhere"
ln -s "$prefix/bin/fenwo-loader" "$tmp/elsewhere/fenwo-loader"
cp -a "$prefix" "$tmp/no-loader"
rm -f "$tmp/no-loader/share/fenwo-loader/fenwo-loader-"*.hex
loader_dir=$data
[ $have_firmware = 1 ] || loader_dir=""
fallback_dir=""
[ $have_firmware = 1 ] && fallback_dir=$build/firmware
while IFS='|' read -r name program loader_dir sample_dir; do
  out=$("$program" --help)
  if [ -n "$loader_dir" ]; then
    if contains "$out" "$(printf 'in\n%s:' "$loader_dir")"; then pass; else
      fail "$name: --help does not name $loader_dir for the loader files"
    fi
  elif contains "$out" "none found"; then pass; else
    fail "$name: --help names a folder for loader files where none are"
  fi
  if contains "$out" "Samples, in $sample_dir/samples:"; then pass; else
    fail "$name: --help does not name $sample_dir/samples"
  fi
done <<EOF
installed|$prefix/bin/fenwo-loader|$loader_dir|$data
through a link|$tmp/elsewhere/fenwo-loader|$loader_dir|$data
installed without loader files|$tmp/no-loader/bin/fenwo-loader|$fallback_dir|$(realpath "$tmp/no-loader/share/fenwo-loader")
EOF

# The installed files work with the installed program.
cases="an installed sample|image $data/samples/blink-tiny85.srec|8064 bytes flash used"
if [ $have_firmware = 1 ]; then
  cases+=$'\n'"an installed example, prepared for the loader|image $data/blink-tiny85.hex --for tiny85 -o prepared.hex|8064 bytes flash used"
fi
while IFS='|' read -r name args expected; do
  read -ra argv <<<"$args"
  out=$(cd "$tmp" && "$prefix/bin/fenwo-loader" "${argv[@]}" 2>&1)
  status=$?
  if [ $status = 0 ] && contains "$out" "$expected"; then pass; else
    fail "image, $name: exit $status, '$out'"
  fi
done <<<"$cases"

# fenwo-simavr takes the installed loader before the build tree's: with the installed
# one emptied, it refuses that file by its installed path.
if [ $have_simavr = 1 ] && [ $have_firmware = 1 ]; then
  out=$("$prefix/bin/fenwo-simavr" --help)
  if contains "$out" "in $data)"; then pass; else fail "fenwo-simavr --help does not name $data"; fi
  : >"$prefix/share/fenwo-loader/fenwo-loader-tiny85.hex"
  out=$(timeout 10 "$prefix/bin/fenwo-simavr" --device tiny85 2>&1 </dev/null)
  status=$?
  if [ $status = 2 ] && contains "$out" "\"$data/fenwo-loader-tiny85.hex\""; then pass; else
    fail "fenwo-simavr with an empty installed loader: exit $status, '$out'"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
