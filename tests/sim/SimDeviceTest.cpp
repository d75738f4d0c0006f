// The simulated loader on a pseudo-terminal, spoken to by a raw host: sync, reads,
// programming, the loader's protected area, the busy time, faults, the echo's character
// size, and the host closing and opening its port again.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "line/LoaderConstants.h"
#include "sim/SimDevice.h"
#include "tests/sim/RawHost.h"
#include "tests/support/LoaderSlots.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

using namespace simtest;

// Checks a simulated device from both ends: a raw host talks to it through the pseudo-terminal,
// while the device object shows its flash and its count of framed words. A typical test starts a
// device, opens a host on the slave path, syncs, and sends 24-bit words, one character per bit. An
// answer comes back in the slot of the following word, so one more word must be sent to collect
// the last answer. Characters that arrive while an erase or write runs are lost, so the host has
// to wait before it sends again.
std::unique_ptr<TSimDevice> StartDevice(const std::string& name, const std::vector<std::string>& faults = {},
                                        bool pace = false, int bits = 0) {
  TSimOptions options;
  options.device = name;
  options.pace = pace;
  options.bits = bits;
  for (const std::string& fault : faults) options.faults.push_back(ParseSimFault(fault));
  return TSimDevice::Start(options);
}

// Flash is bytes with the low one first: 0x46 followed by 0x57 gives 0x5746. The address is a byte
// address, and address + 1 must still lie inside the flash.
uint16_t FlashWord(const std::vector<uint8_t>& flash, uint32_t address) {
  return static_cast<uint16_t>(flash[address] | flash[address + 1] << 8);
}

// The odd step 0x0301 keeps the words of a page distinct and changes both bytes, so swapped bytes
// or shifted words show up in a comparison. For index 0x40 the first two words are 0x13F4 and
// 0x16F5; larger sums are cut to 16 bits.
std::vector<uint16_t> PagePattern(uint32_t index, uint32_t words) {
  std::vector<uint16_t> data;
  for (uint32_t i = 0; i < words; ++i) data.push_back(static_cast<uint16_t>(0x1234 + index * 7 + i * 0x0301));
  return data;
}

// A batch of health reads after sync: words 2, 3, ... since the sync (the key that
// the host's waiting loop sends in sync counts as word 1).
std::vector<uint32_t> HealthBatch(TRawHost& host, size_t n) {
  // Entry 0 of the result answers whatever word went before the batch, so callers look at the
  // health answers from entry 1 on.
  return host.Batch(std::vector<uint32_t>(n, kHealthWord));
}

// The loader recognises the key with its last bit, when the whole slot has already been echoed, so
// an answer can first appear in the second key's slot.
TEST(SimSync, TheFirstKeyIsPlainEchoTheSecondAnswersReady) {
  auto device = StartDevice("tiny85");
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.IsOpen());
  const std::string sent = Slot(FENWO_DEFAULT_SYNC_KEY);
  const std::string echo = host.Exchange(sent);
  ASSERT_EQ(echo.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(uint8_t(echo[i]), uint8_t(sent[i]) & host.ReportedMask()) << i;
  // The key that ends the hunt is not counted. Word numbers in the faults rely on this: word 1 is
  // the first word after it.
  EXPECT_EQ(device->WordsFramed(), 0u);
  EXPECT_EQ(host.Word(FENWO_DEFAULT_SYNC_KEY), uint32_t{FENWO_READY_STATUS});
  EXPECT_EQ(device->WordsFramed(), 1u);
}

// While hunting, the loader looks for the key at any bit position, so the seven stray bits in
// front of it do no harm.
TEST(SimSync, FindsTheKeyBehindStrayBitsAndFindsItAgainWhenTheFramingSlips) {
  auto device = StartDevice("tiny85");
  TRawHost host(device->SlavePath());
  ASSERT_EQ(host.Exchange("\xFF\xFE\xFE\xFF\xFF\xFE\xFF").size(), 7u);
  ASSERT_TRUE(host.Sync(2));
  // Five stray bits: the loader now frames words at the wrong bit. Sending the key
  // again and again, as a waiting loop does, brings it back without a reset.
  ASSERT_EQ(host.Exchange("\xFF\xFE\xFF\xFF\xFE").size(), 5u);
  // The first word framed now is the five stray bits and the first 19 bits of the key. Four tries
  // leave room to reject such a word, find the key again and answer the next one.
  ASSERT_TRUE(host.Sync(4));
  // The return value is dropped because this slot still answers the last key; the health answer
  // arrives with the next word.
  host.Word(kHealthWord);
  EXPECT_EQ(host.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
}

TEST(SimSync, AWordOfNoCommandDropsTheFramingUntilTheNextKey) {
  auto device = StartDevice("tiny85");
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  host.Word(0x123442);  // 0x42 is no command of the loader
  EXPECT_EQ(host.Word(kHealthWord), 0u) << "no answer while hunting for the key";
  // Had the framing survived, this slot would carry the answer to the health read before it. Zero
  // means that no echo bit was cleared.
  EXPECT_EQ(host.Word(ReadWord(0)), 0u);
  ASSERT_TRUE(host.Sync());
  host.Word(kHealthWord);
  EXPECT_EQ(host.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
}

// What a device must report. Sizes differ in unit: flashSize is in bytes, pageWords in 16-bit
// words, so 16 words are a page of 32 bytes. firstWord is the word a fresh flash holds at address
// 0.
struct TDeviceCase {
  const char* name;
  uint32_t flashSize;
  uint32_t pageWords;
  uint16_t firstWord;
};

// The three nosafety entries have the same flash size and first word and differ in page size,
// which keeps page handling apart from flash size.
const TDeviceCase kDevices[] = {
    {"tiny13", 1024, 16, 0xC1CF},      {"tiny25", 2048, 16, 0xC3CF},      {"tiny45", 4096, 32, 0xC7BF},
    {"tiny85", 8192, 32, 0xCFBF},      {"nosafety16", 65536, 16, 0xCFBF}, {"nosafety32", 65536, 32, 0xCFBF},
    {"nosafety64", 65536, 64, 0xCFBF},
};

TEST(SimHealth, EveryDeviceAnswersTheHealthCheckAndTheLinkTest) {
  for (const TDeviceCase& c : kDevices) {
    SCOPED_TRACE(c.name);
    auto device = StartDevice(c.name);
    EXPECT_EQ(device->FlashSize(), c.flashSize);
    EXPECT_EQ(device->PageSizeWords(), c.pageWords);
    TRawHost host(device->SlavePath());
    ASSERT_TRUE(host.Sync());
    // The health check: three single words.
    host.Word(kHealthWord);
    // The health word asks for address 0xFFFE. Reads wrap at the flash size, so on tiny13 it lands
    // on 0x03FE, the last word, where the signature is.
    EXPECT_EQ(host.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
    // This slot answers the read of address 0 sent just before. The shift drops the status byte
    // and leaves the 16 data bits.
    EXPECT_EQ(host.Word(ReadWord(0)) >> 8, c.firstWord);
    // A link-test batch: every slot after the first answers the health read before it.
    const std::vector<uint32_t> answers = HealthBatch(host, 20);
    // Slot 0 is skipped because it answers the read of address 0 sent before the batch.
    for (size_t k = 1; k < answers.size(); ++k) EXPECT_EQ(answers[k], uint32_t{FENWO_HEALTH_ANSWER}) << k;
  }
}

TEST(SimRead, ReadsWrapAtTheEndOfFlashAndAnswerInTheNextSlot) {
  auto device = StartDevice("tiny13");
  const std::vector<uint8_t> flash = device->Flash();
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  // The loader's area up to its signature, then across the end back to word 0.
  const std::vector<uint16_t> top = host.ReadWords(0x03F0, 10);
  // Eight words of two bytes run from 0x03F0 up to 0x0400, the end of the flash. The remaining two
  // reads, at 0x0400 and 0x0402, wrap to addresses 0 and 2.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(top[i], FlashWord(flash, 0x03F0 + 2 * i)) << i;
  EXPECT_EQ(top[7], FENWO_SIGNATURE);
  EXPECT_EQ(top[8], 0xC1CF);
  EXPECT_EQ(top[9], 0xFFFF);
  // Addresses beyond the 1 KiB flash wrap.
  EXPECT_EQ(host.ReadWords(0x0400, 1)[0], 0xC1CF);
  // 0x07FE less the flash size 0x0400 is 0x03FE, the last word.
  EXPECT_EQ(host.ReadWords(0x07FE, 1)[0], FENWO_SIGNATURE);
}

// Compares the page over the line and then the whole flash directly, so a write that spills into a
// neighbouring page is caught even though the page itself reads back right.
TEST(SimProgram, APageProgrammedIsReadBackAndNothingElseChanges) {
  struct TPageCase {
    const char* device;
    uint32_t index;
  };
  // The index is the page's byte address. 0x1F40 and 0xFF00 are again the last pages below the
  // loader: 0x1F40 + 64 = 8064 and 0xFF00 + 128 = 65408. Index 0 makes ProgramPage address the
  // word before the page as 0xFFFE, so the step from the top of the address range to 0 is covered
  // too.
  const TPageCase cases[] = {
      {"tiny13", 0}, {"tiny13", 0x0380},  // the last page below the loader
      {"tiny85", 0}, {"tiny85", 0x1F40}, {"tiny45", 0x0040}, {"nosafety16", 0x8000}, {"nosafety64", 0xFF00},
  };
  for (const TPageCase& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " page " + std::to_string(c.index));
    auto device = StartDevice(c.device);
    const uint32_t words = device->PageSizeWords();
    // Taken before the host sends anything, as the base for the expected flash.
    const std::vector<uint8_t> before = device->Flash();
    TRawHost host(device->SlavePath());
    ASSERT_TRUE(host.Sync());
    const std::vector<uint16_t> data = PagePattern(c.index, words);
    host.ProgramPage(c.index, data);
    EXPECT_EQ(host.ReadWords(c.index, words), data);
    std::vector<uint8_t> expected = before;
    // Lays the page over the old contents, low byte first, as FlashWord reads it.
    for (uint32_t i = 0; i < words; ++i) {
      expected[c.index + 2 * i] = static_cast<uint8_t>(data[i] & 0xFF);
      expected[c.index + 2 * i + 1] = static_cast<uint8_t>(data[i] >> 8);
    }
    EXPECT_EQ(device->Flash(), expected);
    // Shows that the loader still frames words correctly after programming, also where page 0 and
    // its jump were overwritten.
    host.Word(kHealthWord);
    EXPECT_EQ(host.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
  }
}

TEST(SimProgram, WritingWithoutEraseCanOnlyClearBits) {
  auto device = StartDevice("tiny85");
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  // Gives the page a known mix of ones and zeros, properly erased first.
  host.ProgramPage(0x0100, std::vector<uint16_t>(32, 0xF0F0));
  // A second write of the page, without an erase.
  std::vector<uint32_t> batch = {kClearBufferWord, ReadWord(0x00FE)};
  // The flash ends up as old AND new. Word 0 gets all ones and must stay 0xF0F0; the others become
  // 0xF0F0 & 0x0FFF = 0x00F0.
  for (int i = 0; i < 32; ++i) batch.push_back(FillWord(i == 0 ? 0xFFFF : 0x0FFF));
  // The address is sent again after the fills, as ProgramPage does, and points two bytes before
  // the page. The write can share the batch with the fills because no erase has to be waited for.
  batch.push_back(ReadWord(0x00FE));
  batch.push_back(kWriteWord);
  host.Batch(batch);
  WaitProgramming();
  const std::vector<uint16_t> page = host.ReadWords(0x0100, 32);
  EXPECT_EQ(page[0], 0xF0F0);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(page[i], 0x00F0) << i;
}

// Uses the full erase and write sequence on the loader's pages. A refused command must also leave
// the loader running, which the health check at the end shows.
TEST(SimProgram, TheLoadersOwnPagesRefuseEraseAndWrite) {
  for (const char* name : {"tiny13", "tiny85", "nosafety64"}) {
    SCOPED_TRACE(name);
    auto device = StartDevice(name);
    const std::vector<uint8_t> before = device->Flash();
    const uint32_t pageBytes = 2 * device->PageSizeWords();
    // The loader takes 96 bytes on tiny13 and 128 on the other two. That is three pages of 32
    // bytes, two of 64, or one of 128, so the loop below starts on a page boundary and covers
    // whole pages.
    const uint32_t loaderBytes = std::string(name) == "tiny13" ? 96 : 128;
    TRawHost host(device->SlavePath());
    ASSERT_TRUE(host.Sync());
    for (uint32_t index = device->FlashSize() - loaderBytes; index < device->FlashSize(); index += pageBytes) {
      // Zeros would clear every bit if the write got through, and an erase alone would leave 0xFF,
      // so unchanged flash proves that both were refused.
      host.ProgramPage(index, std::vector<uint16_t>(device->PageSizeWords(), 0x0000));
    }
    EXPECT_EQ(device->Flash(), before);
    host.Word(kHealthWord);
    EXPECT_EQ(host.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
  }
}

TEST(SimBusy, AHostThatDoesNotWaitAfterTheEraseLosesItsWrite) {
  auto device = StartDevice("tiny85");
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  const std::vector<uint16_t> data = PagePattern(0x40, 32);
  // Both batches of the page in one go: the write batch reaches a device still busy.
  std::vector<uint32_t> words = {kClearBufferWord, ReadWord(0x3E)};
  for (const uint16_t w : data) words.push_back(FillWord(w));
  // The erase starts when its slot ends, so the last two words arrive while the device is busy.
  // They are whole slots of 24 bits, so losing them does not shift the framing and the page can be
  // read later without a new sync.
  words.insert(words.end(), {ReadWord(0x3E), kEraseWord, ReadWord(0x3E), kWriteWord});
  host.Batch(words);
  WaitProgramming();
  EXPECT_EQ(host.ReadWords(0x40, 32), std::vector<uint16_t>(32, 0xFFFF)) << "erased, never written";
}

TEST(SimFault, AbsentDeviceOnlyEchoes) {
  // An absent device returns the characters without clearing any bit, so every slot decodes as 0
  // and the sync uses up its tries.
  auto device = StartDevice("tiny85", {"absent"});
  TRawHost host(device->SlavePath());
  EXPECT_FALSE(host.Sync(4));
  EXPECT_EQ(host.Word(kHealthWord), 0u);
  EXPECT_EQ(device->WordsFramed(), 0u);
}

TEST(SimFault, WrongHealthAnswersAnotherSignatureOnly) {
  auto device = StartDevice("tiny85", {"wrong-health"});
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  host.Word(kHealthWord);
  const uint32_t health = host.Word(ReadWord(0));
  EXPECT_NE(health, uint32_t{FENWO_HEALTH_ANSWER});
  // The status byte stays ready, so a host has to compare the data bits to notice the wrong
  // signature.
  EXPECT_EQ(health & 0xFF, uint32_t{FENWO_READY_STATUS});
  EXPECT_EQ(host.Word(ReadWord(0)) >> 8, 0xCFBFu);
  // The fault changes the answer on the line, not the flash: 8190 is the last word of the 8192
  // bytes and still holds the signature.
  EXPECT_EQ(FlashWord(device->Flash(), 8190), FENWO_SIGNATURE);
}

// A loader that answers the health read by itself, not through a read that wraps: the
// signature is at no chip's last word, so no chip is detected.
TEST(SimFault, HealthOnlyAnswersTheSignatureAtFFFEAlone) {
  auto device = StartDevice("tiny85", {"health-only"});
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  host.Word(kHealthWord);
  EXPECT_EQ(host.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
  // The last word of tiny85 reads as erased here although the flash holds the signature there.
  EXPECT_EQ(host.ReadWords(0x1FFE, 1)[0], 0xFFFF);
  // 0x3FFE wraps to 0x1FFE, so the address of a larger chip's last word must not show the
  // signature either.
  EXPECT_EQ(host.ReadWords(0x3FFE, 1)[0], 0xFFFF);
  EXPECT_EQ(host.ReadWords(0x1FFC, 1)[0], FlashWord(device->Flash(), 0x1FFC)) << "only the last word";
  EXPECT_EQ(FlashWord(device->Flash(), 8190), FENWO_SIGNATURE);
}

TEST(SimFault, FlipChangesOneBitOfTheAnswerToWordN) {
  // Without a third field, bit 8 is flipped. That is the lowest data bit, since bits 0 to 7 are
  // the status; 0 and 23 are the two ends of the answer.
  for (const auto& [spec, bit] : {std::pair{"flip:4", 8}, {"flip:4:0", 0}, {"flip:4:23", 23}}) {
    SCOPED_TRACE(spec);
    auto device = StartDevice("tiny85", {spec});
    TRawHost host(device->SlavePath());
    ASSERT_TRUE(host.Sync());
    const std::vector<uint32_t> answers = HealthBatch(host, 6);  // words 2 to 7
    for (size_t k = 1; k < answers.size(); ++k) {
      // Slot k answers word k + 1.
      const uint32_t expected = k + 1 == 4 ? FENWO_HEALTH_ANSWER ^ (1u << bit) : FENWO_HEALTH_ANSWER;
      EXPECT_EQ(answers[k], expected) << "slot " << k;
    }
  }
}

TEST(SimFault, StopFallsSilentUntilReset) {
  auto device = StartDevice("tiny85", {"stop:4"});
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  const std::vector<uint32_t> answers = HealthBatch(host, 6);
  // Slot k answers word k + 1, so these two slots answer words 2 and 3. Word 4 is the one that
  // stops the loader, and its own answer in slot 3 is already missing.
  EXPECT_EQ(answers[1], uint32_t{FENWO_HEALTH_ANSWER});
  EXPECT_EQ(answers[2], uint32_t{FENWO_HEALTH_ANSWER});
  for (size_t k = 3; k < answers.size(); ++k) EXPECT_EQ(answers[k], 0u) << k;
  EXPECT_FALSE(host.Sync(3));
  // The key alone does not bring a stopped loader back; a reset of the device does.
  device->Reset();
  EXPECT_TRUE(host.Sync());
}

TEST(SimFault, ResetWaitsForTheKeyAgain) {
  auto device = StartDevice("tiny85", {"reset:4"});
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  const std::vector<uint32_t> answers = HealthBatch(host, 6);
  EXPECT_EQ(answers[2], uint32_t{FENWO_HEALTH_ANSWER});
  for (size_t k = 3; k < answers.size(); ++k) EXPECT_EQ(answers[k], 0u) << k;
  // The count starts again at 0 with the reset, and the health words that follow contain no key,
  // so none of them is framed.
  EXPECT_EQ(device->WordsFramed(), 0u);
  // The sync and the two words after it end at word 3 of the new count, short of the 4 in the
  // fault.
  ASSERT_TRUE(host.Sync());
  host.Word(kHealthWord);
  EXPECT_EQ(host.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
}

TEST(SimFault, UnplugClosesTheLineAfterWordN) {
  auto device = StartDevice("tiny85", {"unplug:4"});
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  const std::vector<uint32_t> answers = HealthBatch(host, 6);  // words 2 to 7
  // Words 2, 3 and 4 may be echoed, 72 of the 144 characters sent. It is an upper bound because
  // the hang-up can also take echo that was not read yet.
  EXPECT_LE(host.LastEchoLength(), 3 * 24u) << "no echo after word 4";
  EXPECT_TRUE(host.HungUp());
  EXPECT_NE(::access(device->SlavePath().c_str(), F_OK), 0) << "the terminal is gone";
  // Whether the write itself still succeeds does not matter; what must fail is a full round trip
  // of 24 characters.
  EXPECT_FALSE(host.Write(Slot(kHealthWord)) && host.Read(24, 200).size() == 24);
}

TEST(SimFault, ALongBusyTimeCatchesTheUsualWait) {
  // The busy time is in microseconds: 300 ms, well above the 8 ms of WaitProgramming and below the
  // 350 ms slept further down.
  auto device = StartDevice("tiny85", {"busy:300000"});
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  const std::vector<uint16_t> data = PagePattern(0x80, 32);
  host.ProgramPage(0x80, data);  // waits 8 ms after each batch: too short
  // Lets the erase finish first, or the reads would be lost like the write batch was.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(host.ReadWords(0x80, 32), std::vector<uint16_t>(32, 0xFFFF)) << "erased, never written";
  // Waiting out the busy time programs the page.
  const uint32_t address = ReadWord(0x7E);
  // Built by hand because the wait inside ProgramPage is fixed. The order is the same: clear the
  // buffer, address, fills, address, erase, then the write in a batch of its own.
  std::vector<uint32_t> first = {kClearBufferWord, address};
  for (const uint16_t w : data) first.push_back(FillWord(w));
  first.insert(first.end(), {address, kEraseWord});
  host.Batch(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  host.Batch({address, kWriteWord});
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(host.ReadWords(0x80, 32), data);
}

// Sends all 256 character values without a sync, so no answer bits are mixed into the echo and the
// mask alone decides what returns.
TEST(SimEcho, CarriesOnlyTheDataBitsOfTheCharacterSize) {
  struct TEchoCase {
    int hostBits;
    int forcedBits;  // 0: as the terminal reports
    uint8_t mask;    // 0: the terminal's report
  };
  // A forced size wins over what the host set, in both directions: 8 bits cut to 5, and 5 widened
  // to 7. The first case takes the mask from the terminal, because the reported size depends on
  // the platform.
  const TEchoCase cases[] = {{5, 0, 0}, {8, 0, 0xFF}, {8, 5, 0x1F}, {8, 6, 0x3F}, {5, 7, 0x7F}};
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (const TEchoCase& c : cases) {
    SCOPED_TRACE("host " + std::to_string(c.hostBits) + " bits, forced " + std::to_string(c.forcedBits));
    auto device = StartDevice("tiny85", {}, false, c.forcedBits);
    TRawHost host(device->SlavePath(), c.hostBits);
    const uint8_t mask = c.mask != 0 ? c.mask : host.ReportedMask();
    const std::string echo = host.Exchange(all);
    ASSERT_EQ(echo.size(), all.size());
    // With five bits, for example, 0xE5 comes back as 0x05.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(uint8_t(echo[i]), i & mask) << i;
  }
}

TEST(SimEcho, AnAnswerBitClearsOnlyDataBitOne) {
  auto device = StartDevice("tiny85", {}, false, 5);
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  // Asks for the word at address 0, whose answer goes into the echo of the next slot.
  host.Word(ReadWord(0));
  const std::string sent = Slot(kHealthWord);
  const std::string echo = host.Exchange(sent);  // carries the first flash word
  ASSERT_EQ(echo.size(), 24u);
  const uint32_t answer = 0xCFBFu << 8 | FENWO_READY_STATUS;
  for (int i = 0; i < 24; ++i) {
    // The answer travels with its highest bit first. A 1 clears data bit 1 and nothing else: 0xFF
    // comes back as 0x1D instead of 0x1F, and 0xFE as 0x1C instead of 0x1E.
    const bool one = ((answer >> (23 - i)) & 1) != 0;
    EXPECT_EQ(uint8_t(echo[i]), (uint8_t(sent[i]) & 0x1F) & (one ? 0x1D : 0x1F)) << i;
  }
}

TEST(SimPace, AnswersTheSameAtTheLinesSpeedAndBehindAnAdapter) {
  for (const auto& [bits, latencyMs] : {std::pair{0, 0u}, {5, 0u}, {5, 16u}, {0, 1u}}) {
    SCOPED_TRACE(std::to_string(bits) + " bits, latency " + std::to_string(latencyMs));
    TSimOptions options;
    options.device = "tiny13";
    options.pace = latencyMs == 0;  // a latency paces of itself
    options.bits = bits;
    options.latencyMs = latencyMs;
    auto device = TSimDevice::Start(options);
    TRawHost host(device->SlavePath());
    ASSERT_TRUE(host.Sync());
    host.Word(kHealthWord);
    EXPECT_EQ(host.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
    const std::vector<uint16_t> data = PagePattern(0x40, 16);
    // Batch returns after the full echo has come back, so the 8 ms wait begins after the erase has
    // gone through, and an adapter's delay can only lengthen it.
    host.ProgramPage(0x40, data);
    EXPECT_EQ(host.ReadWords(0x40, 16), data);
  }
}

TEST(SimLine, TheNextHostOpensAFreshLineAfterTheFirstClosed) {
  auto device = StartDevice("tiny85");
  {
    TRawHost first(device->SlavePath());
    ASSERT_TRUE(first.Sync());
    // Leaves with an echo it never read.
    ASSERT_TRUE(first.Write(Slots(std::vector<uint32_t>(20, kHealthWord))));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The first host held the port exclusively; once it is gone the simulator lets go
  // of that, or nobody but root could open the port again.
  bool released = false;
  for (int i = 0; i < 200 && !released; ++i) {
    // Opened without asking for exclusive use, or the probe would set the very flag it is looking
    // for.
    TRawHost probe(device->SlavePath(), 5, false);
    ASSERT_TRUE(probe.IsOpen());
    // Starts as held, so that only a value written by the call can end the loop.
    int exclusive = 1;
    ASSERT_EQ(ioctl(probe.Fd(), TIOCGEXCL, &exclusive), 0);
    released = exclusive == 0;
    // Closes before the sleep, so the device has a line without a host while the loop waits.
    probe.Close();
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(released);
  TRawHost second(device->SlavePath());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(second.Read(1, 100), "") << "no stale echo";
  // The device kept its framing: the key answers ready at once.
  EXPECT_EQ(second.Word(FENWO_DEFAULT_SYNC_KEY) & 0xFF, uint32_t{FENWO_READY_STATUS});
  second.Word(kHealthWord);
  EXPECT_EQ(second.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
}

TEST(SimLine, StopsWhileAHostFloodsTheLineWithoutReading) {
  auto device = StartDevice("tiny85");
  TRawHost host(device->SlavePath(), 8);
  const std::string block(4096, '\xFF');
  for (int i = 0; i < 64; ++i) {
    // The descriptor does not block, so a full line makes the write fail and ends the loop instead
    // of hanging the test.
    if (::write(host.Fd(), block.data(), block.size()) < 0) break;
  }
  device->Stop();
  // Stopping a second time must return as well; the destructor still runs after it.
  device->Stop();
  SUCCEED();
}

// Starts devices from a flash specification. Each test has its own fixture object and so its own
// directory for image files.
class SimFlashFile : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  static std::unique_ptr<TSimDevice> Start(const std::string& device, const std::string& spec) {
    TSimOptions options;
    options.device = device;
    options.flashSpec = spec;
    return TSimDevice::Start(options);
  }
  TTempDir dir_;
};

// The image is as large as the whole flash and so also covers the loader's area, where the fresh
// contents must win.
TEST_F(SimFlashFile, ARawImageIsLaidOverTheFlashAndTheLoaderStays) {
  const std::vector<uint8_t> fresh = StartDevice("tiny13")->Flash();
  std::string image(1024, '\0');
  // The values run from 0x10 to 0xD7 and never reach 0xFF, so a byte that was not taken over
  // cannot pass for erased flash.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(0x10 + i % 200);
  auto device = Start("tiny13", File("image.bin", image));
  const std::vector<uint8_t> flash = device->Flash();
  // 928 is where the loader starts on tiny13; the 96 bytes above it are compared with the fresh
  // flash.
  for (size_t i = 0; i < 928; ++i) ASSERT_EQ(flash[i], uint8_t(image[i])) << i;
  for (size_t i = 928; i < 1024; ++i) ASSERT_EQ(flash[i], fresh[i]) << i;
  TRawHost host(device->SlavePath());
  ASSERT_TRUE(host.Sync());
  host.Word(kHealthWord);
  EXPECT_EQ(host.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
  // Bytes 0x10 and 0x11 of the image, low byte first.
  EXPECT_EQ(host.Word(ReadWord(0)) >> 8, 0x1110u);
}

TEST_F(SimFlashFile, RefusesAnImageLargerThanTheFlashOrAFileThatIsNotThere) {
  try {
    // 1025 bytes is one more than tiny13 holds. The message has to give the size found.
    Start("tiny13", File("big.bin", std::string(1025, '\x12')));
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("1025"), std::string::npos) << error.what();
  }
  const std::string missing = dir_ / "missing.hex";
  try {
    Start("tiny13", missing);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
  }
}

#if defined(FENWO_SIM_TEST_HAVE_LOADIMAGE)
TEST_F(SimFlashFile, TakesEveryFormOfFlashSpecification) {
  // The record's bytes add up to 0x0E, so its checksum is 0xF2. The same record with F3 further
  // down must be refused.
  auto hex = Start("tiny85", File("a.hex", ":0400000001020304F2\n:00000001FF\n"));
  EXPECT_EQ(FlashWord(hex->Flash(), 0), 0x0201);
  EXPECT_EQ(FlashWord(hex->Flash(), 2), 0x0403);
  // Fills bytes 0 to 5 and leaves byte 6 erased. Without the $ in front of the value the
  // specification is refused.
  auto fill = Start("tiny85", "$FILLBYTE 6 $12");
  EXPECT_EQ(FlashWord(fill->Flash(), 4), 0x1212);
  EXPECT_EQ(fill->Flash()[6], 0xFF);
  EXPECT_THROW(Start("tiny85", File("bad.hex", ":0400000001020304F3\n:00000001FF\n")), std::runtime_error);
  EXPECT_THROW(Start("tiny85", "$FILLBYTE 6 FF"), std::runtime_error);
}
#endif

TEST(SimStart, RefusesAnUnknownDeviceAndABadCharacterSize) {
  try {
    StartDevice("tiny2313");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("tiny2313"), std::string::npos);
    // The message must also list the known devices, of which one is looked for here.
    EXPECT_NE(std::string(error.what()).find("nosafety64"), std::string::npos);
  }
  // 4 and 9 lie just outside the sizes 5 to 8; 0 is accepted and means the size the terminal
  // reports.
  EXPECT_THROW(StartDevice("tiny85", {}, false, 4), std::runtime_error);
  EXPECT_THROW(StartDevice("tiny85", {}, false, 9), std::runtime_error);
}

}  // namespace
}  // namespace fenwo
