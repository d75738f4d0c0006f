#include "app/LineSettingChecks.h"

#include <climits>
#include <cstdint>

#include "platform/IntegerParser.h"

namespace fenwo {

namespace {

// The digits of a hexadecimal setting, without the prefixes people type out of habit.
std::string HexDigits(const std::string& text) {
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) return text.substr(2);
  if (text.rfind('$', 0) == 0) return text.substr(1);
  return text;
}

// At most maxDigits hexadecimal digits (leading zeros aside); its value in value.
bool ReadHex(const std::string& digits, size_t maxDigits, uint32_t& value) {
  if (digits.empty()) return false;
  size_t significant = digits.size();
  for (size_t i = 0; i + 1 < digits.size() && digits[i] == '0'; ++i) --significant;
  if (significant > maxDigits) return false;
  int32_t parsed = 0;
  if (!TryStrToInt("$" + digits, parsed)) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

std::string NotHex(const char* option, const std::string& text, const char* form) {
  return std::string(option) + ": '" + text + "' is not a hexadecimal value (" + form + ")";
}

// A decimal number from low to high.
bool ReadDecimal(const std::string& text, int32_t low, int32_t high, int32_t& value) {
  return TryStrToInt(text, value) && value >= low && value <= high;
}

}  // namespace

std::string CheckLineSettings(TLineSettings& settings) {
  int32_t number = 0;
  if (!ReadDecimal(settings.baud, 1, INT32_MAX, number)) {
    return "--baud: '" + settings.baud + "' is not a baud rate (a whole number, e.g. 115200)";
  }
  if (!ReadDecimal(settings.bits, 5, 8, number)) {
    return "--bits: '" + settings.bits + "' is not a character size (5, 6, 7 or 8 data bits)";
  }
  struct THexSetting {
    const char* option;
    std::string* text;
    size_t maxDigits;
    const char* form;
  };
  const THexSetting hex[] = {
      {"--drive0", &settings.drive0, 2, "two digits, e.g. FE"},
      {"--drive1", &settings.drive1, 2, "two digits, e.g. FF"},
      {"--receive-mask", &settings.receiveMask, 4, "two digits, e.g. 02, or four for inverted answers, e.g. 0200"},
      {"--sync-key", &settings.syncKey, 6, "six digits, e.g. C35A69"},
  };
  for (const THexSetting& h : hex) {
    const std::string digits = HexDigits(*h.text);
    uint32_t value = 0;
    if (!ReadHex(digits, h.maxDigits, value)) return NotHex(h.option, *h.text, h.form);
    // A mask without a bit reads every echo as the device's answer, and no answer could
    // ever be told from none. (Above FF the mask sits in bits 15..8, never empty.)
    if (h.text == &settings.receiveMask && value == 0) {
      return "--receive-mask: '" + *h.text + "' selects no bit of the echo (e.g. 02)";
    }
    *h.text = digits;
  }
  if (!ReadDecimal(settings.timeout, 1, INT32_MAX, number)) {
    return "--timeout: '" + settings.timeout + "' is not a read limit (a positive number of milliseconds, e.g. 50)";
  }
  return std::string();
}

}  // namespace fenwo
