#pragma once
// Where the window keeps its settings between starts. The form reads every value once
// when the window opens and writes them all when it closes; the store only keeps texts
// by their keys. The one store on file is TIniSettings (form/IniSettings.h): an INI file
// with the keys in its [window] group, the same file on every system.

#include <optional>
#include <string>

namespace fenwo {

class TSettingsStore {
 public:
  virtual ~TSettingsStore() = default;

  // The text kept under key ("baud", "flash", ...), or none when nothing is kept there.
  virtual std::optional<std::string> Value(const std::string& key) const = 0;

  // Keeps text under key, for the next Save.
  virtual void SetValue(const std::string& key, const std::string& text) = 0;

  // Writes what is kept, whole or not at all. False, with a sentence saying why in
  // error, only when the write failed.
  virtual bool Save(std::string& error) = 0;

  // The store's name for the user's messages (the file's path).
  virtual std::string Where() const = 0;

  // Empty when the values were read well (or none were kept yet); else the sentence
  // saying why what was kept is not taken (a damaged or oversized file), which the form
  // tells the user once.
  virtual std::string LoadNote() const { return std::string(); }
};

}  // namespace fenwo
