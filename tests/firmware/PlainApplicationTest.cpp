// A plain avr-gcc application, as the build makes it from firmware/examples/Blink.c for
// each chip, programmed with `fenwo-loader program -P PORT blink-DEVICE.hex` and nothing
// else into the simulated device (fenwo-sim): the device is detected, the application
// prepared for its loader, and the flash holds exactly what `image --for DEVICE` gives.
// Also the README's Makefile, as written.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceImage.h"
#include "fileformatreader/fileformatreader.h"
#include "line/DeviceTable.h"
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

class PlainApplication : public ::testing::TestWithParam<TDeviceProfile> {
 protected:
  const TDeviceProfile& chip = GetParam();
  const std::string blink = std::string(FENWO_FIRMWARE_DIR) + "/blink-" + chip.name + ".hex";
  TTempDir dir;
};

TEST_P(PlainApplication, IsProgrammedWithoutADeviceAsImageForPreparesIt) {
  TProcess sim({FENWO_SIM_PROGRAM, "--device", chip.name, "--dump", dir / "flash.bin"});
  const std::string port = sim.FirstLine(5000);
  ASSERT_FALSE(port.empty()) << sim.err;

  std::string out, err;
  ASSERT_EQ(RunCommand({FENWO_LOADER_PROGRAM, "program", "-P", port, blink}, &out, &err, kRunMs), 0) << out << err;
  // Then the closing summary.
  const std::string said = DeviceLine(chip) + "\nprepared for the loader: the application's reset jump moved to " +
                           Hex4(chip.JumpWord()) + "\n";
  EXPECT_EQ(err.substr(0, said.size()), said);
  // The application's own bytes and the jump word, in the application's pages and the
  // jump word's page.
  const size_t app = LoadImage(blink, nullptr).size();
  const uint32_t pageBytes = chip.PageBytes();
  const size_t pages = (app + pageBytes - 1) / pageBytes + 1;
  EXPECT_EQ(
      err.substr(std::min(said.size(), err.size()))
          .rfind(std::to_string(app + app % 2 + 2) + " bytes in " + std::to_string(pages) + " pages programmed", 0),
      0u)
      << err;
  // The upload without a device reads the detected chip's flash up to its loader.
  ASSERT_EQ(RunCommand({FENWO_LOADER_PROGRAM, "upload", "-P", port, dir / "up.hex"}, &out, &err, kRunMs), 0)
      << out << err;
  EXPECT_NE(out.find("uploaded " + std::to_string((chip.LoaderStart() + 63) / 64 * 64) + " bytes"), std::string::npos)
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

// The Makefile of the README's "Build and flash", as written there, with the example
// application as app.c, against the simulated ATtiny85 (its port given on make's line):
// make flash programs the ELF file, make flash-hex the Intel HEX file made from it; then
// the same with MCU=attiny45 against a simulated ATtiny45.
class ReadmeMakefile : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadmeMakefile, BuildsAndFlashesThePlainApplication) {
  const std::string readme = ReadFile(std::string(FENWO_SOURCE_DIR) + "/README.md");
  const size_t section = readme.find("\n## Build and flash\n");
  ASSERT_NE(section, std::string::npos) << "no Build and flash section";
  const size_t begin = readme.find("```make\n", section);
  ASSERT_NE(begin, std::string::npos) << "no Makefile in the section";
  const size_t end = readme.find("\n```\n", begin);
  ASSERT_NE(end, std::string::npos);
  TTempDir dir;
  WriteFile(dir / "Makefile", readme.substr(begin + 8, end + 1 - (begin + 8)));
  WriteFile(dir / "app.c", ReadFile(std::string(FENWO_SOURCE_DIR) + "/firmware/examples/Blink.c"));

  TProcess sim({FENWO_SIM_PROGRAM, "--device", "tiny85", "--dump", dir / "flash.bin"});
  const std::string port = sim.FirstLine(5000);
  ASSERT_FALSE(port.empty()) << sim.err;
  const std::string program = FENWO_LOADER_PROGRAM;
  const std::string bin = program.substr(0, program.rfind('/'));
  std::string out, err;
  ASSERT_EQ(RunCommand({"/bin/sh", "-c", "PATH=\"$0:$PATH\" exec make -C \"$1\" \"$2\" PORT=\"$3\"", bin,
                        dir.Path().string(), GetParam(), port},
                       &out, &err, kRunMs),
            0)
      << out << err;
  EXPECT_NE(out.find("deliriously happy!"), std::string::npos) << out;
  EXPECT_NE(err.find("device: ATtiny85"), std::string::npos) << err;
  EXPECT_NE(err.find("prepared for the loader"), std::string::npos) << err;
  // The summary as the section shows it: the blink's own pages and the jump word's.
  EXPECT_NE(err.find("84 bytes in 3 pages programmed and verified in "), std::string::npos) << err;
  EXPECT_NE(readme.find("84 bytes in 3 pages programmed and verified in ", section), std::string::npos);
  sim.Signal(SIGTERM);
  ASSERT_EQ(sim.Wait(10000), 0) << sim.err;

  ASSERT_EQ(
      RunCommand({FENWO_LOADER_PROGRAM, "image", dir / "app.elf", "--for", "tiny85", "--bin", dir / "prepared.bin"},
                 &out, &err, kRunMs),
      0)
      << err;
  EXPECT_EQ(ReadFile(dir / "flash.bin").substr(0, FindDevice("tiny85")->LoaderStart()), ReadFile(dir / "prepared.bin"));

  // Another MCU on make's line builds the application again, for that chip: the ELF
  // built for the ATtiny85 would be refused by the ATtiny45's loader.
  TProcess sim45({FENWO_SIM_PROGRAM, "--device", "tiny45"});
  const std::string port45 = sim45.FirstLine(5000);
  ASSERT_FALSE(port45.empty()) << sim45.err;
  ASSERT_EQ(RunCommand({"/bin/sh", "-c", "PATH=\"$0:$PATH\" exec make -C \"$1\" \"$2\" PORT=\"$3\" MCU=attiny45", bin,
                        dir.Path().string(), GetParam(), port45},
                       &out, &err, kRunMs),
            0)
      << out << err;
  EXPECT_NE(out.find("avr-gcc -mmcu=attiny45 "), std::string::npos) << out;
  EXPECT_NE(out.find("__TEXT_REGION_LENGTH__=3966 "), std::string::npos) << out;
  EXPECT_NE(err.find("84 bytes in 3 pages programmed and verified in "), std::string::npos) << err;
  EXPECT_NE(err.find("(ATtiny45 on "), std::string::npos) << err;
  sim45.Signal(SIGTERM);
  EXPECT_EQ(sim45.Wait(10000), 0) << sim45.err;
}

INSTANTIATE_TEST_SUITE_P(Targets, ReadmeMakefile, ::testing::Values("flash", "flash-hex"),
                         [](const auto& info) { return std::string(info.param) == "flash" ? "Elf" : "IntelHex"; });

}  // namespace
}  // namespace fenwo::fwtest
