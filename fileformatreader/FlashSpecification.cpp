// The flash file specification: a fill pattern, or a file read as an ELF program, as
// Intel HEX, as S-record, or byte for byte, whichever succeeds first.

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "fileformatreader/FileStream.h"
#include "fileformatreader/HexText.h"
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

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr int64_t kByteOrderMarkLength = 3;
// How far into a file text in front of its records is looked for, and how much of the
// line where a read stopped is kept.
constexpr int64_t kLookForRecords = 64 * 1024;
constexpr size_t kKeptLine = 64;

bool IsHexDigit(char c) { return hextext::Digit(c) >= 0; }

// Whether text begins like a record: the mark and three characters that a record of that
// mark has there (a raw binary file may well begin with a colon or an S, but hardly with
// hex digits behind it).
TFileFormat RecordFormatOf(const char* text, size_t length) {
  if (length < 4) return TFileFormat::Raw;
  if (text[0] == ':' && IsHexDigit(text[1]) && IsHexDigit(text[2]) && IsHexDigit(text[3])) return TFileFormat::IntelHex;
  if (text[0] == 'S' && text[1] >= '0' && text[1] <= '9' && IsHexDigit(text[2]) && IsHexDigit(text[3]))
    return TFileFormat::SRecord;
  return TFileFormat::Raw;
}

// The record format the stream's text begins like, after blanks, within its first few
// KiB. Reads no further than that.
TFileFormat BeginsLike(TStream& stream) {
  constexpr int kLookAhead = 4096;
  for (int k = 0; k < kLookAhead; ++k) {
    char c[4];
    if (stream.Read(c, 1) != 1) return TFileFormat::Raw;
    if (IsBlank(c[0])) continue;
    const int32_t more = stream.Read(c + 1, 3);
    return RecordFormatOf(c, static_cast<size_t>(1 + (more > 0 ? more : 0)));
  }
  return TFileFormat::Raw;
}

// A line that is a whole record, and nothing else: the mark, hex digits to the line's
// end, blanks around; as long as the shortest record of its format.
TFileFormat WholeRecordLine(std::string_view line) {
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && IsBlank(line[begin])) ++begin;
  while (end > begin && IsBlank(line[end - 1])) --end;
  line = line.substr(begin, end - begin);
  const TFileFormat format = RecordFormatOf(line.data(), line.size());
  if (format == TFileFormat::Raw || line.size() < (format == TFileFormat::IntelHex ? 11u : 10u))
    return TFileFormat::Raw;
  for (size_t k = 1; k < line.size(); ++k) {
    if (!IsHexDigit(line[k])) return TFileFormat::Raw;
  }
  return format;
}

// Where records begin behind other text at the front of a file (a comment line, a
// heading some tool wrote): the line (from 1) of the first line that is a whole record,
// while every line before it is text; 0 when there is no such line. bytes is the file's
// text from its start.
int64_t RecordsBehindText(std::string_view bytes, TFileFormat& format) {
  if (bytes.size() > static_cast<size_t>(kLookForRecords)) bytes = bytes.substr(0, kLookForRecords);
  int64_t line = 1;
  size_t begin = 0;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    const bool end = i == bytes.size();
    const char c = end ? '\n' : bytes[i];
    if (c == '\n' || c == '\r') {
      format = WholeRecordLine(bytes.substr(begin, i - begin));
      if (format != TFileFormat::Raw) return line;
      if (end) return 0;
      if (!(c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) ++line;
      begin = i + 1;
      continue;
    }
    // Text: printable characters, tabs and the bytes of UTF-8; anything else is binary.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\f' && c != '\v') || u == 0x7F) return 0;
  }
  return 0;
}

// The line that begins at offset in bytes, up to its line break, at most kKeptLine bytes.
std::string LineAt(std::string_view bytes, int64_t offset) {
  if (offset < 0 || static_cast<size_t>(offset) >= bytes.size()) return {};
  std::string_view line = bytes.substr(static_cast<size_t>(offset), kKeptLine + 1);
  const size_t end = line.find_first_of("\r\n");
  return std::string(line.substr(0, end));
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

const char* FileFormatName(TFileFormat format) {
  switch (format) {
    case TFileFormat::Fill: return "a fill";
    case TFileFormat::Elf: return "ELF";
    case TFileFormat::IntelHex: return "Intel HEX";
    case TFileFormat::SRecord: return "S-record";
    case TFileFormat::Raw: return "raw binary";
  }
  return "";
}

bool IsFillForm(const std::string& specification) { return specification.find(kFillDirective) != std::string::npos; }

TImageRead ReadImage(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt, const TLoadNote& note) {
  TImageRead read;
  const int64_t start = stream.Position();
  const int64_t length = stream.Size() - start;
  stream.SetPosition(start);
  if (ReadElf(image, stream, note, &read.builtFor)) {
    read.read = true;
    read.format = TFileFormat::Elf;
    return read;
  }
  // A byte-order mark, as some editors put in front of any text they save, stands before
  // the records; the records are read behind it.
  char head[kByteOrderMarkLength] = {};
  stream.SetPosition(start);
  read.byteOrderMark = length >= kByteOrderMarkLength &&
                       stream.Read(head, kByteOrderMarkLength) == kByteOrderMarkLength &&
                       std::memcmp(head, kByteOrderMark, kByteOrderMarkLength) == 0;
  const int64_t text = start + (read.byteOrderMark ? kByteOrderMarkLength : 0);
  // A stream longer than any image can only give one as record text; anything else is
  // refused by its size before its bytes are read (a huge file of blanks would otherwise
  // be scanned to its end by both record readers).
  stream.SetPosition(text);
  const TFileFormat looksLike = BeginsLike(stream);
  if (length > MaxImageSize && looksLike == TFileFormat::Raw) throw RawTooLarge(length);
  stream.SetPosition(text);
  const TRecordRead intelHex = ReadIntelHexRecords(image, stream, 8, prompt);
  if (intelHex.Ok()) {
    read.read = true;
    read.format = TFileFormat::IntelHex;
    read.records = intelHex;
    return read;
  }
  stream.SetPosition(text);
  const TRecordRead sRecord = ReadMotorolaSRecords(image, stream);
  if (sRecord.Ok()) {
    read.read = true;
    read.format = TFileFormat::SRecord;
    read.records = sRecord;
    return read;
  }

  stream.SetPosition(start);
  if (length > MaxImageSize) throw RawTooLarge(length);
  image.resize(static_cast<size_t>(length));
  const auto n = static_cast<int32_t>(length);
  if (n != 0 && stream.Read(image.data(), n) != n) {
    image.clear();
    return read;
  }
  read.read = true;
  read.format = TFileFormat::Raw;

  // Record text that did not read as records: where its reader stopped, and that line.
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  TBrokenRecords broken;
  broken.format = looksLike;
  if (looksLike == TFileFormat::Raw) {
    broken.recordsFrom = RecordsBehindText(bytes.substr(static_cast<size_t>(text - start)), broken.format);
    if (broken.recordsFrom == 0) return read;
  }
  broken.read = broken.format == TFileFormat::IntelHex ? intelHex : sRecord;
  // A checksum error the prompt was answered for is the prompt's to tell, not the shape's.
  if (broken.format == TFileFormat::IntelHex && broken.read.stop == TRecordStop::Checksum && broken.recordsFrom == 0)
    return read;
  broken.text = LineAt(bytes, broken.read.lineStart - start);
  read.broken = std::move(broken);
  return read;
}

bool ReadImageStream(TArrayOfByte& image, TStream& stream, const TChecksumPrompt& prompt, const TLoadNote& note) {
  return ReadImage(image, stream, prompt, note).read;
}

TFlashFile ReadFlashFile(const std::string& specification, const TChecksumPrompt& prompt, const TLoadNote& note) {
  TFlashFile flash;
  if (const size_t fillAt = specification.find(kFillDirective); fillAt != std::string::npos) {
    flash.format = TFileFormat::Fill;
    flash.image = FillImage(specification, fillAt);
    return flash;
  }
  flash.name = ResolveFileName(specification);
  TFileStream file;
  if (!file.OpenRead(flash.name)) {
    flash.openError = errno != 0 ? errno : ENOENT;
    return flash;
  }
  flash.opened = true;
  flash.size = file.Size();
  // What the readers say about the file reaches the user with the file's name in front.
  const auto named = [&](const char* what) { return "\"" + flash.name + "\": " + what; };
  TLoadNote namedNote;
  if (note) namedNote = [&](const std::string& text) { note(named(text.c_str())); };
  TArrayOfByte image;
  TImageRead read;
  try {
    read = ReadImage(image, file, prompt, namedNote);
  } catch (const EImageTooLarge& e) {
    throw EImageTooLarge(named(e.what()));
  } catch (const EFileFormatError& e) {
    throw EFileFormatError(named(e.what()));
  }
  file.Close();
  flash.format = read.format;
  flash.builtFor = std::move(read.builtFor);
  flash.records = read.records;
  flash.broken = std::move(read.broken);
  flash.byteOrderMark = read.byteOrderMark;
  flash.image.assign(reinterpret_cast<const char*>(image.data()), image.size());
  return flash;
}

std::string LoadImage(const std::string& specification, const TChecksumPrompt& prompt, const TLoadNote& note) {
  return ReadFlashFile(specification, prompt, note).image;
}

}  // namespace fenwo
