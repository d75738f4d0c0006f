#include "download/DeviceDetect.h"

#include <string>
#include <string_view>
#include <vector>

#include "line/LoaderConstants.h"

namespace fenwo {

TChipDetection DetectChip(TLoaderLine& line) {
  // For each chip its last word and the word at its size, then word 0: every address
  // twice in a row, and one word more that brings the last answer back.
  std::vector<uint32_t> addresses;
  for (const TDeviceProfile& chip : kChips) {
    addresses.push_back(chip.flashBytes - 2);
    addresses.push_back(chip.flashBytes);
  }
  addresses.push_back(0);

  std::string batch;
  batch.reserve((2 * addresses.size() + 1) * SlotLength);
  for (const uint32_t address : addresses) {
    const std::string slot = line.EncodeWord(ReadWordAt(address));
    batch += slot;
    batch += slot;
  }
  batch += line.EncodeWord(ReadWordAt(0));
  if (line.ExchangeChars(batch) < batch.size()) return {};

  // The answer to the word in slot k arrives in slot k + 1.
  std::vector<uint32_t> answers;
  const std::string_view view(batch);
  for (size_t i = 0; i < addresses.size(); ++i) {
    const uint32_t first = line.DecodeWord(view.substr((2 * i + 1) * SlotLength, SlotLength));
    const uint32_t second = line.DecodeWord(view.substr((2 * i + 2) * SlotLength, SlotLength));
    if ((first & 0xFF) != ReadyStatus || first != second) return {};
    answers.push_back(first);
  }

  const uint32_t wordZero = answers.back() >> 8;
  for (size_t c = 0; c < kChips.size(); ++c) {
    const bool signature = answers[2 * c] == HealthAnswer;
    const bool wraps = answers[2 * c + 1] >> 8 == wordZero;
    if (signature && wraps) return {TChipDetection::TResult::Chip, &kChips[c]};
  }
  return {TChipDetection::TResult::NoChip, nullptr};
}

}  // namespace fenwo
