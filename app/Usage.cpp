#include <string>

#include "app/Commands.h"
#include "app/PrepareApp.h"
#include "platform/DataDir.h"

#ifndef FENWO_FIRMWARE_DIR
#define FENWO_FIRMWARE_DIR ""
#endif
#ifndef FENWO_SOURCE_DIR
#define FENWO_SOURCE_DIR ""
#endif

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
      "\n"
      "Exit status: 0 success, 1 the run ended in a failure status, 2 usage or setup error.\n";
}

std::string FilesText() {
  const std::string loaderDir = DataDirHolding("fenwo-loader-tiny85.hex", FENWO_FIRMWARE_DIR);
  const std::string sampleDir = DataDirHolding("samples/blink-tiny85.hex", FENWO_SOURCE_DIR);
  std::string text;
  if (loaderDir.empty()) {
    text += "The device loader HEX files: none found (a build makes them where avr-gcc is\n"
            "installed).\n";
  } else {
    text += "The device loader HEX files (for DEVICE " + LoaderLayoutNames() + "), in\n" +
            loaderDir + ":\n" +
            "  fenwo-loader-DEVICE.hex  the device loader, to put on the chip once with an\n" +
            "                           ISP programmer\n" +
            "  blink-DEVICE.hex         a plain avr-gcc application, for image --for DEVICE\n";
  }
  if (!sampleDir.empty()) {
    text += "Samples, in " + sampleDir + "/samples:\n" +
            "  blink-tiny85.hex .srec .bin  a blink for the ATtiny85, prepared for the loader\n";
  }
  return text;
}

}  // namespace fenwo
