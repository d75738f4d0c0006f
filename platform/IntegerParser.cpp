/*
 * Turns a whole text into a 32-bit integer, in hexadecimal after '$' and otherwise in decimal.
 * Digits gather in a 64-bit value checked against its limit after each one, so long input is
 * refused before it can overflow. A refusal leaves the caller's value unchanged.
 */
#include "platform/IntegerParser.h"

namespace fenwo {

bool TryStrToInt(const std::string& text, int32_t& value) {
  size_t i = 0;
  const size_t n = text.size();
  if (n > 0 && text[0] == '$') {
    i = 1;
    if (i == n) return false;
    uint64_t v = 0;
    for (; i < n; ++i) {
      const char c = text[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else
        return false;
      v = v * 16 + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFull) return false;  // leading zeros are fine, a 33rd bit is not
    }
    // The 32 bits are taken as two's complement: "$FFFFFFFF" gives -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Empty text or a lone sign has no digits.
  if (i == n) return false;
  uint64_t v = 0;
  // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
  const uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > limit) return false;
  }
  // Negated in 64 bits, because 2147483648 does not fit an int32_t.
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace fenwo
