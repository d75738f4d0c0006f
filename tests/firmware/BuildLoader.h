#pragma once
// Builds the device loader the way the build does, with other parameters or from an
// altered source, into a scratch directory. Headers in includeFirst (line/ChipFacts.h
// ...) stand in for the source tree's.

#include <string>
#include <vector>

#include "download/PrepareApp.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo::fwtest {

struct TLoaderBuild {
  int status = -1;     // avr-gcc's exit status
  std::string elf;     // the ELF file when status is 0
  std::string errors;  // what avr-gcc said
};

inline std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

inline TLoaderBuild BuildLoader(const TTempDir& dir, const std::string& device, uint32_t clock, uint32_t baud,
                                const std::string& source = FENWO_LOADER_SOURCE, int pin = 1,
                                const std::string& includeFirst = {}) {
  const TDeviceProfile& layout = *FindDevice(device);
  TLoaderBuild build;
  build.elf = dir / ("loader-" + device + "-" + std::to_string(clock) + "-" + std::to_string(baud) + ".elf");
  std::vector<std::string> command = {FENWO_AVR_GCC, "-mmcu=at" + device, "-DF_CPU=" + std::to_string(clock),
                                      "-DBAUD=" + std::to_string(baud), "-DLOADER_PIN=" + std::to_string(pin)};
  if (!includeFirst.empty()) command.push_back("-I" + includeFirst);
  command.insert(command.end(),
                 {std::string("-I") + FENWO_SOURCE_DIR, "-nostartfiles", "-nostdlib",
                  "-Wl,--section-start=.fenwo_reset=0", "-Wl,--section-start=.fenwo_appjump=" + Hex(layout.JumpWord()),
                  "-Wl,--section-start=.fenwo_loader=" + Hex(layout.LoaderStart()), "-o", build.elf, source});
  build.status = RunCommand(command, nullptr, &build.errors);
  return build;
}

}  // namespace fenwo::fwtest
