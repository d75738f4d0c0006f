// The window's settings file read from any text (TIniSettings::FromText, no file opened).
//
// Beyond not crashing: every value taken is UTF-8 (a field can hold nothing else), and
// the file as the window writes it back reads as the same values, with no note.

#include <cstddef>
#include <cstdint>
#include <string>

#include "form/FormFiles.h"
#include "form/IniSettings.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fenwo;
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const char* const kKeys[] = {"flash",       "port",    "baud",    "bits",       "drive0", "drive1",
                                      "receiveMask", "timeout", "syncKey", "deviceType", "upload"};
  const TIniSettings read = TIniSettings::FromText(text);
  TIniSettings written = TIniSettings::FromText("");
  for (const char* key : kKeys) {
    const auto value = read.Value(key);
    if (!value) continue;
    FUZZ_CHECK(IsUtf8(*value));
    written.SetValue(key, *value);
  }
  const TIniSettings again = TIniSettings::FromText(written.Text());
  FUZZ_CHECK(again.LoadNote().empty());
  for (const char* key : kKeys) FUZZ_CHECK(again.Value(key) == read.Value(key));
  return 0;
}
