#pragma once
// Loader words as a test host puts them on the wire and reads them back, written apart
// from the line's own codec (the words of a programming run among them): a slot is 24 characters, bit 23 first, 0xFF
// for a 1 bit and 0xFE for a 0 bit; in the echo a 1 bit is one whose data bit 1 came back clear.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "line/LoaderConstants.h"

namespace fenwo {

// Loader words of a programming run, written apart from the run's own.
inline uint32_t ReadWord(uint32_t address) { return (address & 0xFFFF) << 8 | FENWO_CMD_READ; }
inline uint32_t FillWord(uint16_t value) { return uint32_t{value} << 8 | FENWO_CMD_FILL; }
constexpr uint32_t kHealthWord = 0xFFFE00;

inline std::string Slot(uint32_t word) {
  std::string slot;
  for (int bit = 23; bit >= 0; --bit) slot += ((word >> bit) & 1) != 0 ? '\xFF' : '\xFE';
  return slot;
}

inline std::string Slots(const std::vector<uint32_t>& words) {
  std::string chars;
  for (const uint32_t word : words) chars += Slot(word);
  return chars;
}

// The answer read out of slot k of an echo (std::out_of_range where the echo is short).
inline uint32_t SlotAnswer(const std::string& echo, size_t k = 0) {
  uint32_t answer = 0;
  for (size_t i = 0; i < 24; ++i) {
    answer = answer << 1 | ((static_cast<uint8_t>(echo.at(24 * k + i)) & 0x02) == 0 ? 1u : 0u);
  }
  return answer;
}

}  // namespace fenwo
