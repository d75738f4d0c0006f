#pragma once
// A simulated ATtiny with the built device loader, and a host that speaks loader words
// to it over the bit-level line, all in simulated time (no terminal, no wall clock):
// what the tool does on a real port, word by word and batch by batch.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/simavr/AvrTarget.h"
#include "firmware/simavr/BitLine.h"
#include "firmware/simavr/FirmwareFile.h"
#include "line/LoaderConstants.h"
#include "tests/support/LoaderSlots.h"

namespace fenwo::fwtest {

constexpr int kLinePin = FENWO_SIMAVR_PIN;
constexpr uint32_t kWaitUs = 8000;  // the host's wait after a page erase or write

inline std::string LoaderFile(const std::string& device) {
  return std::string(FENWO_SIMAVR_FIRMWARE_DIR) + "/fenwo-loader-" + device + ".hex";
}

class TChipHost {
 public:
  // The chip holds the loader file (the one built for device unless given) and runs at
  // clock (the built loader's unless given).
  explicit TChipHost(const std::string& device, uint32_t clock = 0, const std::string& loader = "")
      : model_(Model(device)), target_(model_, clock != 0 ? clock : BuiltClock(model_)), line_(target_, kLinePin) {
    Load(loader.empty() ? LoaderFile(device) : loader);
    Idle(1000);
  }

  TAvrTarget& Target() { return target_; }
  TBitLine& Line() { return line_; }
  const TDeviceProfile& ChipModel() const { return model_; }
  uint32_t PageBytes() const { return model_.PageBytes(); }

  void Load(const std::string& file) {
    for (const TFlashSegment& s : ReadFirmwareFile(file)) target_.WriteFlash(s.address, s.bytes);
  }
  void Idle(uint64_t us) { target_.Run(target_.Now() + target_.CyclesOfUs(us), &line_); }

  // One batch in one go: the answer decoded from each word's own slot.
  std::vector<uint32_t> Batch(const std::vector<uint32_t>& words) {
    const std::string echo = line_.Exchange(Slots(words));
    std::vector<uint32_t> answers;
    for (size_t k = 0; k < words.size(); ++k) answers.push_back(SlotAnswer(echo, k));
    return answers;
  }
  uint32_t Word(uint32_t word) { return Batch({word}).front(); }

  // The tool's waiting loop: the key once per pass (a pass lasts about 50 ms) until the
  // answer's status is the ready status.
  bool Sync(uint32_t key = FENWO_DEFAULT_SYNC_KEY, int passes = 10) {
    for (int i = 0; i < passes; ++i) {
      if ((Word(key) & 0xFF) == FENWO_READY_STATUS) return true;
      Idle(50000);
    }
    return false;
  }
  // The health check: the answer to the read at 0xFFFE, and the first flash word.
  uint32_t Health(uint16_t* firstWord = nullptr) {
    Word(kHealthWord);
    const uint32_t health = Word(ReadWord(0));
    const uint32_t first = Word(ReadWord(0));
    if (firstWord != nullptr) *firstWord = static_cast<uint16_t>(first >> 8);
    return health;
  }

  // The tool's page sequence for the page at index of image (erased beyond its end).
  void ProgramPage(uint32_t index, const std::vector<uint8_t>& image, bool waitAfterErase = true,
                   bool waitAfterWrite = true) {
    const uint32_t words = model_.PageBytes() / 2;
    std::vector<uint32_t> batch = {FENWO_CMD_CLEAR_BUFFER, ReadWord(index - 2)};
    for (uint32_t i = 0; i < words; ++i) {
      const uint32_t at = index + 2 * i;
      const uint8_t even = at < image.size() ? image[at] : 0xFF;
      const uint8_t odd = at + 1 < image.size() ? image[at + 1] : 0xFF;
      batch.push_back(FillWord(static_cast<uint16_t>(even | odd << 8)));
    }
    batch.push_back(ReadWord(index - 2));
    batch.push_back(FENWO_CMD_ERASE);
    Batch(batch);
    if (waitAfterErase) Idle(kWaitUs);
    Batch({ReadWord(index - 2), FENWO_CMD_WRITE});
    if (waitAfterWrite) Idle(kWaitUs);
  }
  // The tool's read of 64 bytes: 33 reads, the answers from slots 1 to 32.
  std::vector<uint8_t> ReadBlock(uint32_t address) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i <= 32; ++i) words.push_back(ReadWord(address + 2 * i));
    const std::vector<uint32_t> answers = Batch(words);
    std::vector<uint8_t> bytes;
    for (size_t k = 1; k <= 32; ++k) {
      bytes.push_back(static_cast<uint8_t>(answers[k] >> 8));
      bytes.push_back(static_cast<uint8_t>(answers[k] >> 16));
    }
    return bytes;
  }

 private:
  static const TDeviceProfile& Model(const std::string& device) {
    const TDeviceProfile* model = FindDevice(device);
    if (model == nullptr) throw std::invalid_argument("no such device: " + device);
    return *model;
  }

  const TDeviceProfile& model_;
  TAvrTarget target_;
  TBitLine line_;
};

}  // namespace fenwo::fwtest
