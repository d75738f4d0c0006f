#include "download/BuiltFor.h"

#include <cctype>

namespace fenwo {

std::string McuTitle(const std::string& mcu) {
  std::string title;
  bool digits = false;
  for (size_t k = 0; k < mcu.size(); ++k) {
    const auto c = static_cast<unsigned char>(mcu[k]);
    digits = digits || std::isdigit(c) != 0;
    // The family prefix and what follows the number are upper case, the family itself
    // lower case.
    const bool upper = k < 2 ? mcu.compare(0, 2, "at") == 0 : digits;
    title += static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  }
  return title;
}

std::string BuiltForAnother(const std::string& fileName, const std::string& builtFor, const TDeviceProfile& chip) {
  if (builtFor.empty() || !chip.IsChip()) return {};
  std::string lower;
  for (const char c : builtFor) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == chip.mcu) return {};
  return fileName + " was built for the " + McuTitle(builtFor);
}

}  // namespace fenwo
