#pragma once
// The integer conversion that every number typed by the user goes through.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace fenwo {

// Raised when a text does not convert; what() is "'<text>' is not a valid integer value".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a signed 32-bit integer: decimal digits with an optional leading '+' or '-'
// (the value must lie in the 32-bit signed range), or hexadecimal digits after a
// leading '$' (the value must fit in 32 bits; from $80000000 up it comes out negative).
// Nothing else may stand in the text: no blanks, no other prefix. Anything else raises
// EConvertError naming the whole text.
int32_t StrToInt(const std::string& text);

// The same, returning false instead of raising.
bool TryStrToInt(const std::string& text, int32_t& value);

}  // namespace fenwo
