// A host built on the line against the simulated device loader on a pseudo-terminal:
// sync, health answer, first flash word, one page programmed and read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/Line.h"
#include "line/LoaderConstants.h"
#include "sim/SimDevice.h"
#include "tests/support/RecordingFront.h"

namespace fenwo {
namespace {

class LineSimTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The order matters: the pseudo-terminal's path is known only once the simulator runs, and the
  // port is opened from the setting that holds it. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    TSimOptions options;
    options.device = GetParam();
    sim = TSimDevice::Start(options);
    front.settings[TSetting::comdevice] = sim->SlavePath();
    line.ReadMasks();
    ASSERT_TRUE(line.OpenPort()) << line.FPort.LastError();
  }

  // The waiting loop: drain, send the key, until the answer carries the ready status.
  bool Sync(int passes) {
    char scratch[50];
    for (int i = 0; i < passes; ++i) {
      size_t got = 0;
      // Reads until nothing more arrives, so that characters left from an earlier pass are not
      // taken for the answer to the next key.
      do {
        if (!line.FPort.ReadFile(scratch, sizeof scratch, got)) return false;
      } while (got > 0);
      // Only the low byte is compared; the upper 16 bits of the answer do not matter here.
      if ((line.ExchangeWord(static_cast<int32_t>(DefaultSyncKey)) & 0xFF) == ReadyStatus) return true;
    }
    return false;
  }

  std::string Batch(const std::vector<uint32_t>& words) const {
    std::string b;
    for (uint32_t w : words) b += line.EncodeWord(static_cast<int32_t>(w));
    return b;
  }

  // 64 flash bytes from address: 33 reads, answers in slots 1 to 32.
  std::string ReadBlock(uint32_t address) {
    std::vector<uint32_t> words;
    // The address fills bits 23..8 and the command the low byte. From address 64, word 1 is 66 <<
    // 8, or 0x4200, with cmdRead in its low byte.
    for (uint32_t k = 0; k <= 32; ++k) words.push_back(((address + 2 * k) & 0xFFFF) << 8 | cmdRead);
    std::string batch = Batch(words);
    line.ExchangeChars(batch);
    std::string bytes;
    // Each answer arrives one slot after its word, so slot 0 is passed over and the 33rd read only
    // brings in the 32nd answer.
    for (size_t k = 1; k <= 32; ++k)
      bytes += line.AnswerBytes(std::string_view(batch).substr(k * SlotLength, SlotLength));
    return bytes;
  }

  void ProgramPage(uint32_t index, const std::string& page) {
    // The address sent is two bytes below the page: index 32 gives 30 << 8, or 0x1E00. The mask
    // makes index 0 wrap to 0xFFFE.
    const uint32_t address = ((index - 2) & 0xFFFF) << 8 | cmdRead;
    std::vector<uint32_t> first = {cmdClearBuffer, address};
    for (size_t i = 0; i + 1 < page.size(); i += 2) {
      const uint32_t even = static_cast<unsigned char>(page[i]);
      const uint32_t odd = static_cast<unsigned char>(page[i + 1]);
      // The even byte goes into bits 15..8 and the odd one into bits 23..16, the layout
      // AnswerBytes undoes: 0x12, 0x34 gives 0x341200 before the command is added.
      first.push_back((even | odd << 8) << 8 | cmdFill);
    }
    first.push_back(address);
    first.push_back(cmdErase);
    std::string batch = Batch(first);
    line.ExchangeChars(batch);
    // The erase is the last word of its batch, so this wait of 8000 microseconds follows it before
    // the write is sent.
    line.WaitAfterLastCharacter(8000);
    batch = Batch({address, cmdWrite});
    line.ExchangeChars(batch);
    line.WaitAfterLastCharacter(8000);
  }

  std::unique_ptr<TSimDevice> sim;
  TRecordingFront front;
  TLoaderLine line{front};
};

TEST_P(LineSimTest, SyncsChecksHealthProgramsAPageAndReadsItBack) {
  ASSERT_TRUE(Sync(100)) << "the loader never answered the sync key";

  // This answer belongs to an earlier word and is ignored; the health answer comes with the next
  // exchange and the first flash word with the one after.
  line.ExchangeWord(0xFFFE00);
  const uint32_t health = line.ExchangeWord(0);
  const uint32_t firstWord = line.ExchangeWord(0) >> 8;
  EXPECT_EQ(health, HealthAnswer);
  const std::vector<uint8_t> flash = sim->Flash();
  ASSERT_GE(flash.size(), 2u);
  EXPECT_EQ(firstWord, static_cast<uint32_t>(flash[0] | flash[1] << 8));
  EXPECT_EQ(firstWord & 0xF000, 0xC000u) << "word 0 is a relative jump to the loader";

  line.SetReadTimeout(50 + 2000);
  const uint32_t pageBytes = 2 * sim->PageSizeWords();
  const uint32_t index = pageBytes;  // the second page: the first holds the jump
  std::string page(pageBytes, '\0');
  // The factor 37 is odd, so values repeat only after 256 bytes, and a swapped or shifted byte
  // shows up in the comparison.
  for (uint32_t i = 0; i < pageBytes; ++i) page[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  ProgramPage(index, page);

  const std::vector<uint8_t> after = sim->Flash();
  EXPECT_EQ(std::string(after.begin() + index, after.begin() + index + pageBytes), page)
      << "the device's flash does not hold the page";
  // ReadBlock returns 64 bytes whatever the page size, so the page is compared with the front part
  // and the whole block with the flash.
  const std::string back = ReadBlock(index);
  EXPECT_EQ(back.substr(0, pageBytes), page) << "the page read back differs";
  EXPECT_EQ(back, std::string(after.begin() + index, after.begin() + index + 64));
  EXPECT_EQ(after[0] | after[1] << 8, static_cast<int>(firstWord)) << "the first page changed";

  // Still healthy after programming.
  std::string check = Batch(std::vector<uint32_t>(20, 0xFFFE00));
  line.ExchangeChars(check);
  // Starts at 1 because slot 0 still carries the answer to the last read of ReadBlock.
  for (size_t k = 1; k < 20; ++k)
    EXPECT_EQ(line.DecodeWord(std::string_view(check).substr(k * SlotLength, SlotLength)), HealthAnswer) << k;
}

INSTANTIATE_TEST_SUITE_P(Devices, LineSimTest, ::testing::Values("tiny13", "tiny85"));

}  // namespace
}  // namespace fenwo
