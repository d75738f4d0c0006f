#include "app/Commands.h"

namespace fenwo {

const char* UsageText() {
  return
      "usage:\n"
      "  fenwo-loader [--simulate DEVICE]                  the window (on a simulated device)\n"
      "  fenwo-loader image FLASHSPEC [-o OUT.hex] [--bin OUT.bin] [--ignore-checksum]\n"
      "  fenwo-loader program [LINE OPTIONS] FLASHSPEC     program, then verify\n"
      "  fenwo-loader upload  [LINE OPTIONS] OUT.hex       read the flash into an Intel HEX file\n"
      "  fenwo-loader devices                              the device table\n"
      "  fenwo-loader --help | --version\n"
      "\n"
      "FLASHSPEC is the flash file specification: a file name (Intel HEX, Motorola\n"
      "S-record or raw binary), \"$ABSOLUTE name\", or \"$FILLBYTE count value\".\n";
}

}  // namespace fenwo
