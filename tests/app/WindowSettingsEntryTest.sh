#!/usr/bin/env bash
# The program's window keeps its settings between starts: closed by a signal (as Ctrl-C
# in its terminal closes it) it saves them in the configuration folder; the next start
# has them; --simulate and --screenshot keep nothing of their start.
#
# usage: WindowSettingsEntryTest.sh PROGRAM SAMPLE.hex
set -uo pipefail
program=$(realpath "$1")
sample=$(realpath "$2")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME=$tmp/config QT_QPA_PLATFORM=offscreen
ini=$XDG_CONFIG_HOME/fenwo-loader/fenwo-loader.ini
failed=0
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
value() { sed -n "s|^$1=||p" "$ini" 2>/dev/null; }

# Starts the window with the arguments, waits until it handles SIGTERM itself (its
# window is up), sends it and waits for the end. The exit status is the program's.
start_and_close() {
  "$program" "$@" >"$tmp/out" 2>&1 &
  local pid=$! tries=0
  while :; do
    local caught
    caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)
    [ -n "$caught" ] && (( (16#$caught >> 14) & 1 )) && break
    if ! kill -0 "$pid" 2>/dev/null || (( ++tries > 300 )); then
      echo "the window did not come up:"; cat "$tmp/out"; kill -KILL "$pid" 2>/dev/null
      return 99
    fi
    sleep 0.1
  done
  kill -TERM "$pid"
  wait "$pid"
}

# A file named first opens the window with it; closing saves it with its whole path.
cd "$(dirname "$sample")"
start_and_close "$(basename "$sample")" || fail "the window with a file did not end well ($?)"
[ "$(value flash)" = "$sample" ] || fail "the flash field was not saved as \"$sample\": $(value flash)"
[ "$(value port)" != "" ] || fail "the port was not saved"
cd "$tmp"

# The stored port stays through a start on a simulated device; the rest is saved.
sed -i "s|^port=.*|port=/dev/ttyACM7|" "$ini"
start_and_close --simulate tiny85 || fail "the window on a simulated device did not end well ($?)"
[ "$(value port)" = /dev/ttyACM7 ] || fail "--simulate's port was saved: $(value port)"
[ -z "$(value deviceType)" ] || [ "$(value deviceType)" = auto ] ||
  fail "--simulate's device type was saved: $(value deviceType)"
[ "$(value flash)" = "$sample" ] || fail "the flash field did not survive a restart: $(value flash)"

# A screenshot shows the start but keeps nothing of it.
before=$(cat "$ini")
QT_QPA_PLATFORM=offscreen "$program" --screenshot "$tmp/w.png" '$FILLBYTE 16 $FF' >/dev/null 2>&1 ||
  fail "the screenshot failed"
[ -s "$tmp/w.png" ] || fail "no screenshot"
[ "$(cat "$ini")" = "$before" ] || fail "a screenshot changed the settings"

# A word that is neither a command nor a file stays an unknown command.
out=$("$program" no-such-word 2>&1)
status=$?
[ "$status" = 2 ] && grep -q "unknown command 'no-such-word'" <<<"$out" ||
  fail "an unknown word: status $status, $out"
# A file name that is not there, or a folder, is said as such, and no window opens.
out=$("$program" samples/no-such-app.hex 2>&1)
status=$?
[ "$status" = 2 ] && grep -q "no file 'samples/no-such-app.hex' (and no command of that name)" <<<"$out" ||
  fail "a missing file: status $status, $out"
out=$("$program" "$tmp" 2>&1)
status=$?
[ "$status" = 2 ] && grep -qF "'$tmp' is a folder, not a flash file or a command" <<<"$out" ||
  fail "a folder: status $status, $out"

[ "$failed" = 0 ] && echo "all passed"
[ "$failed" = 0 ]
