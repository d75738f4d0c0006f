// The device loader's build: each loader fills exactly its area at the top of flash and
// ends with the signature, the jump words sit where the tool expects them, a loader that
// outgrows its area or a clock and baud rate pair it cannot serve fails the build.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "download/PrepareApp.h"
#include "fileformatreader/fileformatreader.h"
#include "line/LoaderConstants.h"
#include "tests/firmware/BuildLoader.h"

namespace fenwo::fwtest {
namespace {

uint16_t WordAt(const std::string& image, uint32_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(image[at]) | static_cast<uint8_t>(image[at + 1]) << 8);
}

class BuiltLoader : public ::testing::TestWithParam<std::string> {};

TEST_P(BuiltLoader, FillsItsAreaEndsWithTheSignatureAndCarriesBothJumps) {
  const TDeviceProfile& layout = *FindDevice(GetParam());
  const std::string image =
      LoadImage("$ABSOLUTE " + std::string(FENWO_FIRMWARE_DIR) + "/fenwo-loader-" + GetParam() + ".hex", {});
  ASSERT_EQ(image.size(), layout.flashBytes);
  EXPECT_EQ(WordAt(image, layout.flashBytes - 2), FENWO_SIGNATURE);
  // Word 0 jumps to the loader, as a prepared application's does; the word below the
  // loader (no application yet) jumps back into the loader.
  EXPECT_EQ(WordAt(image, 0), RelativeJump(layout, 0, layout.LoaderStart()));
  EXPECT_EQ(WordAt(image, layout.JumpWord()), RelativeJump(layout, layout.JumpWord(), layout.LoaderStart()));
  // Nothing else outside the loader's area: the application's flash is erased.
  EXPECT_TRUE(std::all_of(image.begin() + 2, image.begin() + layout.JumpWord(),
                          [](char c) { return static_cast<uint8_t>(c) == 0xFF; }));
}

TEST_P(BuiltLoader, AnOversizedLoaderFailsToBuild) {
  TTempDir dir;
  std::string source = ReadFile(FENWO_LOADER_SOURCE);
  const std::string org = "        .org    LOADER_BYTES - 2";
  const size_t at = source.find(org);
  ASSERT_NE(at, std::string::npos);
  source.insert(at, "        nop\n");  // one instruction more than the area holds
  const std::string grown = dir / "Grown.S";
  WriteFile(grown, source);

  const TLoaderBuild build = BuildLoader(dir, GetParam(), 8000000, 115200, grown);
  EXPECT_NE(build.status, 0);
  EXPECT_NE(build.errors.find("backwards"), std::string::npos) << build.errors;
  // The source as it is builds.
  EXPECT_EQ(BuildLoader(dir, GetParam(), 8000000, 115200).status, 0);
}

TEST_P(BuiltLoader, TheBuildsCheckRefusesAWrongSignatureOrPlace) {
  const TDeviceProfile& layout = *FindDevice(GetParam());
  TTempDir dir;
  const std::string elf = std::string(FENWO_FIRMWARE_DIR) + "/fenwo-loader-" + GetParam() + ".elf";
  const auto check = [&](uint32_t start, uint32_t signature) {
    std::string out;
    return RunCommand(
        {FENWO_CMAKE, "-DOBJDUMP=" FENWO_AVR_OBJDUMP, "-DOBJCOPY=" FENWO_AVR_OBJCOPY, "-DELF=" + elf,
         "-DSTART=" + std::to_string(start), "-DBYTES=" + std::to_string(layout.loaderBytes),
         "-DSIGNATURE=" + std::to_string(signature), "-DSCRATCH=" + dir / "check.bin", "-P", FENWO_CHECK_LOADER},
        &out, &out);
  };
  EXPECT_EQ(check(layout.LoaderStart(), FENWO_SIGNATURE), 0);
  EXPECT_NE(check(layout.LoaderStart(), 0x4657), 0);
  EXPECT_NE(check(layout.LoaderStart() - 2, FENWO_SIGNATURE), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, BuiltLoader, ::testing::Values("tiny13", "tiny25", "tiny45", "tiny85"));

// The loader takes its area from the chip facts the host reads, and holds them against
// the chip's own header: a slip in the facts stops the build instead of placing a loader
// the host does not expect.
struct TFactSlip {
  const char* name;
  const char* device;
  const char* fact;         // a line of line/ChipFacts.h
  const char* replacement;  // what the altered copy holds instead
  const char* error;        // nullptr: builds
};

class ChipFactSlip : public ::testing::TestWithParam<TFactSlip> {};

TEST_P(ChipFactSlip, BuildsOnlyWhileTheFactsHold) {
  const TFactSlip& slip = GetParam();
  TTempDir dir;
  std::ifstream in(std::string(FENWO_SOURCE_DIR) + "/line/ChipFacts.h");
  std::string facts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = facts.find(slip.fact);
  ASSERT_NE(at, std::string::npos) << slip.fact;
  facts.replace(at, std::string(slip.fact).size(), slip.replacement);
  std::filesystem::create_directory(dir.Path() / "line");
  WriteFile(dir / "line/ChipFacts.h", facts);

  const TLoaderBuild build =
      BuildLoader(dir, slip.device, 8000000, 115200, FENWO_LOADER_SOURCE, 1, dir.Path().string());
  if (slip.error == nullptr) {
    EXPECT_EQ(build.status, 0) << build.errors;
  } else {
    EXPECT_NE(build.status, 0);
    EXPECT_NE(build.errors.find(slip.error), std::string::npos) << build.errors;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Facts, ChipFactSlip,
    ::testing::Values(TFactSlip{"Unaltered", "tiny85", "#define FENWO_TINY85_PAGE_WORDS   32",
                                "#define FENWO_TINY85_PAGE_WORDS   32", nullptr},
                      TFactSlip{"FlashSize", "tiny13", "#define FENWO_TINY13_FLASH_BYTES  1024",
                                "#define FENWO_TINY13_FLASH_BYTES  2048", "does not match this chip"},
                      TFactSlip{"PageSize", "tiny85", "#define FENWO_TINY85_PAGE_WORDS   32",
                                "#define FENWO_TINY85_PAGE_WORDS   16", "does not match this chip"},
                      TFactSlip{"AreaOfPartPages", "tiny85", "#define FENWO_TINY85_LOADER_BYTES 128",
                                "#define FENWO_TINY85_LOADER_BYTES 96", "whole flash pages"},
                      TFactSlip{"AreaOfPartPagesSmall", "tiny25", "#define FENWO_TINY25_LOADER_BYTES 96",
                                "#define FENWO_TINY25_LOADER_BYTES 112", "whole flash pages"}),
    [](const ::testing::TestParamInfo<TFactSlip>& info) { return std::string(info.param.name); });

// The clock and baud rate pairs: those with enough cycles per bit and a delay the loader
// can count build, for the compact (ATtiny13) and the full (ATtiny85) loader alike;
// the others stop the build with a message.
struct TClockPair {
  uint32_t clock;
  uint32_t baud;
  const char* error;  // nullptr: builds
};

class ClockAndBaud : public ::testing::TestWithParam<std::tuple<std::string, TClockPair>> {};

TEST_P(ClockAndBaud, BuildsOrSaysWhyNot) {
  const auto& [device, pair] = GetParam();
  TTempDir dir;
  const TLoaderBuild build = BuildLoader(dir, device, pair.clock, pair.baud);
  if (pair.error == nullptr) {
    EXPECT_EQ(build.status, 0) << build.errors;
  } else {
    EXPECT_NE(build.status, 0);
    EXPECT_NE(build.errors.find(pair.error), std::string::npos) << build.errors;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ClockAndBaud,
    ::testing::Combine(::testing::Values("tiny13", "tiny85"),
                       ::testing::Values(TClockPair{8000000, 115200, nullptr}, TClockPair{9600000, 115200, nullptr},
                                         TClockPair{16000000, 230400, nullptr}, TClockPair{8000000, 57600, nullptr},
                                         TClockPair{8000000, 38400, nullptr}, TClockPair{1000000, 9600, nullptr},
                                         TClockPair{1200000, 19200, nullptr}, TClockPair{1000000, 115200, "too few"},
                                         TClockPair{8000000, 230400, "too few"},
                                         TClockPair{8000000, 9600, "too many"})));

}  // namespace
}  // namespace fenwo::fwtest
