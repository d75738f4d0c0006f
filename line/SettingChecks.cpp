#include "line/SettingChecks.h"

#include <climits>
#include <cstdint>

#include "platform/IntegerParser.h"

namespace fenwo {

namespace {

bool IsHex(TSetting setting) {
  switch (setting) {
    case TSetting::drivemask0:
    case TSetting::drivemask1:
    case TSetting::receivebitno:
    case TSetting::Edit3: return true;
    case TSetting::Edit1:
    case TSetting::comdevice:
    case TSetting::combaud:
    case TSetting::combits:
    case TSetting::timeoutv: break;
  }
  return false;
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

// A decimal number from low to high.
bool ReadDecimal(const std::string& text, int32_t low, int32_t high) {
  int32_t value = 0;
  return TryStrToInt(text, value) && value >= low && value <= high;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string HexProblem(TSetting setting, const std::string& text, size_t maxDigits, const char* form) {
  uint32_t value = 0;
  if (!ReadHex(SettingDigits(setting, text), maxDigits, value)) {
    return Quoted(text) + " is not a hexadecimal value (" + form + ")";
  }
  // A mask without a bit reads every echo as the device's answer, and no answer could
  // ever be told from none. (Above FF the mask sits in bits 15..8, never empty.)
  if (setting == TSetting::receivebitno && value == 0) return Quoted(text) + " selects no bit of the echo (e.g. 02)";
  return std::string();
}

}  // namespace

std::string SettingDigits(TSetting setting, const std::string& text) {
  if (!IsHex(setting)) return text;
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) return text.substr(2);
  if (text.rfind('$', 0) == 0) return text.substr(1);
  return text;
}

std::string SettingProblem(TSetting setting, const std::string& text) {
  switch (setting) {
    case TSetting::Edit1:
    case TSetting::comdevice: break;
    case TSetting::combaud:
      if (ReadDecimal(text, 1, INT32_MAX)) break;
      return Quoted(text) + " is not a baud rate (a whole number, e.g. 115200)";
    case TSetting::combits:
      if (ReadDecimal(text, 5, 8)) break;
      return Quoted(text) + " is not a character size (5, 6, 7 or 8 data bits)";
    case TSetting::drivemask0: return HexProblem(setting, text, 2, "two digits, e.g. FE");
    case TSetting::drivemask1: return HexProblem(setting, text, 2, "two digits, e.g. FF");
    case TSetting::receivebitno:
      return HexProblem(setting, text, 4, "two digits, e.g. 02, or four for inverted answers, e.g. 0200");
    case TSetting::timeoutv:
      if (ReadDecimal(text, 1, INT32_MAX)) break;
      return Quoted(text) + " is not a read limit (a positive number of milliseconds, e.g. 50)";
    case TSetting::Edit3: return HexProblem(setting, text, 6, "six digits, e.g. C35A69");
  }
  return std::string();
}

}  // namespace fenwo
