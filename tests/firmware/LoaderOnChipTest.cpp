// The built device loader on simulated ATtiny13/25/45/85 chips, bit by bit: sync, the
// health check, batches, programming, the protection of its own area, what a careless
// host gets, the start-up timeout and the application it starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "download/PrepareApp.h"
#include "fileformatreader/fileformatreader.h"
#include "tests/firmware/BuildLoader.h"
#include "tests/firmware/ChipHost.h"

namespace fenwo::fwtest {
namespace {

constexpr int kAppPin = 4;  // the example application blinks PB4

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The example application, prepared for the loader as `fenwo-loader image --for` does.
std::vector<uint8_t> PreparedBlink(const std::string& device) {
  const std::string hex = std::string(FENWO_SIMAVR_FIRMWARE_DIR) + "/blink-" + device + ".hex";
  const std::string image = LoadImage("$ABSOLUTE " + hex, {});
  return Bytes(PrepareForLoader(image, *FindDevice(device)));
}

// Bytes that look like nothing in particular, with word 0 kept as the chip has it (the
// tool refuses an image whose first word differs).
std::vector<uint8_t> Pattern(size_t n, const std::vector<uint8_t>& flash) {
  std::vector<uint8_t> image(n);
  uint32_t x = 0x12345678;
  for (uint8_t& b : image) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  image[0] = flash[0];
  image[1] = flash[1];
  return image;
}

class LoaderOnChip : public ::testing::TestWithParam<std::string> {
 protected:
  TChipHost chip{GetParam()};
  const TDeviceProfile& model = chip.ChipModel();
  const uint32_t loaderStart = model.LoaderStart();

  std::vector<uint8_t> LoaderArea() {
    const std::vector<uint8_t> flash = chip.Target().Flash();
    return std::vector<uint8_t>(flash.begin() + loaderStart, flash.end());
  }
  void SyncAndCheck() {
    ASSERT_TRUE(chip.Sync());
    ASSERT_EQ(chip.Health(), FENWO_HEALTH_ANSWER);
  }
};

TEST_P(LoaderOnChip, AnswersTheKeyInTheNextSlotThenPassesTheHealthCheck) {
  // The first key only frames the words: its own slot carries no answer.
  EXPECT_EQ(chip.Word(FENWO_DEFAULT_SYNC_KEY), 0u);
  chip.Idle(50000);
  EXPECT_EQ(chip.Word(FENWO_DEFAULT_SYNC_KEY) & 0xFF, FENWO_READY_STATUS);
  // Further keys in sync change nothing.
  EXPECT_EQ(chip.Word(FENWO_DEFAULT_SYNC_KEY) & 0xFF, FENWO_READY_STATUS);
  uint16_t first = 0;
  EXPECT_EQ(chip.Health(&first), FENWO_HEALTH_ANSWER);
  const std::vector<uint8_t> flash = chip.Target().Flash();
  EXPECT_EQ(first, flash[0] | flash[1] << 8);
  EXPECT_EQ(first, RelativeJump(*FindDevice(GetParam()), 0, loaderStart));
}

TEST_P(LoaderOnChip, AnswersEveryWordOfABatchSentBackToBack) {
  SyncAndCheck();
  // The link test: twenty health reads in one write.
  const std::vector<uint32_t> answers = chip.Batch(std::vector<uint32_t>(20, kHealthWord));
  for (size_t k = 1; k < answers.size(); ++k) EXPECT_EQ(answers[k], FENWO_HEALTH_ANSWER) << "slot " << k;
  // A read block from the top of flash, into the loader: the flash as it is.
  const std::vector<uint8_t> flash = chip.Target().Flash();
  const uint32_t top = model.flashBytes - 64;
  EXPECT_EQ(chip.ReadBlock(top), std::vector<uint8_t>(flash.begin() + top, flash.end()));
}

TEST_P(LoaderOnChip, ReadsWrapAroundTheFlash) {
  SyncAndCheck();
  const std::vector<uint8_t> flash = chip.Target().Flash();
  chip.Word(ReadWord(model.flashBytes + 2));
  EXPECT_EQ(chip.Word(ReadWord(0)) >> 8, static_cast<uint32_t>(flash[2] | flash[3] << 8));
}

TEST_P(LoaderOnChip, ProgramsPagesAndReadsThemBack) {
  SyncAndCheck();
  const std::vector<uint8_t> before = chip.Target().Flash();
  const std::vector<uint8_t> loader = LoaderArea();
  // Three pages, the last one only half used: the tool fills the rest with 0xFF.
  const std::vector<uint8_t> image = Pattern(2 * model.PageBytes() + model.PageBytes() / 2, before);
  for (uint32_t index = 0; index < image.size(); index += model.PageBytes()) chip.ProgramPage(index, image);

  const std::vector<uint8_t> flash = chip.Target().Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + image.size(), flash.begin() + 3 * model.PageBytes(),
                          [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(flash.begin() + 3 * model.PageBytes(), flash.end(), before.begin() + 3 * model.PageBytes()));
  EXPECT_EQ(LoaderArea(), loader);
  EXPECT_EQ(chip.Target().PagesErased(), 3u);
  EXPECT_EQ(chip.Target().PagesWritten(), 3u);

  std::vector<uint8_t> readBack;
  for (uint32_t at = 0; at < image.size(); at += 64) {
    const std::vector<uint8_t> block = chip.ReadBlock(at);
    readBack.insert(readBack.end(), block.begin(), block.end());
  }
  readBack.resize(image.size());
  EXPECT_EQ(readBack, image);
}

TEST_P(LoaderOnChip, LeavesItsOwnAreaAloneAndStaysHealthy) {
  SyncAndCheck();
  const std::vector<uint8_t> before = chip.Target().Flash();
  const std::vector<uint8_t> zeros(model.flashBytes, 0x00);
  // Its first page, its last page, and a page above the flash (the chip folds it onto
  // the first page of flash, which the loader also refuses: nothing above its start).
  for (const uint32_t index : {loaderStart, model.flashBytes - model.PageBytes(), model.flashBytes}) {
    chip.ProgramPage(index, zeros);
  }
  EXPECT_EQ(chip.Target().Flash(), before);
  EXPECT_EQ(chip.Target().PagesErased(), 0u);
  EXPECT_EQ(chip.Health(), FENWO_HEALTH_ANSWER);
}

TEST_P(LoaderOnChip, AHostThatDoesNotWaitAfterEraseLosesThePage) {
  SyncAndCheck();
  const std::vector<uint8_t> image = Pattern(2 * model.PageBytes(), chip.Target().Flash());
  const uint32_t index = model.PageBytes();
  // The write batch comes while the CPU is halted by the erase: the chip never sees it.
  chip.ProgramPage(index, image, /*waitAfterErase=*/false);
  const std::vector<uint8_t> flash = chip.Target().Flash();
  EXPECT_TRUE(std::all_of(flash.begin() + index, flash.begin() + 2 * index, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(chip.Target().PagesWritten(), 0u);
}

TEST_P(LoaderOnChip, AHostThatDoesNotWaitAfterWriteReadsNonsense) {
  SyncAndCheck();
  const std::vector<uint8_t> image = Pattern(2 * model.PageBytes(), chip.Target().Flash());
  const uint32_t index = model.PageBytes();
  chip.ProgramPage(index, image, true, /*waitAfterWrite=*/false);
  // The page itself is written, but the reads that follow at once fall into the halt:
  // part of a word is lost, the framing slips, and the verify sees something else.
  const std::vector<uint8_t> flash = chip.Target().Flash();
  ASSERT_TRUE(std::equal(flash.begin() + index, flash.begin() + 2 * index, image.begin() + index));
  const std::vector<uint8_t> block = chip.ReadBlock(index);
  // The block reaches past the image where pages are 32 bytes: compare what it holds.
  const size_t n = std::min<size_t>(block.size(), image.size() - index);
  EXPECT_NE(std::vector<uint8_t>(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n)),
            std::vector<uint8_t>(image.begin() + index, image.begin() + static_cast<std::ptrdiff_t>(index + n)));
}

TEST_P(LoaderOnChip, NeverSyncsOnAWrongKey) {
  // Keys that differ in the command byte or the top byte (both loaders compare those;
  // see CompactLoader for the middle byte).
  for (const uint32_t key : {0x123456u, 0xC35A68u, 0x435A69u, 0xC25A69u, 0xC35AE9u}) {
    EXPECT_FALSE(chip.Sync(key, 5)) << std::hex << key;
  }
  EXPECT_NE(chip.Health(), FENWO_HEALTH_ANSWER);
}

TEST_P(LoaderOnChip, AWordOfNoCommandDropsTheFramingUntilTheNextKey) {
  SyncAndCheck();
  chip.Word(0x000007);  // erase and write at once: no command of the loader
  EXPECT_NE(chip.Health(), FENWO_HEALTH_ANSWER);
  SyncAndCheck();
}

TEST_P(LoaderOnChip, StartsTheApplicationWhenNoHostComes) {
  chip.Target().WriteFlash(0, PreparedBlink(GetParam()));
  chip.Target().Watch(kAppPin);
  chip.Target().Reset();
  const uint64_t reset = chip.Target().Now();
  // About a second of waiting for a host: 0.8 to 2 s, whatever the registers held.
  chip.Idle(800000);
  EXPECT_TRUE(chip.Target().TakePinEvents().empty());
  chip.Idle(1500000);
  const std::vector<TPinEvent> events = chip.Target().TakePinEvents();
  ASSERT_GE(events.size(), 4u);
  EXPECT_LE(events.front().cycle - reset, chip.Target().CyclesOfUs(2000000));
  // It blinks: high and low by turns, every 100 ms.
  for (size_t i = 2; i < events.size(); ++i) {
    EXPECT_NE(events[i].level, events[i - 1].level);
    EXPECT_NEAR(static_cast<double>(events[i].cycle - events[i - 1].cycle), chip.Target().CyclesOfUs(100000),
                chip.Target().CyclesOfUs(2000));
  }
}

TEST_P(LoaderOnChip, AHostWithTheWrongKeyDoesNotKeepTheApplicationFromStarting) {
  chip.Target().WriteFlash(0, PreparedBlink(GetParam()));
  chip.Target().Watch(kAppPin);
  chip.Target().Reset();
  EXPECT_FALSE(chip.Sync(0x123456, 40));  // 40 passes of about 50 ms
  EXPECT_FALSE(chip.Target().TakePinEvents().empty());
}

TEST_P(LoaderOnChip, WaitsForAHostAgainWhenThereIsNoApplication) {
  chip.Target().Watch(kAppPin);
  chip.Idle(3000000);  // beyond the timeout: the jump word leads back into the loader
  EXPECT_FALSE(chip.Target().Crashed());
  SyncAndCheck();
}

INSTANTIATE_TEST_SUITE_P(Devices, LoaderOnChip, ::testing::Values("tiny13", "tiny25", "tiny45", "tiny85"));

// The chip's RC oscillator may be off by several per cent: the loader times every
// character from its start edge and leaves wide margins.
class LoaderOnAnOffClock : public ::testing::TestWithParam<std::tuple<std::string, double>> {};

TEST_P(LoaderOnAnOffClock, SyncsAndAnswersBatches) {
  const auto& [device, factor] = GetParam();
  TChipHost chip(device, static_cast<uint32_t>(BuiltClock(*FindDevice(device)) * factor));
  ASSERT_TRUE(chip.Sync());
  EXPECT_EQ(chip.Health(), FENWO_HEALTH_ANSWER);
  const std::vector<uint32_t> answers = chip.Batch(std::vector<uint32_t>(20, kHealthWord));
  for (size_t k = 1; k < answers.size(); ++k) EXPECT_EQ(answers[k], FENWO_HEALTH_ANSWER) << "slot " << k;
}

INSTANTIATE_TEST_SUITE_P(Clocks, LoaderOnAnOffClock,
                         ::testing::Combine(::testing::Values("tiny13", "tiny85"), ::testing::Values(0.9, 1.1)));

// Built for other clocks and baud rates, the loader works at those: the timing comes
// from F_CPU and BAUD alone.
struct TRate {
  uint32_t clock;
  uint32_t baud;
};

class LoaderAtOtherRates : public ::testing::TestWithParam<std::tuple<std::string, TRate>> {};

TEST_P(LoaderAtOtherRates, SyncsAnswersBatchesAndProgramsAPage) {
  const auto& [device, rate] = GetParam();
  const auto [clock, baud] = rate;
  TTempDir dir;
  const TLoaderBuild build = BuildLoader(dir, device, clock, baud);
  ASSERT_EQ(build.status, 0) << build.errors;
  TChipHost chip(device, clock, build.elf);
  chip.Line().SetFormat(baud, 5);
  ASSERT_TRUE(chip.Sync());
  EXPECT_EQ(chip.Health(), FENWO_HEALTH_ANSWER);
  const std::vector<uint32_t> answers = chip.Batch(std::vector<uint32_t>(8, kHealthWord));
  for (size_t k = 1; k < answers.size(); ++k) EXPECT_EQ(answers[k], FENWO_HEALTH_ANSWER) << "slot " << k;
  const std::vector<uint8_t> image = Pattern(2 * chip.PageBytes(), chip.Target().Flash());
  chip.ProgramPage(chip.PageBytes(), image);
  const std::vector<uint8_t> flash = chip.Target().Flash();
  EXPECT_TRUE(std::equal(image.begin() + chip.PageBytes(), image.end(), flash.begin() + chip.PageBytes()));
}

std::string RateName(const ::testing::TestParamInfo<std::tuple<std::string, TRate>>& info) {
  const TRate rate = std::get<1>(info.param);
  return std::get<0>(info.param) + "_" + std::to_string(rate.clock) + "_" + std::to_string(rate.baud);
}

INSTANTIATE_TEST_SUITE_P(Rates, LoaderAtOtherRates,
                         ::testing::Combine(::testing::Values("tiny13", "tiny85"),
                                            ::testing::Values(TRate{1000000, 9600}, TRate{1000000, 19200},
                                                              TRate{1200000, 19200}, TRate{8000000, 38400},
                                                              TRate{9600000, 115200}, TRate{16000000, 115200},
                                                              TRate{16000000, 230400})),
                         RateName);

// Where the compact loader (96 bytes) and the full one (128 bytes) differ by design.
TEST(CompactLoader, TakesCommandsTwoAndFourAsReads) {
  TChipHost chip("tiny25");
  ASSERT_TRUE(chip.Sync());
  const std::vector<uint8_t> flash = chip.Target().Flash();
  chip.Word(0x000002);  // a read of address 0
  EXPECT_EQ(chip.Word(ReadWord(0)), static_cast<uint32_t>(flash[0] | flash[1] << 8) << 8 | FENWO_READY_STATUS);
}

TEST(CompactLoader, ComparesTheKeysCommandAndTopByteOnly) {
  TChipHost compact("tiny13");
  EXPECT_TRUE(compact.Sync(0xC3FF69, 3));
  TChipHost full("tiny85");
  EXPECT_FALSE(full.Sync(0xC3FF69, 3));
}

TEST(FullLoader, DropsTheFramingOnCommandsTwoAndFour) {
  for (const uint32_t word : {0x000002u, 0x000004u}) {
    TChipHost chip("tiny45");
    ASSERT_TRUE(chip.Sync());
    chip.Word(word);
    EXPECT_NE(chip.Health(), FENWO_HEALTH_ANSWER) << word;
  }
}

}  // namespace
}  // namespace fenwo::fwtest
