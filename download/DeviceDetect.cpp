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

  // A size whose last word gives the signature and whose size gives word 0 wraps there;
  // a chip's flash wraps at that size and at every larger one. So a size counts only
  // when every larger size read wraps too: an application on a larger chip would have
  // to mimic the wrap at each of them to be taken for a smaller one.
  const uint32_t wordZero = answers.back() >> 8;
  const auto wrapsAt = [&](size_t c) { return answers[2 * c] == HealthAnswer && answers[2 * c + 1] >> 8 == wordZero; };
  for (size_t c = 0; c < kChips.size(); ++c) {
    bool wraps = true;
    for (size_t larger = c; larger < kChips.size() && wraps; ++larger) wraps = wrapsAt(larger);
    if (wraps) return {TChipDetection::TResult::Chip, &kChips[c]};
  }
  return {TChipDetection::TResult::NoChip, nullptr};
}

std::string ChipTitle(const TDeviceProfile& chip) {
  std::string title = chip.mcu;
  if (title.rfind("at", 0) == 0) title.replace(0, 2, "AT");
  return title;
}

}  // namespace fenwo
