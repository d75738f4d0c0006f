#!/usr/bin/env bash
# Builds the Debian package and checks it as a user's machine would get it: unpacked
# into a temporary root (dpkg -x), its Depends against the libraries the programs link,
# the unpacked programs run from there (--version, devices, image on an installed sample,
# program on a simulated ATtiny85), the desktop entry, the manual page, the MIME type and
# the bash completion. Prints "N passed, N failed" last; exits 1 on any failure.
#
# usage: scripts/package-test.sh [BUILD_DIR] [--apt]
#   BUILD_DIR  the build to package (default build); configured and built first
#   --apt      also install the package with apt-get, try it from PATH, and remove it
#              again (as root; changes this machine)
set -uo pipefail
cd "$(dirname "$0")/.."
dir=build
apt=0
for arg in "$@"; do
  case $arg in
    --apt) apt=1 ;;
    *) dir=$arg ;;
  esac
done

bash scripts/deps.sh
bash scripts/build.sh "$dir" || exit 1
rm -f "$dir"/fenwo-loader_*.deb
cmake --build "$dir" --target package >"$dir/package.log" 2>&1 || {
  cat "$dir/package.log"
  echo "the package did not build"
  exit 1
}

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
contains() { [[ $1 == *"$2"* ]]; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$dir/fenwo-loader_${version}_$arch.deb
if [ -n "$version" ] && [ -f "$deb" ]; then pass; else
  fail "no $deb (made: $(ls "$dir"/*.deb 2>/dev/null))"
  echo "$passed passed, $failed failed"
  exit 1
fi
echo "package: $deb"

# --- The control file -----------------------------------------------------------------
for field in Package:fenwo-loader Version:$version Architecture:$arch; do
  value=$(dpkg-deb -f "$deb" "${field%%:*}")
  if [ "$value" = "${field#*:}" ]; then pass; else fail "${field%%:*} is '$value', not '${field#*:}'"; fi
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names in Depends (alternatives too), without versions.
depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/:any//; s/[[:space:]]//g' | sed '/^$/d' | sort -u)

root=$tmp/root
dpkg -x "$deb" "$root"
outside=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v -e '^\./$' -e '^\./usr/' || true)
if [ -z "$outside" ]; then pass; else fail "files outside /usr: $outside"; fi

# Every library a program links (its NEEDED entries, resolved as the loader would) comes
# from a package that Depends names.
for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  while read -r library path; do
    [ -n "$path" ] || { fail "$name: $library is not found on this machine"; continue; }
    package=""
    for candidate in "$path" "$(realpath "$path")" "/usr$path" "${path#/usr}"; do
      package=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1) && [ -n "$package" ] && break
    done
    if [ -z "$package" ]; then
      fail "$name: no package holds $path"
    elif grep -qxF "$package" <<<"$depended"; then
      pass
    else
      fail "$name links $library from $package, which Depends lacks"
    fi
  done < <(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }' | while read -r lib; do
    printf '%s %s\n' "$lib" "$(ldd "$program" | awk -v l="$lib" '$1 == l && $3 ~ /^\// { print $3 }')"
  done)
done
# What Depends names can be installed here (apt resolves it without installing).
if apt-get install -s -q "./$deb" >"$tmp/apt-simulate.log" 2>&1; then pass; else
  fail "apt-get cannot resolve the package's dependencies:"; tail -5 "$tmp/apt-simulate.log"
fi

# --- The unpacked programs ------------------------------------------------------------
bin=$root/usr/bin
data=$(realpath "$root/usr/share/fenwo-loader")
sample=$data/samples/blink-tiny85.hex
# check NAME EXPECTED_STATUS EXPECTED_TEXT COMMAND...: the command's exit status and
# that its output (both streams) holds the text.
check() {
  local name=$1 status=$2 text=$3
  shift 3
  local out code
  out=$(cd "$tmp" && timeout 120 "$@" 2>&1 </dev/null)
  code=$?
  if [ "$code" = "$status" ] && contains "$out" "$text"; then pass; else
    fail "$name: exit $code (expected $status), output:"; printf '%s\n' "$out" | tail -5
  fi
}
check "--version" 0 "fenwo-loader $version" "$bin/fenwo-loader" --version
check "devices" 0 "tiny85            8064" "$bin/fenwo-loader" devices
check "--help names the unpacked data folder" 0 "$(printf 'in\n%s:' "$data")" "$bin/fenwo-loader" --help
check "image on an installed sample" 0 "8064 bytes flash used" "$bin/fenwo-loader" image "$sample" -o "$tmp/out.hex"
check "program --simulate tiny85" 0 "deliriously happy!" \
  "$bin/fenwo-loader" program --simulate tiny85 --wait 30 "$sample"
check "fenwo-sim --help" 0 "fenwo-sim" "$bin/fenwo-sim" --help
if [ -e "$bin/fenwo-simavr" ]; then
  check "fenwo-simavr finds the unpacked loader" 0 "in $data)" "$bin/fenwo-simavr" --help
  for device in tiny13 tiny25 tiny45 tiny85; do
    if [ -s "$data/fenwo-loader-$device.hex" ]; then pass; else fail "no loader for the $device"; fi
  done
fi

# The window, as the menu starts it, on a virtual display: it draws itself into a file.
if command -v xvfb-run >/dev/null; then
  rm -f "$tmp/window.png"
  env -u QT_QPA_PLATFORM timeout 60 xvfb-run -a "$bin/fenwo-loader" --screenshot "$tmp/window.png" \
    >"$tmp/window.log" 2>&1
  if [ "$(head -c 4 "$tmp/window.png" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 89504e47 ]; then pass; else
    fail "the window did not open:"; tail -5 "$tmp/window.log"
  fi
fi

# --- Desktop entry, manual, MIME type, completion -------------------------------------
desktop=$root/usr/share/applications/fenwo-loader.desktop
if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then pass; else
  fail "desktop-file-validate: $out"
fi
icons=$(find "$root/usr/share/icons/hicolor" -name fenwo-loader.png | wc -l)
if [ "$icons" -ge 8 ] && [ -e "$root/usr/share/icons/hicolor/scalable/apps/fenwo-loader.svg" ]; then pass; else
  fail "icons: $icons PNG sizes"
fi
manual=$root/usr/share/man/man1/fenwo-loader.1.gz
rendered=$(MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 man --warnings -l "$manual" 2>"$tmp/man.err")
if [ $? = 0 ] && [ ! -s "$tmp/man.err" ] && contains "$rendered" "FENWO-LOADER(1)" &&
    contains "$rendered" "EXIT STATUS" && contains "$rendered" "fenwo-loader $version"; then
  pass
else
  fail "man -l: $(head -3 "$tmp/man.err")"
fi
if command -v update-mime-database >/dev/null; then
  mkdir -p "$tmp/mime/packages"
  cp "$root/usr/share/mime/packages/fenwo-loader.xml" "$tmp/mime/packages/"
  if XDG_DATA_DIRS=$tmp XDG_DATA_HOME=$tmp update-mime-database "$tmp/mime" 2>"$tmp/mime.err" && grep -q '^50:text/x-hex:\*\.hex$' "$tmp/mime/globs2" &&
      [ ! -s "$tmp/mime.err" ]; then
    pass
  else
    fail "the MIME type: $(cat "$tmp/mime.err")"
  fi
fi
completion=$root/usr/share/bash-completion/completions/fenwo-loader
if out=$(bash -c 'source /usr/share/bash-completion/bash_completion && source "$1" && complete -p fenwo-loader' _ "$completion" 2>&1) &&
    [ "$out" = "complete -F _fenwo_loader fenwo-loader" ]; then
  pass
else
  fail "the completion: $out"
fi

# --- Installed with apt, and removed again --------------------------------------------
if [ $apt = 1 ]; then
  if DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" >"$tmp/apt.log" 2>&1; then
    pass
    check "installed: --version from PATH" 0 "fenwo-loader $version" env PATH=/usr/bin:/bin fenwo-loader --version
    check "installed: man fenwo-loader" 0 "/usr/share/man/man1/fenwo-loader.1.gz" man -w fenwo-loader
    check "installed: the completion loads on demand" 0 "complete -F _fenwo_loader fenwo-loader" \
      bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader fenwo-loader; complete -p fenwo-loader'
    check "installed: program --simulate tiny85" 0 "deliriously happy!" \
      fenwo-loader program --simulate tiny85 --wait 30 /usr/share/fenwo-loader/samples/blink-tiny85.hex
    files=$(dpkg -L fenwo-loader | while read -r f; do [ -f "$f" ] && echo "$f"; done)
    if DEBIAN_FRONTEND=noninteractive apt-get remove -y -q fenwo-loader >>"$tmp/apt.log" 2>&1; then pass; else
      fail "apt-get remove"; tail -5 "$tmp/apt.log"
    fi
    left=$(for f in $files; do [ -e "$f" ] && echo "$f"; done)
    if [ -z "$left" ] && ! dpkg-query -W -f='${Status}' fenwo-loader 2>/dev/null | grep -q installed; then pass; else
      fail "left after apt-get remove: $left"
    fi
  else
    fail "apt-get install:"; tail -5 "$tmp/apt.log"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
