/*
 * Reads and writes the window's settings as INI text with one group of its own. Loading goes from
 * the constructor or FromText through Parse, which unescapes that group's values into a map and
 * sets aside the lines of other groups; Text puts both together again and Save hands the result to
 * SaveFile. IniEscaped and IniUnescape are a pair, so a change to what one writes needs a matching
 * change in what the other reads. Trouble while loading is kept as a note in loadNote_, and the
 * values that could be read still stand.
 */
#include "form/IniSettings.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "form/FormFiles.h"
#include "platform/FileSave.h"
#include "platform/PathParts.h"

#ifdef _WIN32
#include "platform/Win32Text.h"
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace fenwo {

namespace {

constexpr const char* kWindowGroup = "window";

// Strips spaces and tabs only; Parse takes off a line's closing '\r' itself.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Gives -1 for a character that is no hex digit, which is how IniUnescape finds the end of an \x
// escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes code points up to 0xFFFF in one to three bytes, enough for four hex digits or three
// octal ones. The caller keeps surrogates out. 0xE9 gives C3 A9.
void AppendUtf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// "1 line" or "3 lines".
std::string Lines(size_t count) { return std::to_string(count) + (count == 1 ? " line" : " lines"); }

}  // namespace

std::string IniEscaped(const std::string& value) {
  // IniUnescape trims the blanks around an unquoted value, so a text with a space at either end
  // needs quotes to keep it.
  bool quote = value.empty() ? false : (value.front() == ' ' || value.back() == ' ' || value.front() == '\t');
  std::string body;
  for (const char c : value) {
    switch (c) {
      case '"': body += "\\\""; break;
      case '\\': body += "\\\\"; break;
      case '\n': body += "\\n"; break;
      case '\r': body += "\\r"; break;
      case '\t': body += "\\t"; break;
      // Of these three, an unquoted ';' would start a comment on reading and cut the value off
      // there.
      case ';':
      case ',':
      case '=':
        quote = true;
        body += c;
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          static constexpr char kDigits[] = "0123456789abcdef";
          // Four digits, the most the reader takes: byte 0x01 before an 'a' becomes \x0001a, and
          // the 'a' stays text.
          body += "\\x00";
          body += kDigits[(c >> 4) & 0xF];
          body += kDigits[c & 0xF];
        } else {
          body += c;
        }
    }
  }
  // A leading '@' marks a typed value in these files; a text that begins with one is
  // written with two.
  if (!body.empty() && body.front() == '@') body.insert(0, 1, '@');
  return quote ? "\"" + body + "\"" : body;
}

// Takes what stands after the '='. On false, value may hold the part read so far, so the caller
// must not use it.
bool IniUnescape(const std::string& text, std::string& value) {
  const std::string raw = Trimmed(text);
  value.clear();
  bool quoted = false;
  size_t trailingBlanks = 0;  // blanks after the last unquoted character
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
      // Blanks read up to this quote belong to the value and are not cut at the end.
      trailingBlanks = 0;
      continue;
    }
    if (c == ';' && !quoted) break;  // a comment follows
    if (c != '\\') {
      value += c;
      trailingBlanks = !quoted && (c == ' ' || c == '\t') ? trailingBlanks + 1 : 0;
      continue;
    }
    trailingBlanks = 0;
    if (++i == raw.size()) return false;
    switch (raw[i]) {
      case 'a': value += '\a'; break;
      case 'b': value += '\b'; break;
      case 'f': value += '\f'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'v': value += '\v'; break;
      case '"':
      case '\'':
      case '?':
      case '\\':
      case ';':
      case ',': value += raw[i]; break;
      case 'x': {
        char32_t code = 0;
        size_t digits = 0;
        while (digits < 4 && i + 1 < raw.size() && HexValue(raw[i + 1]) >= 0) {
          code = code * 16 + static_cast<char32_t>(HexValue(raw[++i]));
          ++digits;
        }
        // The value is kept as UTF-8, which has no surrogates; an \x without a digit is malformed
        // as well.
        if (digits == 0 || (code >= 0xD800 && code <= 0xDFFF)) return false;
        AppendUtf8(value, code);
        break;
      }
      default:
        if (raw[i] < '0' || raw[i] > '7') return false;
        {
          char32_t code = static_cast<char32_t>(raw[i] - '0');
          // Up to two more octal digits: \101 gives 1, then 8, then 65, which is 'A'.
          for (int k = 0; k < 2 && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7'; ++k) {
            code = code * 8 + static_cast<char32_t>(raw[++i] - '0');
          }
          AppendUtf8(value, code);
        }
    }
  }
  if (quoted) return false;
  // Drops the blanks before a comment: in "abc  ; note" two are counted, and "abc" is left.
  value.erase(value.size() - trailingBlanks);
  // Typed values, told once the quotes and escapes are read: a text written with a
  // doubled '@', or a byte array; anything else typed is no text.
  if (value.rfind("@@", 0) == 0) {
    value.erase(0, 1);
  } else if (value.rfind("@ByteArray(", 0) == 0 && value.back() == ')') {
    // The prefix is 11 characters and the ')' one more: "@ByteArray(ab)" has 14, so 2 are kept
    // from position 11.
    value = value.substr(11, value.size() - 12);
  } else if (!value.empty() && value.front() == '@') {
    return false;
  }
  return true;
}

TIniSettings::TIniSettings(std::string path) : path_(std::move(path)) {
  std::ifstream file(FormPath(path_), std::ios::binary);
  if (!file) {
    std::error_code error;
    // A file that is not there leaves no note, as on a first start; one that exists but does not
    // open is reported.
    if (std::filesystem::exists(FormPath(path_), error)) {
      loadNote_ = "the window's settings file " + path_ + " cannot be read; the window's defaults are used";
    }
    return;
  }
  // Read one byte more than the bound: a larger file is told by it, and never read whole.
  std::string text(static_cast<size_t>(kSettingsFileLimit) + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Cut to what was really read: zero bytes left over at the end would make Parse take the file
  // for damaged.
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > kSettingsFileLimit) {
    loadNote_ = "the window's settings file " + path_ + " is larger than " + std::to_string(kSettingsFileLimit / 1024) +
                " KiB, far more than the window writes: it was not read, the window's defaults are used, and closing "
                "the window replaces it";
    return;
  }
  Parse(text);
}

TIniSettings TIniSettings::FromText(const std::string& text, std::string path) {
  // Opens no file: the path serves the notes and is where Save writes.
  TIniSettings settings;
  settings.path_ = std::move(path);
  settings.Parse(text);
  return settings;
}

void TIniSettings::Parse(const std::string& text) {
  // A file that is no text at all (a NUL, bytes that are no UTF-8) is not the window's.
  if (text.find('\0') != std::string::npos || !IsUtf8(text)) {
    loadNote_ = "the window's settings file " + path_ +
                " is damaged (it is not text): the window's defaults are used, and closing the window replaces it";
    return;
  }
  std::string group;
  size_t lineNumber = 0, firstBad = 0, bad = 0;
  size_t at = 0;
  // Left in place, the mark would stick to the first line, and a "[window]" there would not be
  // seen as a header.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) at = 3;  // a byte-order mark some editors write
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trimmed(line);
    bool good = true;
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
      // blank or a comment
    } else if (trimmed.front() == '[') {
      good = trimmed.back() == ']' && trimmed.size() > 2;
      if (good) group = trimmed.substr(1, trimmed.size() - 2);
    } else if (const size_t equals = trimmed.find('='); equals == std::string::npos || equals == 0) {
      good = false;
    } else if (group == kWindowGroup) {
      const std::string key = Trimmed(trimmed.substr(0, equals));
      std::string value;
      // The first '=' parts key from value; later ones belong to the value.
      good = IniUnescape(trimmed.substr(equals + 1), value);
      // A key that comes twice keeps its last value but its first place in the order.
      if (good) SetValue(key, value);
    }
    if (!good) {
      if (bad++ == 0) firstBad = lineNumber;
      continue;
    }
    // Lines of other groups (and their headers) stay as they stood.
    if (group != kWindowGroup && !trimmed.empty()) others_.push_back(line);
  }
  if (bad > 0) {
    loadNote_ = "the window's settings file " + path_ + " is damaged: " + Lines(bad) + " from line " +
                std::to_string(firstBad) + " on do not read as settings and were left out";
  }
}

std::optional<std::string> TIniSettings::Value(const std::string& key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void TIniSettings::SetValue(const std::string& key, const std::string& text) {
  // window_ holds the order in which keys are written, once each. Adding to it and to values_
  // together is what lets Text look keys up with at() without a throw.
  if (values_.find(key) == values_.end()) window_.push_back(key);
  values_[key] = text;
}

std::string TIniSettings::Text() const {
  std::string text;
  // Other lines come first, since those from before any header would otherwise land under
  // [window]. Blank lines are not kept by Parse, so the one added below does not pile up from save
  // to save.
  for (const std::string& line : others_) text += line + "\n";
  if (!others_.empty()) text += "\n";
  text += std::string("[") + kWindowGroup + "]\n";
  for (const std::string& key : window_) text += key + "=" + IniEscaped(values_.at(key)) + "\n";
  return text;
}

bool TIniSettings::Save(std::string& error) {
  // The configuration folder may not be there yet on a first start.
  const std::string folder = FolderOf(path_);
  std::error_code made;
  std::filesystem::create_directories(FormPath(folder), made);
  // Whether the folder could be made is not looked at; what SaveFile reports decides.
  const TSaveResult saved = SaveFile(path_, Text());
  if (saved.Ok()) {
    // The file has just been replaced, so a note about its old content no longer holds.
    loadNote_.clear();
    return true;
  }
  error = saved.reason.empty() ? "the file could not be written" : saved.reason;
  return false;
}

std::string UserSettingsFile() {
  const std::string name = std::string("fenwo-loader") + kPathSeparator + "fenwo-loader.ini";
#ifdef _WIN32
  const wchar_t* appData = _wgetenv(L"APPDATA");
  // Without APPDATA the file goes below the current folder.
  const std::string folder = appData != nullptr && *appData != 0 ? Utf8FromWide(appData, wcslen(appData)) : ".";
  return folder + kPathSeparator + name;
#else
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over, as the XDG base directory rules ask.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/" + name;
  const char* home = std::getenv("HOME");
  std::string folder = home != nullptr && *home != 0 ? home : "";
  if (folder.empty()) {
    // With HOME unset or empty, the user database gives the home folder; /home/u leads to
    // /home/u/.config/fenwo-loader/fenwo-loader.ini.
    if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) folder = user->pw_dir;
  }
  return folder + "/.config/" + name;
#endif
}

}  // namespace fenwo
