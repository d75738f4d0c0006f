// Hex text and the byte image: fixed-width hex fields and an image that grows on demand.

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "fileformatreader/HexText.h"
#include "fileformatreader/fileformatreader.h"

namespace fenwo {

std::string HexNumber(uint64_t value, int digits, THexCase letters) {
  char text[24];
  std::snprintf(text, sizeof text, letters == THexCase::Lower ? "0x%0*llx" : "0x%0*llX", digits,
                static_cast<unsigned long long>(value));
  return text;
}

void PutHex(char* buffer, int32_t value, int n) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int k = n - 1; k >= 0; --k) {
    buffer[k] = hextext::kUpperDigits[v & 0xF];
    v >>= 4;
  }
}

int32_t HexValue(const char* text, int n) {
  uint32_t result = 0;
  for (int k = 0; k < n; ++k) {
    const int d = hextext::Digit(text[k]);
    if (d < 0) return -1;
    result = result * 16 + static_cast<uint32_t>(d);
  }
  return static_cast<int32_t>(result);
}

void TouchImage(TArrayOfByte& image, int32_t index, int32_t& highWater) {
  // The readers never pass an index at or above MaxImageSize; this keeps the arithmetic
  // below from overflowing for any other caller.
  if (index < 0 || index > std::numeric_limits<int32_t>::max() - GrowthStep)
    throw std::out_of_range("image index " + std::to_string(index) + " is out of range");
  if (index >= highWater) highWater = index + 1;
  if (static_cast<size_t>(index) < image.size()) return;
  image.resize(static_cast<size_t>(index) + GrowthStep, ErasedByte);
}

EImageTooLarge EImageTooLarge::DataAt(int64_t address) {
  char text[128];
  std::snprintf(text, sizeof text, "data at address 0x%llX lies beyond the largest image (%d bytes, up to 0x%X)",
                static_cast<unsigned long long>(address), MaxImageSize, MaxImageSize - 1);
  return EImageTooLarge(text);
}

std::string ChecksumPromptText(int mode) {
  return "A checksum error was encountered.\n"
         "press OK to ignore errors, CANCEL to stop now.\n"
         "loader mode = intel/" +
         std::to_string(mode);
}

}  // namespace fenwo
