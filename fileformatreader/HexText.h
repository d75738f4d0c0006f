#pragma once
// Inside the image-file routines: hex digits decoded through a table, so that the
// readers' inner loops stay cheap. Not part of the routines' interface.

#include <array>
#include <cstdint>

namespace fenwo::hextext {

inline constexpr std::array<int8_t, 256> kDigitValue = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  return t;
}();

inline int Digit(char c) { return kDigitValue[static_cast<uint8_t>(c)]; }

// Two characters as one byte value, or -1 when either is not a hex digit.
inline int Byte(const char* text) {
  const int hi = Digit(text[0]);
  if (hi < 0) return -1;
  const int lo = Digit(text[1]);
  if (lo < 0) return -1;
  return hi * 16 + lo;
}

inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

}  // namespace fenwo::hextext
