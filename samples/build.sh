#!/usr/bin/env bash
# Rebuilds the sample flash files from blink-tiny85.S (needs gcc-avr, binutils-avr,
# avr-libc and srecord). The generated files are kept in the repository, so nothing
# else needs the AVR toolchain.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
avr-gcc -mmcu=attiny85 -nostartfiles -nostdlib -Wl,--section-start=.appentry=0x1F7E \
  -o "$tmp/blink-tiny85.elf" blink-tiny85.S
avr-objcopy -O ihex -j .text -j .appentry "$tmp/blink-tiny85.elf" blink-tiny85.hex
# The same image as S-records (an end record with start address 0, no record count,
# which the loader's reader does not take) and as raw bytes, with the unused flash
# between the parts erased (0xFF).
srec_cat blink-tiny85.hex -intel -execution-start-address=0 -o blink-tiny85.srec -motorola \
  -disable=data-count -header=blink-tiny85
srec_cat blink-tiny85.hex -intel -fill 0xFF 0 0x1F80 -o blink-tiny85.bin -binary
