#!/usr/bin/env bash
# The Windows build under wine: cross-builds fenwo-loader.exe (scripts/build-windows.sh),
# makes a wine prefix of its own in a temporary folder (no display needed), puts COM
# ports onto fenwo-sim's pseudo-terminals (dosdevices/comN links), and runs the exe as a
# user would: help, the device table, image round trips through Intel HEX, S-record and
# binary with CR, LF and ^Z in the data, replacing an output, Windows paths, programming
# and uploading on a COM port, --simulate, a missing port, the port list and Ctrl-C; the
# window (fenwo-loader-window.exe) on a virtual X display, driven from a Win32 test
# program; the release archive.
# Then the Windows build's test suites run under wine (ctest). The last line says
# "N passed, N failed"; the exit status is 1 when anything failed.
#
#   bash scripts/wine-smoke.sh [WINDOWS_BUILD_DIR]     (default build-windows)
#
# fenwo-sim comes from build/bin when a Linux build is there (FENWO_LINUX_BUILD names
# another), else a Linux build of it alone is made in build-wine-sim. Both folders may be
# given relative to the checkout or absolute.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# A folder as an absolute path: relative ones are the checkout's.
absolute() { case $1 in /*) echo "$1" ;; *) echo "$root/$1" ;; esac; }
win_build=$(absolute "${1:-build-windows}")
linux_build=$(absolute "${FENWO_LINUX_BUILD:-build}")

# ---------------------------------------------------------------- what is needed
# wine and wine64 run the exe, srecord makes the S-record files of the round trips,
# unzip opens the archive, g++ builds fenwo-sim where no Linux build is there.
# Xvfb is the display of the window's tests, fonts-wine the faces its captions are drawn in.
bash scripts/install-missing.sh wine wine64 srecord unzip g++ xvfb fonts-wine

bash scripts/build-windows.sh "$win_build" -DFENWO_WERROR=ON || {
  echo "the Windows build failed"
  echo "0 passed, 1 failed"
  exit 1
}
exe=$win_build/bin/fenwo-loader.exe

sim=$linux_build/bin/fenwo-sim
if [ ! -x "$sim" ]; then
  sim_build=$root/build-wine-sim
  cmake -S . -B "$sim_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENWO_WINDOW=OFF \
    -DFENWO_BUILD_TESTS=OFF -DFENWO_BUILD_BENCH=OFF >/dev/null &&
    cmake --build "$sim_build" --target fenwo-sim fenwo-loader -j"${FENWO_JOBS:-$(nproc)}" \
      >/dev/null
  sim=$sim_build/bin/fenwo-sim
fi
linux_loader=$(dirname "$sim")/fenwo-loader

# ---------------------------------------------------------------- the wine prefix
work=$(mktemp -d)
sims=()
stop_sim() {
  kill -INT "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  WINEPREFIX=$work/gui-prefix wineserver -k 2>/dev/null
  for pid in "${sims[@]}"; do stop_sim "$pid"; done
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No Mono or Gecko to install, no window to show them in.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# File names in UTF-8 on the Linux side.
export LC_ALL=C.UTF-8
wineboot -i >/dev/null 2>&1
cd "$work"
# The folder as the exe sees it: drive Z: is the root.
winwork="Z:${work//\//\\}"

passed=0
failed=0
ok() {
  passed=$((passed + 1))
  echo "PASS $1"
}
# bad NAME [WHY]: without WHY, what the last run said when its exit status was wrong.
bad() {
  failed=$((failed + 1))
  local why=${2:-$why}
  echo "FAIL $1${why:+: $why}"
}

# run NAME EXPECTED_STATUS ARGS...: runs the exe; its output (CR LF made LF) in out.txt
# and err.txt, its status in status; false when the status is not the one expected.
why=""
run() {
  local want=$2
  shift 2
  wine "$exe" "$@" >out.raw 2>err.raw
  status=$?
  tr -d '\r' <out.raw >out.txt
  tr -d '\r' <err.raw >err.txt
  why=""
  if [ "$status" -ne "$want" ]; then
    why="exit $status, not $want; $(head -c 600 err.txt)"
    return 1
  fi
  return 0
}

# has FILE TEXT: whether the file holds the text.
has() { grep -qF -- "$2" "$1"; }

# Starts fenwo-sim on a pseudo-terminal and maps COM$1 onto it; further arguments go to
# fenwo-sim. Sets sim_pid.
start_sim() {
  local com=$1
  shift
  "$sim" "$@" >"sim$com.out" 2>"sim$com.err" &
  sim_pid=$!
  sims+=("$sim_pid")
  for _ in $(seq 50); do
    [ -s "sim$com.out" ] && break
    sleep 0.1
  done
  local pty
  pty=$(head -1 "sim$com.out")
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com$com"
}

# ---------------------------------------------------------------- help and devices
if run "--help" 0 --help && has out.txt "usage:" && has out.txt "fenwo-loader [--simulate DEVICE] [FILE]"; then
  ok "--help"
else
  bad "--help" "no usage or no line for the window"
fi
if run "/?" 0 '/?' && has out.txt "usage:"; then
  ok "/? prints the usage"
else
  bad "/?" "$(head -3 out.txt err.txt)"
fi
# cmd takes only double quotes; PowerShell would put a variable in for "$FILLBYTE".
if run "two specifications" 2 image '$FILLBYTE' 16 &&
  has err.txt '"$FILLBYTE 16 $FF" in cmd' && has err.txt "'\$FILLBYTE 16 \$FF' in PowerShell"; then
  ok "image: the quoting hint names cmd's and PowerShell's quotes"
else
  bad "image: the quoting hint" "$(cat err.txt)"
fi
if run "--version" 0 --version && has out.txt "fenwo-loader "; then
  ok "--version"
else
  bad "--version"
fi
if run "devices" 0 devices && has out.txt "tiny85" && has out.txt "8064"; then
  ok "devices"
else
  bad "devices" "no ATtiny85 row"
fi

# ---------------------------------------------------------------- image round trips
# Bytes that text mode would change: CR, LF, CR LF, ^Z (the end of a text file), NUL.
printf '\x1a\r\n\r\r\n\n\x1a\x00\xff\x0d' >raw.bin
head -c 3000 /dev/urandom >>raw.bin
printf '\r\n\x1a' >>raw.bin
size=$(stat -c %s raw.bin)
if run "image raw to HEX and binary" 0 image raw.bin -o raw.hex --bin raw-again.bin &&
  has out.txt "$size bytes flash used" && cmp -s raw.bin raw-again.bin; then
  ok "image: raw binary with CR, LF and ^Z read and written byte for byte"
else
  bad "image raw"
fi
if ! grep -q $'\r\r' raw.hex && [ "$(grep -c $'\r$' raw.hex)" -eq "$(wc -l <raw.hex)" ]; then
  ok "image: Intel HEX lines end in one CR LF"
else
  bad "image: Intel HEX line ends" "$(head -2 raw.hex | od -c | head -5)"
fi
if [ -x "$linux_loader" ]; then
  "$linux_loader" image raw.bin -o raw-linux.hex >/dev/null
  if cmp -s raw.hex raw-linux.hex; then
    ok "image: the same Intel HEX as the Linux build's"
  else
    bad "image: Intel HEX differs from the Linux build's"
  fi
fi
if run "image HEX to binary" 0 image raw.hex --bin from-hex.bin && cmp -s raw.bin from-hex.bin; then
  ok "image: Intel HEX back to the same bytes"
else
  bad "image: Intel HEX back"
fi
# With an end record and without a count record (S5), and CR LF line ends.
srec_cat raw.bin -binary -o raw.srec -motorola -disable=data-count -execution-start-address=0 \
  -crlf >/dev/null 2>&1
if run "image S-record to HEX and binary" 0 image raw.srec -o from-srec.hex --bin from-srec.bin &&
  cmp -s raw.bin from-srec.bin && cmp -s raw.hex from-srec.hex; then
  ok "image: S-record to the same bytes and the same Intel HEX"
else
  bad "image: S-record"
fi
# A short raw file that begins with ^Z: text mode would read it as empty.
printf '\x1aABCDEFGHI' >ctrlz.bin
if run "image ^Z first" 0 image ctrlz.bin --bin ctrlz-again.bin &&
  has out.txt "10 bytes flash used" && cmp -s ctrlz.bin ctrlz-again.bin; then
  ok "image: a file that begins with ^Z is 10 bytes"
else
  bad "image: ^Z first"
fi

# ---------------------------------------------------------------- replacing, paths, names
printf 'old contents' >replace.hex
if run "replace" 0 image raw.bin -o replace.hex && cmp -s raw.hex replace.hex &&
  run "replace again" 0 image ctrlz.bin -o replace.hex && has replace.hex ":0A0000001A41"; then
  ok "image: an existing output is replaced"
else
  bad "image: replacing an output"
fi
leftovers=$(find . -maxdepth 2 -name '*.tmp' | head -3)
if [ -z "$leftovers" ]; then
  ok "no temporary files left behind"
else
  bad "temporary files left" "$leftovers"
fi

mkdir -p "sub dir/deeper"
if run "Windows path" 0 image "$winwork\\raw.bin" -o "$winwork\\sub dir\\deeper\\out.hex" \
  --bin "$winwork/sub dir\\deeper/out.bin" &&
  cmp -s raw.hex "sub dir/deeper/out.hex" && cmp -s raw.bin "sub dir/deeper/out.bin" &&
  [ -z "$(find . -maxdepth 1 -name '*.tmp')" ]; then
  ok "image: a path with a drive letter and backslashes keeps its folder"
else
  bad "image: Windows path" "$(cat err.txt; ls -a . "sub dir/deeper")"
fi
if run "Windows path, replace" 0 image "$winwork\\ctrlz.bin" \
  -o "$winwork\\sub dir\\deeper\\out.hex" && has "sub dir/deeper/out.hex" ":0A0000001A41"; then
  ok "image: replacing through a Windows path"
else
  bad "image: replacing through a Windows path"
fi

cp raw.bin "größe-ü.bin"
if run "non-ASCII names" 0 image "größe-ü.bin" --bin "aus-ß€.bin" &&
  cmp -s raw.bin "aus-ß€.bin"; then
  ok "image: file names with non-ASCII characters"
else
  bad "image: non-ASCII names" "$(cat err.txt; ls)"
fi

if run "NUL" 0 image raw.bin -o NUL --bin nul && [ ! -e NUL ] && [ ! -e nul ]; then
  ok "image: NUL is the device that takes everything"
else
  bad "image: NUL" "$(cat err.txt; ls)"
fi
# CON is the console: written into where there is one (wine gives a program whose output
# is a file none, and the write is refused), never a file of that name.
wine "$exe" image raw.bin --bin CON >con.raw 2>con.err
con_status=$?
if [ ! -e CON ] && [ ! -e con ] &&
  { [ "$con_status" -eq 0 ] || grep -q 'Cannot create file "CON"' con.err; }; then
  ok "image: CON is the console, never a file"
else
  bad "image: CON" "exit $con_status; $(cat con.err; ls)"
fi
if run "NUL as input" 2 image NUL && has err.txt "not a regular file"; then
  ok "image: NUL read is no file (exit 2)"
else
  bad "image: NUL read" "$(cat err.txt)"
fi

# ---------------------------------------------------------------- the COM port
run "blink image" 0 image "$root/samples/blink-tiny85.hex" --bin blink.bin || bad "blink image"
# The line's own read limit (50 ms) is for a real adapter; wine's serial layer on a busy
# machine can lag more than that, so these runs allow 500 ms.
start_sim 5 --device tiny85 --dump dump.bin
sim5=$sim_pid
if run "program on COM5" 0 program -p tiny85 -P COM5 --timeout 500 "$root/samples/blink-tiny85.hex" &&
  has out.txt "deliriously happy!"; then
  ok "program: the simulated ATtiny85 through COM5"
else
  bad "program on COM5"
fi
if run "upload on \\\\.\\COM5" 0 upload -p tiny85 -P '\\.\COM5' --timeout 500 up.hex &&
  run "upload to binary" 0 image up.hex --bin up.bin; then
  blink_size=$(stat -c %s blink.bin)
  if cmp -s -n "$blink_size" blink.bin up.bin; then
    ok "upload: through \\\\.\\COM5, the programmed image byte for byte"
  else
    bad "upload: differs from the programmed image"
  fi
else
  bad "upload on COM5"
fi
stop_sim "$sim5"
if [ -f dump.bin ] && cmp -s -n "$(stat -c %s up.bin)" up.bin dump.bin; then
  ok "upload: the device's whole flash byte for byte (fenwo-sim's dump)"
else
  bad "upload against the device's flash"
fi

if run "missing port" 2 upload -P COM9 missing.hex && has err.txt "Cannot open the device" &&
  has err.txt '\\.\COM9: ' && [ ! -e missing.hex ]; then
  ok "a missing port: exit 2 with the reason"
else
  bad "a missing port" "$(cat err.txt)"
fi

if run "default port" 2 upload default.hex && has err.txt '\\.\COM2: '; then
  ok "the default port is \\\\.\\COM2"
else
  bad "the default port" "$(cat err.txt)"
fi

# ---------------------------------------------------------------- the port list
# Wine has no devices of the Ports class: one is registered as a driver would, with its
# friendly name, beside the ports wine knows from its serial device map.
fake_port=$win_build/bin/fenwo-fake-port-device.exe
if wine "$fake_port" COM5 "Fenwo test port (COM5)" &&
  wine "$fake_port" COM7 "USB Serial Port (COM7)" 'USB\VID_0403&PID_6001' FTDI &&
  run "ports" 0 ports && grep -q "^COM5 .* Fenwo test port (COM5)$" out.txt &&
  grep -q "^COM7 *USB *0403:6001 *FTDI *USB Serial Port (COM7)$" out.txt; then
  ok "ports: the COM ports with their friendly names, a USB adapter's ids and maker"
else
  bad "ports" "$(cat out.txt err.txt)"
fi
# A COM name is no file: the listing alone says it is not there.
if run "ports -P COM3" 0 ports -P COM3 && has err.txt "COM3: not among the serial ports present" &&
  ! has err.txt "No such file"; then
  ok "ports -P COM3: not among the ports present"
else
  bad "ports -P COM3" "$(cat err.txt)"
fi
if run "-P ?" 0 program -P '?' && grep -q "^COM5 " out.txt; then
  ok "-P ? lists the ports"
else
  bad "-P ?" "$(cat out.txt err.txt)"
fi

# ---------------------------------------------------------------- Ctrl-C
# A device that never answers: the run waits. wine hands SIGINT to the console's control
# handler as Ctrl-C.
start_sim 6 --device tiny85 --fault absent
sim6=$sim_pid
# wait_for FILE TEXT: up to 20 s for the text to appear.
wait_for() {
  for _ in $(seq 200); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# give_up NAME WHY: the run in the background ($loader) did not get where the case needs.
give_up() {
  kill -KILL "$loader" 2>/dev/null
  wait "$loader" 2>/dev/null
  bad "$1" "$2"
}
wine "$exe" program -p tiny85 -P COM6 "$root/samples/blink-tiny85.hex" >ctrlc.raw 2>&1 &
loader=$!
if wait_for ctrlc.raw "Waiting for loader"; then
  kill -INT "$loader"
  wait "$loader"
  status=$?
  if [ "$status" -eq 1 ] && grep -q "^aborted" <(tr -d '\r' <ctrlc.raw); then
    ok "Ctrl-C while waiting: aborted, exit 1"
  else
    bad "Ctrl-C while waiting" "exit $status; $(tail -3 ctrlc.raw)"
  fi
else
  give_up "Ctrl-C while waiting" "the run did not start waiting"
fi
# Once the device is being read (or written) a run goes on to its end: the first Ctrl-C
# is only noted; the second ends the program at once (Windows' own exit status for
# Ctrl-C, 0xC000013A, of which the shell sees the low byte). Before that, in the health
# check and the link test, the first Ctrl-C ends the run "aborted" (the case above). The
# upload of an ATtiny85's 8 KiB at the line's real speed lasts long enough for both; a
# generous read limit keeps a busy machine's lag from failing the upload first.
start_sim 7 --device tiny85 --pace
sim7=$sim_pid
wine "$exe" upload -p tiny85 -P COM7 --timeout 1000 ctrlc2.hex >ctrlc2.raw 2>&1 &
loader=$!
if wait_for ctrlc2.raw "uploading address "; then
  kill -INT "$loader"
  wait_for ctrlc2.raw "cancel noted"
  kill -INT "$loader"
  ended=no
  for _ in $(seq 200); do
    if ! kill -0 "$loader" 2>/dev/null; then
      ended=yes
      break
    fi
    sleep 0.1
  done
  if [ "$ended" = yes ]; then
    wait "$loader"
    status=$?
    if [ "$status" -eq $((0xC000013A & 0xFF)) ] && [ ! -e ctrlc2.hex ]; then
      ok "in the upload: one Ctrl-C is noted, a second ends the program at once"
    else
      bad "a second Ctrl-C" "exit $status; $(tail -3 ctrlc2.raw)"
    fi
  else
    give_up "a second Ctrl-C" "the program went on"
  fi
else
  give_up "a second Ctrl-C" "the loader never answered"
fi
stop_sim "$sim7"
# One Ctrl-C in the upload, and nothing more: the upload goes on to its end, whole (wine
# ends a port's pending read when the signal comes; the read must not come back short).
start_sim 8 --device tiny13 --pace
sim8=$sim_pid
wine "$exe" upload -p tiny13 -P COM8 ctrlc3.hex >ctrlc3.raw 2>&1 &
loader=$!
if wait_for ctrlc3.raw "uploading address "; then
  kill -INT "$loader"
  wait "$loader"
  status=$?
  if [ "$status" -eq 0 ] && grep -q "cancel noted" ctrlc3.raw && run "noted upload" 0 image ctrlc3.hex --bin ctrlc3.bin &&
    [ "$(stat -c %s ctrlc3.bin)" -eq 928 ]; then
    ok "in the upload: one Ctrl-C is noted and the upload ends whole"
  else
    bad "one Ctrl-C in the upload" "exit $status; $(tail -3 ctrlc3.raw)"
  fi
else
  give_up "one Ctrl-C in the upload" "the loader never answered"
fi
stop_sim "$sim8"
if run "--wait" 1 program -p tiny85 -P COM6 --wait 1 "$root/samples/blink-tiny85.hex" &&
  has err.txt "no answer from the loader within 1 s (--wait)"; then
  ok "--wait gives up waiting"
else
  bad "--wait"
fi
stop_sim "$sim6"

# ---------------------------------------------------------------- --simulate
if run "program --simulate" 0 program --simulate tiny85 "$root/samples/blink-tiny85.hex" &&
  has out.txt "deliriously happy!"; then
  ok "--simulate: program inside the process"
else
  bad "program --simulate"
fi
if run "upload --simulate" 0 upload --simulate tiny45 sim-up.hex &&
  has out.txt "saved sim-up.hex" && run "simulated upload to binary" 0 image sim-up.hex &&
  has out.txt "3968 bytes flash used"; then
  ok "--simulate: upload of the simulated ATtiny45"
else
  bad "upload --simulate"
fi

# ---------------------------------------------------------------- the window
# fenwo-loader-window.exe on a virtual X display, in a prefix of its own whose wine has a
# display from its start, driven from a Win32 test program (tests/windows/WindowDriver):
# the window found by its title, fields filled, clicks posted, texts, states, colours and
# boxes read. Wine draws whole captions only with its font files in the prefix's own
# Fonts folder.
gui_prefix=$work/gui-prefix
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
sims+=("$xvfb")
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
# win NAME: the Windows name of a path of this machine.
win() { echo "Z:${1//\//\\}"; }
gui_wine() { DISPLAY=":$(cat "$work/display")" WINEPREFIX=$gui_prefix wine "$@"; }
if [ -s "$work/display" ]; then
  DISPLAY=":$(cat "$work/display")" WINEPREFIX=$gui_prefix wineboot -i >/dev/null 2>&1
  cp /usr/share/wine/fonts/* "$gui_prefix/drive_c/windows/Fonts/"
  # A port for the port button's menu, whatever serial devices this machine has.
  gui_wine "$fake_port" COM5 "Fenwo test port (COM5)" >/dev/null 2>&1
  run "window sample image" 0 image "$root/samples/blink-tiny85.hex" || bad "window sample image"
  sample_bytes=$(sed -n 's/ bytes flash used$//p' out.txt)
  gui_wine "$win_build/bin/fenwo-window-driver.exe" "$(win "$win_build/bin/fenwo-loader-window.exe")" \
    "$(win "$root/samples/blink-tiny85.hex")" "$sample_bytes" "$(win "$work/window-up.hex")" >driver.raw 2>driver.err
  driver_status=$?
  tr -d '\r' <driver.raw >driver.txt
  if ! grep -q '^\(PASS\|FAIL\) ' driver.txt; then
    bad "window: the driver" "exit $driver_status, no case ran; $(tr -d '\r' <driver.err | tail -3)"
  fi
  while read -r verdict rest; do
    case $verdict in
      PASS) ok "window: $rest" ;;
      FAIL) bad "window: ${rest%%:*}" "${rest#*: }" ;;
    esac
  done <driver.txt
  # The window's own suite, on the display (without one, ctest below skips it).
  if gui_wine "$win_build/bin/fenwo_win32_form_tests.exe" >form.raw 2>&1; then
    ok "window: its suite on the display ($(tr -d '\r' <form.raw | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1 tests/p'))"
  else
    bad "window: its suite on the display" "$(tr -d '\r' <form.raw | grep -A20 'FAILED' | head -20)"
  fi
  if ! grep -q '^PASS an upload' driver.txt; then
    :  # said above
  elif run "window upload to binary" 0 image window-up.hex --bin window-up.bin &&
    cmp -s -n "$(stat -c %s blink.bin)" blink.bin window-up.bin; then
    ok "window: the uploaded file holds the programmed image"
  else
    bad "window: the uploaded file differs from the programmed image"
  fi
else
  bad "the window" "Xvfb did not start"
fi

# ---------------------------------------------------------------- the release archive
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win_build/CMakeCache.txt")
zip=$win_build/fenwo-loader-$version-win64.zip
rm -f "$zip"
if (cd "$root" && cmake --build "$win_build" --target package) >package.txt 2>&1 &&
  [ -f "$zip" ]; then
  mkdir unpacked
  (cd unpacked && unzip -q "$zip")
  top=unpacked/fenwo-loader-$version-win64
  missing=""
  for f in fenwo-loader.exe fenwo-loader-window.exe README.md samples/blink-tiny85.hex; do
    [ -f "$top/$f" ] || missing="$missing $f"
  done
  for device in tiny13 tiny25 tiny45 tiny85; do
    [ -f "$top/fenwo-loader-$device.hex" ] || missing="$missing fenwo-loader-$device.hex"
  done
  if [ -z "$missing" ]; then
    ok "the ZIP archive holds the exe, the loaders, the samples and the README"
  else
    bad "the ZIP archive" "missing:$missing"
  fi
  if [ "$(grep -c $'\r$' "$top/README.md")" -eq "$(wc -l <"$top/README.md")" ]; then
    ok "the archive's README has CR LF line ends"
  else
    bad "the archive's README" "lines without CR LF"
  fi
  # The window from the archive, in the window's prefix: the window program itself, and
  # the console program with no command, which starts it and returns.
  if [ -s "$work/display" ]; then
    driver=$win_build/bin/fenwo-window-driver.exe
    gui_wine "$(win "$work/$top/fenwo-loader-window.exe")" >/dev/null 2>&1 &
    if gui_wine "$driver" --close-window "the archive's fenwo-loader-window.exe opens the window" | tr -d '\r' \
      >close.txt; then
      ok "$(sed 's/^PASS //' close.txt)"
    else
      bad "the archive's window program" "$(cat close.txt)"
    fi
    if (cd "$top" && gui_wine ./fenwo-loader.exe >"$work/start.raw" 2>&1); then
      if gui_wine "$driver" --close-window "the archive's fenwo-loader.exe with no command opens the window" |
        tr -d '\r' >close.txt; then
        ok "$(sed 's/^PASS //' close.txt)"
      else
        bad "fenwo-loader.exe with no command" "$(cat close.txt)"
      fi
    else
      bad "fenwo-loader.exe with no command" "exit status not 0: $(tail -3 "$work/start.raw")"
    fi
  fi
  exe_saved=$exe
  exe=$work/$top/fenwo-loader.exe
  if run "the archive's exe" 0 --help && has out.txt "fenwo-loader-$version-win64:" &&
    (cd "$top" && wine ./fenwo-loader.exe program --simulate tiny85 'samples\blink-tiny85.hex' \
      >"$work/out.raw" 2>&1) && has out.raw "deliriously happy!"; then
    ok "the archive's exe runs alone and finds its data beside it"
  else
    bad "the archive's exe" "$(cat out.txt err.txt | tail -5)"
  fi
  exe=$exe_saved
else
  bad "the ZIP archive" "$(tail -5 package.txt)"
fi

# ---------------------------------------------------------------- the test suites
# Now and then wine fails to start one of many programs started at once: the test then
# fails at once having printed nothing, not even GoogleTest's first line. Those, and only
# those, run once more; a test that printed anything and failed fails the suite.
suites() { (cd "$root" && ctest --test-dir "$win_build" -j"${FENWO_JOBS:-8}" --output-on-failure "$@"); }
silent_failures() {
  awk '/^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); silent = 0 }
       previous ~ /^-+$/ && $0 == "<end of output>" { silent = 1 }
       $0 == "Test Failed." { print (silent ? "silent " : "loud ") name }
       { previous = $0 }' "$win_build/Testing/Temporary/LastTest.log"
}
if suites >ctest.txt 2>&1; then
  ok "the Windows build's suites under wine ($(grep -o 'out of [0-9]*' ctest.txt | tail -1) tests)"
else
  failures=$(silent_failures)
  if ! grep -q "^loud " <<<"$failures" && grep -q "^silent " <<<"$failures"; then
    echo "wine did not start: $(sed 's/^silent //' <<<"$failures" | tr '\n' ' ')- once more"
    if suites --rerun-failed >>ctest.txt 2>&1; then
      ok "the Windows build's suites under wine ($(grep -o 'out of [0-9]*' ctest.txt | head -1) tests)"
    else
      bad "the Windows build's suites under wine" "$(grep -A30 'tests FAILED' ctest.txt | tail -31)"
    fi
  else
    bad "the Windows build's suites under wine" "$(grep -A30 'tests FAILED' ctest.txt)"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
