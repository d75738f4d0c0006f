#pragma once
// Hex text: HexNumber, the one writer of a "0x" number in the tool's texts; and, inside
// the image-file routines only, hex digits decoded through a table, so that the readers'
// inner loops stay cheap, and the sum behind every record's checksum.

#include <array>
#include <cstdint>
#include <string>

#include "fileformatreader/fileformatreader.h"

namespace fenwo {

// The letters of a hex number: the run report writes lower case ("0x00fe"), the other
// texts (a prepared image's notes, the window's run report, a damaged ELF file) upper
// case.
enum class THexCase { Lower, Upper };

// value as "0x" and at least digits hex digits, zeros in front: "0x0040".
std::string HexNumber(uint64_t value, int digits, THexCase letters);

}  // namespace fenwo

namespace fenwo::hextext {

inline constexpr std::array<int8_t, 256> kDigitValue = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  return t;
}();

inline int Digit(char c) { return kDigitValue[static_cast<uint8_t>(c)]; }

// Two characters as one byte value, or -1 when either is not a hex digit.
inline int Byte(const char* text) {
  const int hi = Digit(text[0]);
  if (hi < 0) return -1;
  const int lo = Digit(text[1]);
  if (lo < 0) return -1;
  return hi * 16 + lo;
}

inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Every byte's two upper-case digits, for the writer's inner loop.
inline constexpr std::array<std::array<char, 2>, 256> kBytePairs = [] {
  std::array<std::array<char, 2>, 256> t{};
  for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = {kUpperDigits[b >> 4], kUpperDigits[b & 0xF]};
  return t;
}();

// The sum of a record's bytes, modulo 256: every byte the reader decodes or the writer
// puts goes through it, all but the checksum itself. The formats differ only in the last
// step: an Intel HEX checksum is the two's complement of the sum, an S-record checksum
// its one's complement.
class TRecordSum {
 public:
  void Add(int byte) { sum_ = static_cast<uint8_t>(sum_ + byte); }

  // Two characters as one byte, added; -1, and nothing added, when either is not a hex
  // digit.
  int Take(const char* text) {
    const int byte = Byte(text);
    if (byte >= 0) Add(byte);
    return byte;
  }
  // Four characters as a 16-bit value, both bytes added; -1, and nothing added, when one
  // is not a hex digit.
  int32_t TakeWord(const char* text) {
    const int high = Byte(text);
    const int low = Byte(text + 2);
    if (high < 0 || low < 0) return -1;
    Add(high);
    Add(low);
    return high * 256 + low;
  }

  // Writes byte (0 to 255) as two upper-case digits at text, and adds it.
  void Put(char* text, int byte) {
    const std::array<char, 2>& pair = kBytePairs[static_cast<uint8_t>(byte)];
    text[0] = pair[0];
    text[1] = pair[1];
    Add(byte);
  }
  // Writes a 16-bit value as four upper-case digits at text, and adds both bytes.
  void PutWord(char* text, uint32_t value) {
    Put(text, static_cast<int>((value >> 8) & 0xFF));
    Put(text + 2, static_cast<int>(value & 0xFF));
  }

  // The checksum that makes all bytes of an Intel HEX record sum to zero.
  int IntelHexChecksum() const { return (0x100 - sum_) & 0xFF; }
  // The checksum of an S-record: the complement of the sum's low byte.
  int SRecordChecksum() const { return ~sum_ & 0xFF; }

 private:
  uint8_t sum_ = 0;
};

// Why a record whose fields are text[0, n) does not read: a line break among them cuts
// it short, anything else is a character that is not a hex digit.
inline TRecordStop NotHexOrShort(const char* text, int n) {
  for (int k = 0; k < n; ++k) {
    if (text[k] == '\n' || text[k] == '\r') return TRecordStop::Short;
  }
  return TRecordStop::NotHex;
}

// The lines of record text as a reader passes them: the blanks between records go
// through Take, the first character of each record (or what stands in its place) through
// Mark. A record's own text never holds a line break, or it does not read.
class TLineCount {
 public:
  explicit TLineCount(TRecordRead& read) : read_(read) {}

  // A blank between records; positionAfter is the stream's position behind it.
  void Take(char c, TStream& stream) {
    if (c == '\n') {
      if (!afterCr_) ++read_.line;
      read_.lineStart = stream.Position();
      afterCr_ = false;
      atLineStart_ = true;
    } else if (c == '\r') {
      ++read_.line;
      read_.lineStart = stream.Position();
      afterCr_ = true;
      atLineStart_ = true;
    } else {
      afterCr_ = false;
    }
  }
  void Mark() {
    afterCr_ = false;
    atLineStart_ = false;
  }
  // The text ended: the line count is the number of lines it has.
  void End() {
    if (atLineStart_) --read_.line;
  }

 private:
  TRecordRead& read_;
  bool afterCr_ = false;
  bool atLineStart_ = true;
};

}  // namespace fenwo::hextext
