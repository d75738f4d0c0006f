// The flash file specification: a fill pattern, or a file read as Intel HEX, as
// S-record, or byte for byte, whichever succeeds first.

#include <string>
#include <string_view>

#include "fileformatreader/FileStream.h"
#include "fileformatreader/fileformatreader.h"
#include "platform/IntegerParser.h"

namespace fenwo {

namespace {

constexpr std::string_view kFillDirective = "$FILLBYTE";
constexpr std::string_view kAbsoluteDirective = "$ABSOLUTE";
constexpr size_t kMaxNameLength = 1000;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

void Trim(std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

bool IsTokenChar(char c) {
  return c == '$' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Takes the longest run of number characters from the front of text.
std::string TakeToken(std::string& text) {
  size_t n = 0;
  while (n < text.size() && IsTokenChar(text[n])) ++n;
  std::string token = text.substr(0, n);
  text.erase(0, n);
  return token;
}

std::string FillImage(const std::string& specification, size_t directiveAt) {
  // Everything up to the directive, the directive itself and the one character after
  // it go, whatever that character is.
  const size_t drop = directiveAt + kFillDirective.size() + 1;
  std::string rest = drop < specification.size() ? specification.substr(drop) : std::string();
  Trim(rest);
  const std::string countToken = TakeToken(rest);
  Trim(rest);
  const int32_t count = StrToInt(countToken);
  const std::string valueToken = TakeToken(rest);
  Trim(rest);
  const int32_t value = StrToInt(valueToken);
  if (count <= 0) return std::string();
  if (count > MaxImageSize)
    throw EImageTooLarge("a fill of " + std::to_string(count) + " bytes is larger than the largest image (" +
                         std::to_string(MaxImageSize) + " bytes)");
  return std::string(static_cast<size_t>(count), static_cast<char>(value & 0xFF));
}

}  // namespace

std::string ResolveFileName(const std::string& text) {
  const size_t at = text.find(kAbsoluteDirective);
  if (at == std::string::npos) return text;
  const size_t start = at + kAbsoluteDirective.size() + 1;
  if (start >= text.size()) return std::string();
  return text.substr(start, kMaxNameLength);
}

bool ReadImageStream(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt) {
  const int64_t start = stream.Position();
  stream.SetPosition(start);
  if (ReadIntelHex(image, stream, 8, prompt)) return true;
  stream.SetPosition(start);
  if (ReadMotorolaS(image, stream)) return true;

  stream.SetPosition(start);
  const int64_t length = stream.Size() - stream.Position();
  // A file longer than any image is refused as a whole rather than loaded into memory.
  if (length >= 0 && length <= MaxImageSize) {
    image.resize(static_cast<size_t>(length));
    const int32_t n = static_cast<int32_t>(length);
    if (n == 0 || stream.Read(image.data(), n) == n) return true;
  }
  image.clear();
  return false;
}

std::string LoadImage(const std::string& specification, const TChecksumPrompt& prompt) {
  const size_t fillAt = specification.find(kFillDirective);
  if (fillAt != std::string::npos) return FillImage(specification, fillAt);

  TFileStream file;
  if (!file.OpenRead(ResolveFileName(specification))) return std::string();
  TArrayOfByte image;
  ReadImageStream(image, file, prompt);
  file.Close();
  return std::string(image.begin(), image.end());
}

}  // namespace fenwo
