// A plain avr-gcc application, as the build makes it from firmware/examples/Blink.c for
// each chip, programmed with `fenwo-loader program -P PORT blink-DEVICE.hex` and nothing
// else into the simulated device (fenwo-sim): the device is detected, the application
// prepared for its loader, and the flash holds exactly what `image --for DEVICE` gives.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceImage.h"
#include "fileformatreader/fileformatreader.h"
#include "line/ChipFacts.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo::fwtest {
namespace {

constexpr int kRunMs = 60000;

std::string Hex4(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

class PlainApplication : public ::testing::TestWithParam<TChipFacts> {
 protected:
  const TChipFacts& chip = GetParam();
  const std::string blink = std::string(FENWO_FIRMWARE_DIR) + "/blink-" + chip.name + ".hex";
  TTempDir dir;
};

TEST_P(PlainApplication, IsProgrammedWithoutADeviceAsImageForPreparesIt) {
  TProcess sim({FENWO_SIM_PROGRAM, "--device", chip.name, "--dump", dir / "flash.bin"});
  const std::string port = sim.FirstLine(5000);
  ASSERT_FALSE(port.empty()) << sim.err;

  std::string out, err;
  ASSERT_EQ(RunCommand({FENWO_LOADER_PROGRAM, "program", "-P", port, blink}, &out, &err, kRunMs), 0) << out << err;
  EXPECT_EQ(err, DeviceLine(chip) + "\nprepared for the loader: the application's reset jump moved to " +
                     Hex4(chip.JumpWord()) + "\n");
  // The upload without a device reads the detected chip's flash up to its loader.
  ASSERT_EQ(RunCommand({FENWO_LOADER_PROGRAM, "upload", "-P", port, dir / "up.hex"}, &out, &err, kRunMs), 0)
      << out << err;
  EXPECT_NE(out.find("uploaded " + std::to_string((chip.LoaderStart() + 63) / 64 * 64) + " bytes"),
            std::string::npos)
      << out;
  sim.Signal(SIGTERM);
  ASSERT_EQ(sim.Wait(10000), 0) << sim.err;

  ASSERT_EQ(RunCommand({FENWO_LOADER_PROGRAM, "image", blink, "--for", chip.name, "--bin", dir / "prepared.bin"}, &out,
                       &err, kRunMs),
            0)
      << err;
  const std::string flash = ReadFile(dir / "flash.bin");
  ASSERT_EQ(flash.size(), chip.flashBytes);
  EXPECT_EQ(flash.substr(0, chip.LoaderStart()), ReadFile(dir / "prepared.bin"));
  EXPECT_EQ(LoadImage(dir / "up.hex", nullptr), flash.substr(0, chip.LoaderStart()));
}

INSTANTIATE_TEST_SUITE_P(Chips, PlainApplication, ::testing::ValuesIn(kChips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwo::fwtest
