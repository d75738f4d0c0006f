// The Intel HEX reader: byte mode 8 and the word modes 16 and 17.
//
// It is the first way format detection tries, so anything that is not Intel HEX makes it
// fail quickly and quietly; the only question it asks is about a checksum error.

#include <cstddef>

#include "fileformatreader/HexText.h"
#include "fileformatreader/fileformatreader.h"

namespace fenwo {

namespace {

constexpr int kRecordBufferSize = 1024;

constexpr int kTypeData = 0x00;
constexpr int kTypeEndOfFile = 0x01;
constexpr int kTypeExtendedSegment = 0x02;
constexpr int kTypeExtendedLinear = 0x04;

// Where the fields stand in the record buffer, which holds the text after LL.
constexpr int kAddressAt = 0;
constexpr int kTypeAt = 4;
constexpr int kDataAt = 6;
// An address record's value and checksum need the buffer up to this length.
constexpr int kAddressRecordLength = 12;

}  // namespace

TRecordRead ReadIntelHexRecords(TArrayOfByte& image, TStream& stream, int mode, const TChecksumPrompt& prompt) {
  image.clear();
  // The address base counts bytes in byte mode and words in the word modes. It is kept
  // wide so that no record can overflow it; indices are bounded where bytes are stored.
  int64_t base = 0;
  int32_t highWater = 0;
  bool endSeen = false;
  bool prompted = false;
  // The first byte address at or above MaxImageSize that a data record names, -1 if none.
  // Such bytes are not stored; a file that reads to its end with them is refused by name.
  int64_t beyondAt = -1;
  const bool wordMode = mode == 16 || mode == 17;
  char buffer[kRecordBufferSize];
  TRecordRead read;
  read.lineStart = stream.Position();
  hextext::TLineCount lines(read);

  const int64_t size = stream.Size();
  while (stream.Position() != size) {
    char mark;
    if (stream.Read(&mark, 1) != 1) return read.Stop(TRecordStop::Short);  // the file shrank under us
    if (static_cast<uint8_t>(mark) <= 0x20) {
      lines.Take(mark, stream);
      continue;
    }
    lines.Mark();
    if (mark != ':') return read.Stop(TRecordStop::NoRecord);

    // Each byte of the record goes into the sum as it is decoded; the checksum, read last,
    // is compared with what the sum asks for.
    hextext::TRecordSum sum;
    char llText[2];
    if (stream.Read(llText, 2) != 2) return read.Stop(TRecordStop::Short);
    const int32_t ll = sum.Take(llText);
    if (ll < 0) return read.Stop(hextext::NotHexOrShort(llText, 2));

    int32_t length;
    if (mode == 8)
      length = 2 * ll + 8;
    else if (wordMode)
      length = 4 * ll + 8;
    else
      return read.Stop(TRecordStop::BadType);
    // Only a word-mode record of 255 words (1028 characters) exceeds the buffer; such a
    // record is refused rather than cut short.
    if (length > kRecordBufferSize) return read.Stop(TRecordStop::BadLength);
    if (stream.Read(buffer, length) != length) return read.Stop(TRecordStop::Short);
    // From here on only buffer[0, length) is looked at: every field that a record's type
    // uses is checked to lie inside the text this record brought.

    const int32_t address = sum.TakeWord(buffer + kAddressAt);
    if (address < 0) return read.Stop(hextext::NotHexOrShort(buffer, length));
    const int32_t type = sum.Take(buffer + kTypeAt);
    if (type < 0) return read.Stop(hextext::NotHexOrShort(buffer, length));

    int checksum;
    if (type == kTypeData && !wordMode) {
      const int64_t first = base + address;
      const bool beyond = ll > 0 && first + ll > MaxImageSize;
      if (beyond && beyondAt < 0) beyondAt = first > MaxImageSize ? first : MaxImageSize;
      if (ll > 0) read.Data(first, first + ll);
      // The record's last index is touched first: the image then holds the whole record.
      uint8_t* out = nullptr;
      if (!beyond && ll > 0) {
        TouchImage(image, static_cast<int32_t>(first + ll - 1), highWater);
        out = image.data() + first;
      }
      for (int k = 0; k < ll; ++k) {
        const int d = sum.Take(buffer + kDataAt + 2 * k);
        if (d < 0) return read.Stop(hextext::NotHexOrShort(buffer, length));
        if (out != nullptr) out[k] = static_cast<uint8_t>(d);
      }
      checksum = hextext::Byte(buffer + kDataAt + 2 * ll);
    } else if (type == kTypeData) {
      const int64_t firstWord = base + address;
      const bool beyond = ll > 0 && 2 * (firstWord + ll) > MaxImageSize;
      if (beyond && beyondAt < 0) beyondAt = 2 * firstWord > MaxImageSize ? 2 * firstWord : MaxImageSize;
      if (ll > 0) read.Data(2 * firstWord, 2 * (firstWord + ll));
      uint8_t* out = nullptr;
      if (!beyond && ll > 0) {
        TouchImage(image, static_cast<int32_t>(2 * (firstWord + ll) - 1), highWater);
        out = image.data() + 2 * firstWord;
      }
      for (int k = 0; k < ll; ++k) {
        const int32_t word = sum.TakeWord(buffer + kDataAt + 4 * k);
        if (word < 0) return read.Stop(hextext::NotHexOrShort(buffer, length));
        if (out == nullptr) continue;
        const auto high = static_cast<uint8_t>(word >> 8);
        const auto low = static_cast<uint8_t>(word & 0xFF);
        // Mode 16 takes the four digits as one word, low byte at the even index; mode 17
        // keeps the bytes in the order of the text.
        out[2 * k] = mode == 16 ? low : high;
        out[2 * k + 1] = mode == 16 ? high : low;
      }
      checksum = hextext::Byte(buffer + kDataAt + 4 * ll);
    } else if (type == kTypeEndOfFile) {
      checksum = hextext::Byte(buffer + kDataAt);
      endSeen = true;
    } else if (type == kTypeExtendedSegment || type == kTypeExtendedLinear) {
      // The value and the checksum stand at fixed places; a record too short to hold
      // them (LL below 2 in byte mode, LL 00 in the word modes) is not Intel HEX.
      if (length < kAddressRecordLength) return read.Stop(TRecordStop::BadLength);
      const int64_t value = sum.TakeWord(buffer + kDataAt);
      if (value < 0) return read.Stop(hextext::NotHexOrShort(buffer, length));
      base = type == kTypeExtendedSegment ? value * 16 : value * 65536;
      checksum = hextext::Byte(buffer + kDataAt + 4);
    } else {
      // Start addresses (03, 05) and any other type: nothing is stored, but the bytes
      // count toward the checksum, so a damaged record is noticed as any other. In the
      // word modes LL counts words, so the record brings 2 x LL bytes.
      const int bytes = (length - 8) / 2;
      for (int k = 0; k < bytes; ++k) {
        if (sum.Take(buffer + kDataAt + 2 * k) < 0) return read.Stop(hextext::NotHexOrShort(buffer, length));
      }
      checksum = hextext::Byte(buffer + kDataAt + 2 * bytes);
    }
    if (checksum < 0) return read.Stop(hextext::NotHexOrShort(buffer, length));

    if (checksum != sum.IntelHexChecksum() && !prompted) {
      // Asked once per read; after OK no later checksum error of this read counts.
      prompted = true;
      const bool ignore = prompt ? prompt(mode) : false;
      if (!ignore) return read.Stop(TRecordStop::Checksum);
    }
    ++read.records;
    if (endSeen) {
      if (beyondAt >= 0) throw EImageTooLarge::DataAt(beyondAt);
      image.resize(static_cast<size_t>(highWater));
      return read.Stop(TRecordStop::End);
    }
  }
  lines.End();
  return read.Stop(TRecordStop::NoEnd);
}

bool ReadIntelHex(TArrayOfByte& image, TStream& stream, int mode, const TChecksumPrompt& prompt) {
  return ReadIntelHexRecords(image, stream, mode, prompt).Ok();
}

}  // namespace fenwo
