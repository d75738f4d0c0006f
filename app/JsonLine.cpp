/*
 * Builds a JSON object as text, one "key":value pair after another in a single string. Each Add
 * overload turns its value into JSON text and ends in Raw, which appends it; a nested object goes
 * in as its finished Text(). Keys and string values pass through JsonString, which asks Utf8Length
 * which bytes above 0x7F may stay as they are.
 */
#include "app/JsonLine.h"

#include <cmath>
#include <cstdio>

namespace fenwo {

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when none does.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t n = 0;
  uint32_t min = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, which also keeps the reads below in
  // range.
  if (i + n > text.size()) return 0;
  // Keeps the lead byte's payload bits: five for n = 2, four for 3, three for 4. C3 A9 gives 3,
  // then (3 << 6) | 0x29 = 0xE9.
  uint32_t code = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c >= 0x80) {
      const size_t n = Utf8Length(text, i);
      if (n == 0) {
        // Only one byte is given up, so a valid character right after it survives. A three-byte
        // sequence cut to two, E2 82, becomes two replacement characters.
        out += "\\ufffd";
        ++i;
        continue;
      }
      out.append(text, i, n);
      i += n;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

// value must already be JSON text: it is appended unescaped, while the key is escaped here.
TJsonLine& TJsonLine::Raw(const char* key, const std::string& value) {
  if (!fields_.empty()) fields_ += ',';
  fields_ += JsonString(key) + ":" + value;
  return *this;
}

TJsonLine& TJsonLine::Add(const char* key, const std::string& value) { return Raw(key, JsonString(value)); }

TJsonLine& TJsonLine::Add(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }

TJsonLine& TJsonLine::Add(const char* key, double value) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(value)) return AddNull(key);
  char text[40];
  std::snprintf(text, sizeof text, "%.1f", value);
  return Raw(key, text);
}

TJsonLine& TJsonLine::Add(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }

TJsonLine& TJsonLine::AddNull(const char* key) { return Raw(key, "null"); }

TJsonLine& TJsonLine::Add(const char* key, const TJsonLine& object) { return Raw(key, object.Text()); }

}  // namespace fenwo
