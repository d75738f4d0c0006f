// The flash file specification: a fill pattern, or a file read as an ELF program, as
// Intel HEX, as S-record, or byte for byte, whichever succeeds first.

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

// Whether the stream's first byte after blanks, within its first few KiB, is a record
// mark. Reads no further than that.
bool BeginsLikeRecordText(TStream& stream) {
  constexpr int kLookAhead = 4096;
  for (int k = 0; k < kLookAhead; ++k) {
    char c;
    if (stream.Read(&c, 1) != 1) return false;
    if (IsBlank(c)) continue;
    return c == ':' || c == 'S';
  }
  return false;
}

EImageTooLarge RawTooLarge(int64_t length) {
  return EImageTooLarge(std::to_string(length) + " bytes of raw binary are more than the largest image (" +
                        std::to_string(MaxImageSize) + " bytes); such a file is not read");
}

}  // namespace

std::string ResolveFileName(const std::string& text) {
  const size_t at = text.find(kAbsoluteDirective);
  if (at == std::string::npos) return text;
  const size_t start = at + kAbsoluteDirective.size() + 1;
  if (start >= text.size()) return std::string();
  return text.substr(start, kMaxNameLength);
}

bool ReadImageStream(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt, const TLoadNote& note) {
  const int64_t start = stream.Position();
  const int64_t length = stream.Size() - start;
  stream.SetPosition(start);
  if (ReadElf(image, stream, note)) return true;
  // A stream longer than any image can only give one as record text; anything else is
  // refused by its size before its bytes are read (a huge file of blanks would otherwise
  // be scanned to its end by both record readers).
  stream.SetPosition(start);
  if (length > MaxImageSize && !BeginsLikeRecordText(stream)) throw RawTooLarge(length);
  stream.SetPosition(start);
  if (ReadIntelHex(image, stream, 8, prompt)) return true;
  stream.SetPosition(start);
  if (ReadMotorolaS(image, stream)) return true;

  stream.SetPosition(start);
  if (length > MaxImageSize) throw RawTooLarge(length);
  if (length >= 0) {
    image.resize(static_cast<size_t>(length));
    const int32_t n = static_cast<int32_t>(length);
    if (n == 0 || stream.Read(image.data(), n) == n) return true;
  }
  image.clear();
  return false;
}

std::string LoadImage(const std::string& specification, const TChecksumPrompt& prompt, const TLoadNote& note) {
  const size_t fillAt = specification.find(kFillDirective);
  if (fillAt != std::string::npos) return FillImage(specification, fillAt);

  const std::string name = ResolveFileName(specification);
  TFileStream file;
  if (!file.OpenRead(name)) return std::string();
  // What the readers say about the file reaches the user with the file's name in front.
  const auto named = [&](const char* what) { return "\"" + name + "\": " + what; };
  TLoadNote namedNote;
  if (note) namedNote = [&](const std::string& text) { note(named(text.c_str())); };
  TArrayOfByte image;
  try {
    ReadImageStream(image, file, prompt, namedNote);
  } catch (const EImageTooLarge& e) {
    throw EImageTooLarge(named(e.what()));
  } catch (const EFileFormatError& e) {
    throw EFileFormatError(named(e.what()));
  }
  file.Close();
  return std::string(image.begin(), image.end());
}

}  // namespace fenwo
