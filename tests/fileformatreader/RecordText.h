#pragma once
// Builds record text for the reader tests, checksums included, so that a case can say
// which fault it holds and nothing else.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fenwo::testing {

inline std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return std::string(text).substr(std::string(text).size() - static_cast<size_t>(digits));
}

// An Intel HEX record in byte mode: LL is the number of bytes.
inline std::string IntelRecord(unsigned address, unsigned type, const std::vector<uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string text = ":" + Hex(static_cast<unsigned>(data.size()), 2) + Hex(address, 4) + Hex(type, 2);
  for (uint8_t b : data) {
    text += Hex(b, 2);
    sum += b;
  }
  return text + Hex((0x100 - (sum & 0xFF)) & 0xFF, 2);
}

// An Intel HEX record in the word modes: LL counts the words, each written in 4 digits.
inline std::string IntelWordRecord(unsigned address, unsigned type, const std::vector<uint16_t>& words) {
  unsigned sum = static_cast<unsigned>(words.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string text = ":" + Hex(static_cast<unsigned>(words.size()), 2) + Hex(address, 4) + Hex(type, 2);
  for (uint16_t w : words) {
    text += Hex(w, 4);
    sum += (w >> 8) + (w & 0xFF);
  }
  return text + Hex((0x100 - (sum & 0xFF)) & 0xFF, 2);
}

// An S-record of type t with an address of addressBytes bytes.
inline std::string SRecord(unsigned type, int addressBytes, uint32_t address, const std::vector<uint8_t>& data) {
  const unsigned nn = static_cast<unsigned>(addressBytes + data.size() + 1);
  unsigned sum = nn;
  std::string text = "S" + Hex(type, 1) + Hex(nn, 2);
  for (int k = addressBytes - 1; k >= 0; --k) {
    const unsigned b = (address >> (8 * k)) & 0xFF;
    text += Hex(b, 2);
    sum += b;
  }
  for (uint8_t b : data) {
    text += Hex(b, 2);
    sum += b;
  }
  return text + Hex(~sum & 0xFF, 2);
}

// An image of n erased bytes with the given bytes stored from index at.
inline std::string Erased(size_t n) { return std::string(n, '\xFF'); }
inline std::string With(std::string image, size_t at, const std::vector<uint8_t>& bytes) {
  for (size_t k = 0; k < bytes.size(); ++k) image[at + k] = static_cast<char>(bytes[k]);
  return image;
}

inline std::string Bytes(const std::vector<uint8_t>& image) { return std::string(image.begin(), image.end()); }

}  // namespace fenwo::testing
