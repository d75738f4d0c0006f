#include "app/Commands.h"

namespace fenwo {

const char* UsageText() {
  return
      "usage:\n"
      "  fenwo-loader [--simulate DEVICE]                  the window (on a simulated device)\n"
      "  fenwo-loader image FLASHSPEC [-o OUT.hex] [--bin OUT.bin] [--ignore-checksum]\n"
      "                     [--for DEVICE]               (prepare an application for the loader)\n"
      "  fenwo-loader program [LINE OPTIONS] FLASHSPEC     program, then verify\n"
      "  fenwo-loader upload  [LINE OPTIONS] OUT.hex       read the flash into an Intel HEX file\n"
      "  fenwo-loader devices                              the device table\n"
      "  fenwo-loader --help | --version\n"
      "\n"
      "FLASHSPEC is the flash file specification: a file name (Intel HEX, Motorola\n"
      "S-record or raw binary), \"$ABSOLUTE name\", or \"$FILLBYTE count value\".\n"
      "\n"
      "LINE OPTIONS (the window's settings and defaults):\n"
      "  -P, --port PATH        serial device (default /dev/ttyUSB0)\n"
      "  --simulate DEVICE      a simulated device instead of a port\n"
      "  -p, --device NAME      tiny13 (default) tiny25 tiny45 tiny85 nosafety16 nosafety32\n"
      "                         nosafety64; with --simulate, the simulated device's type\n"
      "  -b, --baud N           115200        --bits N          5\n"
      "  --drive0 HEX           FE            --drive1 HEX      FF\n"
      "  --receive-mask HEX     02            --timeout MS      50\n"
      "  --sync-key HEX         C35A69\n"
      "  --wait SECONDS         give up waiting for the loader (default: until Ctrl-C)\n"
      "  -q, --quiet            no status texts; a failure still goes to standard error\n"
      "  --ignore-checksum      program an Intel HEX file despite checksum errors\n"
      "  --single-read          upload: read each word once, in half the time (by default\n"
      "                         each is read twice, so that a bit flipped on the line\n"
      "                         cannot reach the file; the status byte is checked either way)\n"
      "  --sim-latency MS       with --simulate: the echo comes as through a USB-serial\n"
      "                         adapter with an MS latency timer (FTDI: 16)\n"
      "\n"
      "Exit status: 0 success, 1 the run ended in a failure status, 2 usage or setup error.\n";
}

}  // namespace fenwo
