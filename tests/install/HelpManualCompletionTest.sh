#!/usr/bin/env bash
# The manual page and the bash completion against the program's own help: every command
# and option that --help (and image --help) shows is in the manual and is offered by the
# completion, each command only its own options, the values from the program (devices,
# ports), and the program is never started without a command (which would open its
# window).
#
# usage: HelpManualCompletionTest.sh PROGRAM MANUAL.1 COMPLETION
set -uo pipefail
program=$(realpath "$1")
manual=$2
completion=$(realpath "$3")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

# The options on a help text's option lines (those that begin with a dash).
help_options() {
  grep -E '^[[:space:]]*-' | grep -oE '(^|[[:space:],])--?[A-Za-z0-9][-A-Za-z0-9]*' | tr -d ' ,' | sort -u
}
help_commands() {
  sed -n 's/^[[:space:]]*fenwo-loader[[:space:]]\{1,\}\([a-z][a-z-]*\).*/\1/p' | sort -u
}
devices=$("$program" devices | awk 'NR > 1 { print $1 }')
commands=$("$program" --help | help_commands)
run_options=$("$program" program --help | help_options)
image_options=$("$program" image --help | help_options)
[ -n "$commands" ] && [ -n "$run_options" ] && [ -n "$image_options" ] && [ -n "$devices" ] || {
  echo "FAIL: the help texts or the device table gave nothing to check"
  exit 1
}

# --- The manual -----------------------------------------------------------------------
# Its text with roff's escaped hyphens as typed.
text=$(sed 's/\\-/-/g' "$manual")
in_manual() { grep -qE -- "(^|[^-A-Za-z0-9])$1([^-A-Za-z0-9]|$)" <<<"$text"; }
for option in $run_options $image_options; do
  if in_manual "$option"; then pass; else fail "the manual lacks the option $option"; fi
done
commands_section=$(sed -n '/^\.SH COMMANDS/,/^\.SH [^C]/p' <<<"$text")
for command in $commands; do
  if grep -qE "^\.B[IR]? $command( |$)" <<<"$commands_section"; then pass; else
    fail "the manual's COMMANDS lack $command"
  fi
done
for device in $devices; do
  if in_manual "$device"; then pass; else fail "the manual lacks the device $device"; fi
done

# --- The completion -------------------------------------------------------------------
if [ ! -r /usr/share/bash-completion/bash_completion ]; then
  echo "bash-completion is not installed (Debian: bash-completion): the completion is not checked"
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ] || exit 1
  exit 77
fi

# A stand-in for the program that logs every call, answers "ports" as told by
# $FAKE_PORTS (exit 2 when it is unset, as a program without the command does), and
# otherwise runs the real program.
fake=$tmp/bin/fenwo-loader
mkdir -p "$tmp/bin"
cat >"$fake" <<EOF
#!/usr/bin/env bash
printf '[%s]\n' "\$*" >>"$tmp/calls"
if [ "\${1-}" = ports ]; then
  [ -n "\${FAKE_PORTS+set}" ] || exit 2
  printf '%s\n' "\$FAKE_PORTS"
  exit 0
fi
exec "$program" "\$@"
EOF
chmod +x "$fake"

# complete LINE: the words the completion offers at the end of LINE, one a line, sorted.
complete_line() {
  (
    cd "$tmp/files" || exit 1
    # shellcheck disable=SC1091
    source /usr/share/bash-completion/bash_completion
    # shellcheck disable=SC1090
    source "$completion"
    local line="$fake $1"
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _fenwo_loader "$fake" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort -u
  )
}
mkdir -p "$tmp/files/sub"
touch "$tmp/files/app.hex" "$tmp/files/app.srec"

# expect_offers NAME LINE WORDS...: each word is offered. expect_only: nothing else.
expect_offers() {
  local name=$1 line=$2
  shift 2
  local got missing=()
  got=$(complete_line "$line")
  for word in "$@"; do grep -qxF -- "$word" <<<"$got" || missing+=("$word"); done
  if [ ${#missing[@]} = 0 ]; then pass; else fail "$name: '${line}' does not offer ${missing[*]} (offers: $(echo $got))"; fi
}
expect_only() {
  local name=$1 line=$2
  shift 2
  local got want
  got=$(complete_line "$line")
  want=$(printf '%s\n' "$@" | sed '/^$/d' | sort -u)
  if [ "$got" = "$want" ]; then pass; else fail "$name: '${line}' offers [$(echo $got)], not [$(echo $want)]"; fi
}
expect_none_of() {
  local name=$1 line=$2
  shift 2
  local got extra=()
  got=$(complete_line "$line")
  for word in "$@"; do grep -qxF -- "$word" <<<"$got" && extra+=("$word"); done
  if [ ${#extra[@]} = 0 ]; then pass; else fail "$name: '${line}' offers ${extra[*]}"; fi
}

tinies=$(grep '^tiny' <<<"$devices")
# shellcheck disable=SC2086
{
  expect_offers "commands" "" $commands
  expect_offers "program's options" "program -" $run_options --help
  expect_offers "upload's options" "upload -" $run_options
  expect_offers "verify's options" "verify -" $run_options
  expect_only "the upload's formats" "upload --format " ihex raw
  expect_only "avrdude's operations" "-U " flash:w: flash:r: flash:v:
  # Past the last colon, as bash puts a reply in where ':' breaks words.
  expect_only "the file of an operation" "-U flash:w:app." app.hex app.srec
  expect_offers "the line options beside -U, without a command" "-P /dev/null -U flash:w:app.hex --" --port --device --wait
  expect_offers "image's options" "image -" $image_options --help
  expect_none_of "image's options only" "program --" --for --output --bin
  expect_none_of "the line options only" "image --" --port --baud --simulate
  expect_offers "options after the flash file" "program app.hex --" --port --device
  expect_only "the device table's names and auto" "program -p " $devices auto
  expect_only "the device table's names and auto, long option" "upload --device " $devices auto
  expect_only "the device table's names for --simulate" "program --simulate " $devices
  expect_only "the window's simulated device" "--simulate " $devices
  expect_only "the devices with the loader" "image app.hex --for " $tinies
  expect_only "a prefix of a device" "program -p tiny8" tiny85
  expect_only "character sizes" "program --bits " 5 6 7 8
  expect_only "a value with no list" "program --timeout " ""
  expect_only "a value with no list, inline" "program --sync-key=" ""
  expect_only "flash files" "program a" app.hex app.srec
  expect_only "an output file" "image app.hex -o ap" app.hex app.srec
  expect_only "nothing after devices" "devices " ""
}

# Ports: the paths that "ports" lists, whatever else its lines hold; else the serial
# devices present.
listing='/dev/ttyUSB7  FTDI FT232R USB UART (0403:6001) /dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0
/dev/ttyACM3: Arduino (2341:0043)'
FAKE_PORTS=$listing expect_only "the ports listed" "program -P " \
  /dev/ttyUSB7 /dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0 /dev/ttyACM3
FAKE_PORTS=$listing expect_only "the ports listed, inline" "upload --port=/dev/ttyU" /dev/ttyUSB7
present=$(for path in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/*; do
  [ -e "$path" ] && echo "$path"
done)
# shellcheck disable=SC2086
expect_only "the serial devices present, without a ports command" "program -P " $present
# shellcheck disable=SC2086
FAKE_PORTS="" expect_only "the serial devices present, where ports lists none" "program -P " $present

# Every call of the program named a command: none opened the window.
if [ -s "$tmp/calls" ] && ! grep -qE '^\[(--simulate.*)?\]$' "$tmp/calls"; then pass; else
  fail "the completion started the program without a command: $(grep -E '^\[(--simulate.*)?\]$' "$tmp/calls" | head -3)"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
