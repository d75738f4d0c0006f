#!/usr/bin/env bash
# Writes the seed corpora fuzz/corpus/TARGET/ from the samples and from the records the
# unit tests use (edge cases of each format). Run it again after adding a case; the
# fuzzers' own finds stay in their output folders, findings that were fixed are kept
# here as regression seeds (fuzz/corpus/TARGET/regression-*).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
samples="$here/../samples"
c="$here/corpus"

# seed TARGET NAME PREFIX_BYTE_ESCAPE TEXT_WITH_ESCAPES
seed() {
  mkdir -p "$c/$1"
  printf '%b' "$3$4" >"$c/$1/$2"
}
# seedfile TARGET NAME PREFIX_BYTE_ESCAPE FILE
seedfile() {
  mkdir -p "$c/$1"
  { printf '%b' "$3"; cat "$4"; } >"$c/$1/$2"
}

# ---- intel_hex: first byte bits 0-1 mode (0: 8, 1: 16, 2: 17, 3: other), bit 2 OK
seedfile intel_hex sample-ok '\x04' "$samples/blink-tiny85.hex"
seedfile intel_hex sample-cancel '\x00' "$samples/blink-tiny85.hex"
seed intel_hex eof-only '\x00' ':00000001FF'
seed intel_hex data-crlf '\x00' ':0400100001020304E2\r\n:00000001FF\r\n'
seed intel_hex data-no-separator '\x00' ':0400100001020304E2:00000001FF'
seed intel_hex data-lower '\x00' ':0400100001020304e2\n:00000001ff\n'
seed intel_hex bad-checksum-ok '\x04' ':0400100001020304E3\n:0100000001FF\n:00000001FF\n'
seed intel_hex bad-checksum-cancel '\x00' ':0400100001020304E3\n:00000001FF\n'
seed intel_hex bad-eof-ok '\x04' ':00000001FE\n'
seed intel_hex segment '\x00' ':020000021000EC\n:0100000001FE\n:00000001FF\n'
seed intel_hex linear '\x00' ':020000040001F9\n:0100000001FE\n:00000001FF\n'
seed intel_hex start-records '\x00' ':0400000300003800C1\n:04000005000000CD2A\n:00000001FF\n'
seed intel_hex past-64k '\x00' ':20FFF000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F00\n:00000001FF\n'
seed intel_hex beyond-bound '\x00' ':020000040100F9\n:0100000001FE\n:00000001FF\n'
seed intel_hex bad-digit '\x00' ':0400100001020G04E2\n:00000001FF\n'
seed intel_hex garbage-after-eof '\x00' ':00000001FF\nthis is not read'
seed intel_hex word16 '\x01' ':010000001234B9\n:00000001FF\n'
seed intel_hex word17 '\x02' ':010000001234B9\n:00000001FF\n'
seed intel_hex word-segment-good '\x01' ':010000021000ED\n:0200000012345678EA\n:00000001FF\n'
seed intel_hex other-mode '\x07' ':00000001FF'

# ---- motorola_s: the text as it is
mkdir -p "$c/motorola_s"
cp "$samples/blink-tiny85.srec" "$c/motorola_s/sample"
seed motorola_s s1 '' 'S00600004844521B\nS107001001020304DE\nS9030000FC\n'
seed motorola_s s2 '' 'S205010000AA4F\nS804000000FB\n'
seed motorola_s s3 '' 'S3060000010055A3\nS70500000000FA\n'
seed motorola_s end-only '' 'S9030000FC'
seed motorola_s lower '' 'S107001001020304de\nS9030000fc\n'
seed motorola_s count-record '' 'S107001001020304DE\nS5030001FB\nS9030000FC\n'
seed motorola_s count-wrong '' 'S107001001020304DE\nS5030002FA\nS9030000FC\n'
seed motorola_s count24 '' 'S107001001020304DE\nS604000001FA\nS9030000FC\n'
seed motorola_s beyond-bound '' 'S3060100000001F7\nS70500000000FA\n'
seed motorola_s bad-checksum '' 'S107001001020304DF\nS9030000FC\n'
seed motorola_s s3-high '' 'S307FFFFFFFF0102FA\nS70500000000FA\n'

# ---- image_stream: first byte bits 0-6 where the read starts, bit 7 OK
seedfile image_stream hex '\x00' "$samples/blink-tiny85.hex"
seedfile image_stream srec '\x00' "$samples/blink-tiny85.srec"
seedfile image_stream bin '\x00' "$samples/blink-tiny85.bin"
seed image_stream offset-hex '\x04' 'XYZ\n:0400100001020304E2\n:00000001FF\n'
seed image_stream checksum-ok '\x80' ':0400100001020304E3\n:00000001FF\n'
seed image_stream checksum-cancel '\x00' ':0400100001020304E3\n:00000001FF\n'
seed image_stream no-eof '\x00' ':0400100001020304E2\n'
seed image_stream bom '\x00' '\xef\xbb\xbf:00000001FF\n'
seed image_stream empty '\x00' ''

# ---- elf: the file as it is; programs built here by avr-gcc from the example, stripped
# so that the fuzzer spends its time on headers and segments, not on debug sections
if command -v avr-gcc >/dev/null && command -v avr-strip >/dev/null; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  blink="$here/../firmware/examples/Blink.c"
  mkdir -p "$c/elf"
  for mcu in attiny13 attiny85; do
    avr-gcc -mmcu=$mcu -DF_CPU=1000000UL -Os -o "$tmp/blink-$mcu.elf" "$blink"
    avr-strip -o "$c/elf/blink-$mcu" "$tmp/blink-$mcu.elf"
  done
  # EEPROM, fuse and lock sections beside the flash: segments that are left out.
  cat >"$tmp/parts.c" <<'C'
#include <avr/eeprom.h>
#include <avr/io.h>
FUSES = {.low = 0x62, .high = 0xDF, .extended = 0xFF};
LOCKBITS = 0xFC;
uint8_t stored[4] EEMEM = {1, 2, 3, 4};
volatile uint8_t counter = 42;
int main(void) {
  for (;;) counter += eeprom_read_byte(&stored[counter & 3]);
}
C
  avr-gcc -mmcu=attiny85 -Os -o "$tmp/parts.elf" "$tmp/parts.c"
  avr-strip -o "$c/elf/parts-tiny85" "$tmp/parts.elf"
  head -c 200 "$c/elf/blink-attiny85" >"$c/elf/truncated"
  chmod a-x "$c"/elf/*
  seedfile image_stream elf '\x00' "$c/elf/parts-tiny85"
  # A host object: 64 bits, another machine, no program headers.
  if command -v cc >/dev/null; then
    printf 'int x = 1;\n' >"$tmp/host.c"
    cc -c -o "$c/elf/host-object" "$tmp/host.c"
  fi
else
  echo "make-seeds.sh: avr-gcc not found, the elf seeds are not made" >&2
fi
seed elf not-elf '' ':00000001FF'
seed elf magic-only '' '\x7fELF'

# ---- fill_spec: the fill form as typed into the flash field
for spec in '$FILLBYTE 1024 $FF' '$FILLBYTE 16 255' '$FILLBYTE $10 $1A5' '$FILLBYTE 0 0' \
            '$FILLBYTE $FFFFFFFF 1' 'flash $FILLBYTE 4 7' '$FILLBYTE12 7' '$FILLBYTE 10 $FF and more' \
            '$FILLBYTE 100$FF' '$FILLBYTE 10 FF' '$FILLBYTE 10' 'x $ABSOLUTE y $FILLBYTE 3 3' \
            '$FILLBYTE 16777216 1' '$FILLBYTE 16777217 1' '$FILLBYTE -5 1' '$FILLBYTE 2147483648 0' \
            '$FILLBYTE\t\t8\r\n$7F' '$FILLBYTE $ $'; do
  n=$(printf '%s' "$spec" | md5sum | cut -c1-10)
  mkdir -p "$c/fill_spec"
  printf '%b' "$spec" >"$c/fill_spec/spec-$n"
done

# ---- cli_options: first byte 0 the image command's options, 1 program, 2 upload;
# the arguments separated by NUL bytes (written here with '|')
args() {
  mkdir -p "$c/cli_options"
  { printf '%b' "$2"; printf '%s' "$3" | tr '|' '\0'; } >"$c/cli_options/$1"
}
args image-all '\x00' '$FILLBYTE 16 $FF|-o|out.hex|--bin|out.bin|--ignore-checksum'
args image-inline '\x00' '--output=x.hex|file.hex'
args image-dashdash '\x00' '--|-o|-'
args image-missing '\x00' 'file|-o'
args image-flag-value '\x00' '--ignore-checksum=1|f'
args program-sim '\x01' '--simulate|tiny85|samples/blink-tiny85.hex'
args program-all '\x01' '-P|/dev/ttyUSB0|-p|tiny13|-b|9600|--bits|5|--drive0|FE|--drive1|FF|--receive-mask|0200|--timeout|50|--sync-key|C35A69|--wait|2.5|-q|--ignore-checksum|x.hex'
args program-wait-bad '\x01' '--wait|-1|x'
args program-wait-nan '\x01' '--wait=nan|x'
args program-help '\x01' '--help'
args program-unknown-device '\x01' '--simulate|tiny99|x'
args program-both '\x01' '--simulate=tiny13|-P|/dev/x|f'
args upload '\x02' 'out.hex'
args upload-two '\x02' 'a|b'
