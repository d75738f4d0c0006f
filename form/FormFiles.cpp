/*
 * Turns UTF-8 names into file system paths and back, asks what stands under a name, completes a
 * save name and checks text byte by byte. The questions about names go through FormPath, and
 * IsFieldText puts a control-character test before IsUtf8.
 */
#include "form/FormFiles.h"

#include <system_error>

#include "form/FormTexts.h"
#include "platform/PathParts.h"

namespace fenwo {

std::filesystem::path FormPath(const std::string& utf8) {
  // The char8_t string makes path read UTF-8; plain chars would be taken in the system's own
  // narrow encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string FormPathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool IsFile(const std::string& name) {
  std::error_code error;
  // With an error_code a failed query gives false instead of throwing.
  return !name.empty() && std::filesystem::is_regular_file(FormPath(name), error);
}

bool FileExists(const std::string& name) {
  std::error_code error;
  return !name.empty() && std::filesystem::exists(FormPath(name), error);
}

std::string WithSaveSuffix(const std::string& name) {
  const std::string base = BaseName(name);
  if (base.find('.') != std::string::npos && base.back() != '.') return name;
  // "out" and "out." both become "out.hex".
  return name + (base.empty() || base.back() != '.' ? "." : "") + kSaveSuffix;
}

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t code = 0, least = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2, code = byte & 0x1F, least = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3, code = byte & 0x0F, least = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4, code = byte & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The least value refuses overlong forms: C0 80 decodes to 0, below 0x80. E2 82 AC passes as
    // 0x20AC.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool IsFieldText(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A tab is refused too.
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return IsUtf8(text);
}

}  // namespace fenwo
