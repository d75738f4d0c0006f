// The loader core on its own (no terminal): fault specifications, the devices' fresh
// flash, and the busy time with characters at chosen moments.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "line/LoaderConstants.h"
#include "sim/SimDevice.h"
#include "sim/SimLoader.h"
#include "sim/SimProfiles.h"
#include "tests/sim/RawHost.h"
#include "tests/support/LoaderSlots.h"

namespace fenwo {
namespace {

// Drives the simulated loader directly, with made-up moments instead of a terminal or a real
// clock. Fault specifications are first checked as text, then fed as parsed faults to a fixture
// that sends loader words one character at a time and decodes the echo. Because the answer to a
// word comes back in the slot of the next one, the tests send pairs of words and compare the
// second result. The fixture's clock and loader carry over from one call to the next, so the order
// of calls matters.
struct TFaultCase {
  const char* spec;
  TSimFault::Kind kind;
  uint64_t word;
  int bit;
  uint32_t busyUs;
};

TEST(ParseSimFault, ReadsEveryForm) {
  // Fields that a form does not set are expected to be 0. A flip without a bit number gets bit 8,
  // the lowest bit of the flash word in an answer, since bits 0 to 7 are the status byte.
  const TFaultCase cases[] = {
      {"absent", TSimFault::Kind::Absent, 0, 0, 0},          {"wrong-health", TSimFault::Kind::WrongHealth, 0, 0, 0},
      {"health-only", TSimFault::Kind::HealthOnly, 0, 0, 0}, {"flip:120", TSimFault::Kind::FlipBit, 120, 8, 0},
      {"flip:120:3", TSimFault::Kind::FlipBit, 120, 3, 0},   {"flip:1:0", TSimFault::Kind::FlipBit, 1, 0, 0},
      {"flip:7:23", TSimFault::Kind::FlipBit, 7, 23, 0},     {"stop:500", TSimFault::Kind::Stop, 500, 0, 0},
      {"unplug:500", TSimFault::Kind::Unplug, 500, 0, 0},    {"reset:1", TSimFault::Kind::Reset, 1, 0, 0},
      {"busy:9000", TSimFault::Kind::Busy, 0, 0, 9000},      {"busy:0", TSimFault::Kind::Busy, 0, 0, 0},
  };
  for (const TFaultCase& c : cases) {
    SCOPED_TRACE(c.spec);
    const TSimFault fault = ParseSimFault(c.spec);
    EXPECT_EQ(fault.kind, c.kind);
    EXPECT_EQ(fault.word, c.word);
    EXPECT_EQ(fault.bit, c.bit);
    EXPECT_EQ(fault.busyUs, c.busyUs);
  }
}

TEST(ParseSimFault, ReadsTheAddressOfAFlippedRead) {
  const struct {
    const char* spec;
    uint32_t address;
    int bit;
  } cases[] = {
      {"flip-read:64", 64, 8},   {"flip-read:0x40", 0x40, 8},   {"flip-read:0X4a:0", 0x4A, 0},
      {"flip-read:0:23", 0, 23}, {"flip-read:65535", 65535, 8}, {"flip-read:0xFFFF:1", 0xFFFF, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const TSimFault fault = ParseSimFault(c.spec);
    EXPECT_EQ(fault.kind, TSimFault::Kind::FlipRead);
    EXPECT_EQ(fault.address, c.address);
    EXPECT_EQ(fault.bit, c.bit);
  }
}

// The list pins the limits: words count from 1, a bit number ends at 23 because a slot has 24
// bits, and a flipped read ends at address 65535. Signs, spaces, exponents, capitals in the name
// and surplus fields are refused as well.
TEST(ParseSimFault, RefusesBadSpecificationsWithAMessageNamingThem) {
  const char* bad[] = {
      "",
      "bogus",
      "absent:1",
      "wrong-health:3",
      "flip",
      "flip:",
      "flip:0",
      "flip:x",
      "flip:-1",
      "flip:1:24",
      "flip:1:2:3",
      "flip: 5",
      "stop",
      "stop:0",
      "stop:1:2",
      "unplug:abc",
      "reset:",
      "busy",
      "busy:-5",
      "busy:1e3",
      "FLIP:3",
      "stop:99999999999999999999999",
      "busy:60000001",
      "health-only:1",
      "flip-read",
      "flip-read:",
      "flip-read:65536",
      "flip-read:0x10000",
      "flip-read:0x",
      "flip-read:0xG1",
      "flip-read:-1",
      "flip-read:4:24",
      "flip-read:4:1:2",
  };
  for (const char* spec : bad) {
    SCOPED_TRACE(spec);
    try {
      ParseSimFault(spec);
      // Reached when nothing was thrown; it records the failure without leaving the loop, so the
      // remaining specifications are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(std::string("\"") + spec + "\""), std::string::npos) << error.what();
    }
  }
}

// Sizes and addresses are in bytes, but pageWords is in words. firstWord is an AVR RJMP from word
// 0: 0xC000 plus the low 12 bits of the target word less 1. For tiny85, 8064 / 2 - 1 = 4031 =
// 0xFBF gives 0xCFBF; for the 64 KB devices, 32703 = 0x7FBF is cut to the same 0xFBF.
struct TProfileCase {
  const char* name;
  uint32_t flashSize;
  uint32_t pageWords;
  uint32_t loaderStart;
  uint16_t firstWord;
};

TEST(SimProfiles, FreshFlashHoldsTheJumpToTheLoaderAndItsSignature) {
  const TProfileCase cases[] = {
      {"tiny13", 1024, 16, 928, 0xC1CF},        {"tiny25", 2048, 16, 1952, 0xC3CF},
      {"tiny45", 4096, 32, 3968, 0xC7BF},       {"tiny85", 8192, 32, 8064, 0xCFBF},
      {"nosafety16", 65536, 16, 65408, 0xCFBF}, {"nosafety32", 65536, 32, 65408, 0xCFBF},
      {"nosafety64", 65536, 64, 65408, 0xCFBF},
  };
  for (const TProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TDeviceProfile* profile = FindDevice(c.name);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->flashBytes, c.flashSize);
    EXPECT_EQ(profile->pageSize, c.pageWords);
    EXPECT_EQ(profile->LoaderStart(), c.loaderStart);
    const std::vector<uint8_t> flash = InitialFlash(*profile);
    ASSERT_EQ(flash.size(), c.flashSize);
    // Flash words are stored low byte first.
    EXPECT_EQ(flash[0] | flash[1] << 8, c.firstWord);
    for (uint32_t i = 2; i < c.loaderStart; ++i) ASSERT_EQ(flash[i], 0xFF) << "byte " << i;
    // The loader area must hold no erased-looking byte up to the two signature bytes that end the
    // flash.
    for (uint32_t i = c.loaderStart; i < c.flashSize - 2; ++i) ASSERT_NE(flash[i], 0xFF) << "byte " << i;
    EXPECT_EQ(flash[c.flashSize - 2], 0x46);
    EXPECT_EQ(flash[c.flashSize - 1], 0x57);
  }
  EXPECT_EQ(FindDevice("tiny2313"), nullptr);
}

// Feeds slots to the loader with the characters at chosen moments.
class LoaderAtTimes : public ::testing::Test {
 protected:
  explicit LoaderAtTimes(std::vector<TSimFault> faults = {})
      : loader_(*FindDevice("tiny85"), InitialFlash(*FindDevice("tiny85")), std::move(faults)) {}

  // The answer decoded from the word's slot; its characters 1 us apart from t.
  uint32_t Word(uint32_t word) {
    uint32_t answer = 0;
    for (const char c : Slot(word)) {
      const uint8_t echo = loader_.Character(static_cast<uint8_t>(c), t_, 0x1F);
      answer = answer << 1 | ((echo & 0x02) == 0 ? 1u : 0u);
      t_ += 1000;
    }
    return answer;
  }
  // The first key's slot carries no answer to it, so its result is dropped and the second is
  // checked. A failed ASSERT_EQ leaves this helper, not the test that called it.
  void Sync() {
    Word(FENWO_DEFAULT_SYNC_KEY);
    ASSERT_EQ(Word(FENWO_DEFAULT_SYNC_KEY), FENWO_READY_STATUS);
  }
  void Pass(int64_t us) { t_ += us * 1000; }

  TSimLoader loader_;
  // In nanoseconds, whereas Pass takes microseconds.
  int64_t t_ = 1'000'000'000;
};

TEST_F(LoaderAtTimes, CharactersDuringAPageEraseAreLostAndAfterItCountAgain) {
  Sync();
  EXPECT_EQ(Word(ReadWord(0x0040)), FENWO_READY_STATUS);
  Word(simtest::kEraseWord);  // the erase of the page at 0x0040 starts as its slot ends
  // Slots within the busy time pass untouched: no answer, and the loader sees nothing.
  Pass(1000);
  EXPECT_EQ(Word(ReadWord(0)), 0u);
  EXPECT_EQ(Word(ReadWord(0)), 0u);
  // The first key of Sync is not in the count: the second key, the read and the erase make 3.
  EXPECT_EQ(loader_.WordsFramed(), 3u);
  // Once the erase is done, the framing goes on where it stopped.
  Pass(DefaultBusyUs);
  // Its own slot answers an earlier word, so the flash word at 0 is looked for in the next slot.
  Word(ReadWord(0));
  EXPECT_EQ(Word(ReadWord(0)), uint32_t{0xCFBF} << 8 | FENWO_READY_STATUS);
  EXPECT_EQ(loader_.WordsFramed(), 5u);
}

TEST_F(LoaderAtTimes, AHostThatWaitsLongEnoughIsNeverCaught) {
  Sync();
  Word(ReadWord(0x00FE));
  Word(simtest::kEraseWord);
  Pass(8000);
  Word(ReadWord(0x00FE));
  // This slot answers the read at 0x00FE. The word there is 0xFFFF in fresh flash too, so the
  // check shows that the loader was listening again, not that the erase changed anything.
  EXPECT_EQ(Word(simtest::kWriteWord), uint32_t{0xFFFF} << 8 | FENWO_READY_STATUS);
  Pass(8000);
  EXPECT_EQ(Word(FENWO_DEFAULT_SYNC_KEY), FENWO_READY_STATUS);
  EXPECT_EQ(loader_.WordsFramed(), 6u);
}

class LoaderWithAFlippedRead : public LoaderAtTimes {
 protected:
  LoaderWithAFlippedRead() : LoaderAtTimes({ParseSimFault("flip-read:0x0000:9")}) {}
};

// The cell reads back wrong whenever it is read, and nothing else changes: the flash
// itself, the other addresses, the status byte.
TEST_F(LoaderWithAFlippedRead, EveryReadAtTheAddressAnswersTheFlippedBit) {
  Sync();
  const uint32_t right = uint32_t{0xCFBF} << 8 | FENWO_READY_STATUS;
  // Bit 9 of the answer is bit 1 of the flash word, so 0xCFBF reads as 0xCFBD.
  const uint32_t flipped = right ^ (1u << 9);
  Word(ReadWord(0));
  EXPECT_EQ(Word(ReadWord(2)), flipped);                                     // the answer to the read at 0
  EXPECT_EQ(Word(ReadWord(0)), uint32_t{0xFFFF} << 8 | FENWO_READY_STATUS);  // at 2
  EXPECT_EQ(Word(FENWO_DEFAULT_SYNC_KEY), flipped);                          // at 0 again
  EXPECT_EQ(Word(FENWO_DEFAULT_SYNC_KEY), FENWO_READY_STATUS);
  EXPECT_EQ(loader_.Flash()[0] | loader_.Flash()[1] << 8, 0xCFBF);
}

class LoaderWithLongBusy : public LoaderAtTimes {
 protected:
  LoaderWithLongBusy() : LoaderAtTimes({ParseSimFault("busy:20000")}) {}
};

TEST_F(LoaderWithLongBusy, TheBusyFaultCatchesAHostThatWaitsTheUsualTime) {
  Sync();
  Word(ReadWord(0x00FE));
  Word(simtest::kEraseWord);
  // 8000 us is well inside the 20000 us busy time, so the next slot is lost whole and leaves no
  // partial word behind.
  Pass(8000);
  Word(ReadWord(0x00FE));  // lost
  EXPECT_EQ(loader_.WordsFramed(), 3u);
  // Together with the earlier wait this passes 28000 us after the erase, so the next read is
  // framed as the fourth word.
  Pass(20000);
  Word(ReadWord(0x00FE));
  EXPECT_EQ(loader_.WordsFramed(), 4u);
}

}  // namespace
}  // namespace fenwo
