#pragma once
// The window's settings file: an INI file whose [window] group holds the form's keys,
// "key=value" a line, in UTF-8. Values are written plain, or in double quotes with
// backslash escapes where plain text would not read back (leading or trailing blanks,
// ';', ',', '"', '\', control characters), which is also how Qt's INI files write
// strings; other groups and keys of the file are kept as they were.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "form/SettingsStore.h"

namespace fenwo {

// A settings file larger than this is not the window's: it is ignored (and replaced at
// the next save), not read.
inline constexpr uint64_t kSettingsFileLimit = 64 * 1024;

class TIniSettings final : public TSettingsStore {
 public:
  // Reads path now. A file that is not there gives no values; one that cannot be read,
  // is larger than kSettingsFileLimit or does not read as the window's settings gives
  // none either, with the sentence saying so in LoadNote().
  explicit TIniSettings(std::string path);
  // The same from text already read (tests).
  static TIniSettings FromText(const std::string& text, std::string path = "settings.ini");

  std::optional<std::string> Value(const std::string& key) const override;
  void SetValue(const std::string& key, const std::string& text) override;
  // Through the one save routine (platform/FileSave): a temporary file renamed over the
  // old one, its folder made first where it is missing.
  bool Save(std::string& error) override;
  std::string Where() const override { return path_; }

  // Empty when the file read well or was not there; else why its values were not taken.
  std::string LoadNote() const override { return loadNote_; }

  // The file's text as Save writes it.
  std::string Text() const;

 private:
  TIniSettings() = default;
  void Parse(const std::string& text);

  std::string path_;
  std::string loadNote_;
  std::map<std::string, std::string> values_;  // the [window] group's keys
  std::vector<std::string> window_;            // its keys in their order
  std::vector<std::string> others_;            // the other groups' lines, as they stood
};

// One value as an INI line takes it, and back: Escaped("a;b") is "\"a;b\"". Unescape
// returns false for a value that does not read (an open quote, a broken escape).
std::string IniEscaped(const std::string& value);
bool IniUnescape(const std::string& text, std::string& value);

// The user's settings file: fenwo-loader/fenwo-loader.ini in the configuration folder
// ($XDG_CONFIG_HOME, else ~/.config; %APPDATA% on Windows).
std::string UserSettingsFile();

}  // namespace fenwo
