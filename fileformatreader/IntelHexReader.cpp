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

bool ReadIntelHex(TArrayOfByte& image, TStream& stream, int mode, const TChecksumPrompt& prompt) {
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

  while (stream.Position() != stream.Size()) {
    char mark;
    if (stream.Read(&mark, 1) != 1) return false;  // the file shrank under us
    if (static_cast<uint8_t>(mark) <= 0x20) continue;
    if (mark != ':') return false;

    // Each byte of the record goes into the sum as it is decoded; the checksum, read last,
    // is compared with what the sum asks for.
    hextext::TRecordSum sum;
    char llText[2];
    if (stream.Read(llText, 2) != 2) return false;
    const int32_t ll = sum.Take(llText);
    if (ll < 0) return false;

    int32_t length;
    if (mode == 8)
      length = 2 * ll + 8;
    else if (wordMode)
      length = 4 * ll + 8;
    else
      return false;
    // Only a word-mode record of 255 words (1028 characters) exceeds the buffer; such a
    // record is refused rather than cut short.
    if (length > kRecordBufferSize) return false;
    if (stream.Read(buffer, length) != length) return false;
    // From here on only buffer[0, length) is looked at: every field that a record's type
    // uses is checked to lie inside the text this record brought.

    const int32_t address = sum.TakeWord(buffer + kAddressAt);
    if (address < 0) return false;
    const int32_t type = sum.Take(buffer + kTypeAt);
    if (type < 0) return false;

    int checksum;
    if (type == kTypeData && !wordMode) {
      const int64_t first = base + address;
      const bool beyond = ll > 0 && first + ll > MaxImageSize;
      if (beyond && beyondAt < 0) beyondAt = first > MaxImageSize ? first : MaxImageSize;
      for (int k = 0; k < ll; ++k) {
        const int d = sum.Take(buffer + kDataAt + 2 * k);
        if (d < 0) return false;
        if (beyond) continue;
        const int32_t i = static_cast<int32_t>(first + k);
        TouchImage(image, i, highWater);
        image[static_cast<size_t>(i)] = static_cast<uint8_t>(d);
      }
      checksum = hextext::Byte(buffer + kDataAt + 2 * ll);
    } else if (type == kTypeData) {
      const int64_t firstWord = base + address;
      const bool beyond = ll > 0 && 2 * (firstWord + ll) > MaxImageSize;
      if (beyond && beyondAt < 0) beyondAt = 2 * firstWord > MaxImageSize ? 2 * firstWord : MaxImageSize;
      for (int k = 0; k < ll; ++k) {
        const int32_t word = sum.TakeWord(buffer + kDataAt + 4 * k);
        if (word < 0) return false;
        const int high = word >> 8;
        const int low = word & 0xFF;
        if (beyond) continue;
        const int32_t j = static_cast<int32_t>(2 * (firstWord + k));
        TouchImage(image, j + 1, highWater);
        // Mode 16 takes the four digits as one word, low byte at the even index; mode 17
        // keeps the bytes in the order of the text.
        image[static_cast<size_t>(j)] = static_cast<uint8_t>(mode == 16 ? low : high);
        image[static_cast<size_t>(j) + 1] = static_cast<uint8_t>(mode == 16 ? high : low);
      }
      checksum = hextext::Byte(buffer + kDataAt + 4 * ll);
    } else if (type == kTypeEndOfFile) {
      checksum = hextext::Byte(buffer + kDataAt);
      endSeen = true;
    } else if (type == kTypeExtendedSegment || type == kTypeExtendedLinear) {
      // The value and the checksum stand at fixed places; a record too short to hold
      // them (LL below 2 in byte mode, LL 00 in the word modes) is not Intel HEX.
      if (length < kAddressRecordLength) return false;
      const int64_t value = sum.TakeWord(buffer + kDataAt);
      if (value < 0) return false;
      base = type == kTypeExtendedSegment ? value * 16 : value * 65536;
      checksum = hextext::Byte(buffer + kDataAt + 4);
    } else {
      // Start addresses (03, 05) and any other type: nothing is stored, but the bytes
      // count toward the checksum, so a damaged record is noticed as any other. In the
      // word modes LL counts words, so the record brings 2 x LL bytes.
      const int bytes = (length - 8) / 2;
      for (int k = 0; k < bytes; ++k) {
        if (sum.Take(buffer + kDataAt + 2 * k) < 0) return false;
      }
      checksum = hextext::Byte(buffer + kDataAt + 2 * bytes);
    }
    if (checksum < 0) return false;

    if (checksum != sum.IntelHexChecksum() && !prompted) {
      // Asked once per read; after OK no later checksum error of this read counts.
      prompted = true;
      const bool ignore = prompt ? prompt(mode) : false;
      if (!ignore) return false;
    }
    if (endSeen) {
      if (beyondAt >= 0) throw EImageTooLarge::DataAt(beyondAt);
      image.resize(static_cast<size_t>(highWater));
      return true;
    }
  }
  return false;
}

}  // namespace fenwo
