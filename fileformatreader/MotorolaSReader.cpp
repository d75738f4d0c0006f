// The Motorola S-record reader. It never asks anything: a checksum error or a wrong
// record count simply makes the read fail, and format detection then takes the file as
// raw binary. A file ends with an end record (7, 8, 9), or at the end of the text right
// after a record count (5, 6).

#include <cstddef>

#include "fileformatreader/HexText.h"
#include "fileformatreader/fileformatreader.h"

namespace fenwo {

namespace {

// Holds the type digit, NN and the text after NN: at most 3 + 510 characters.
constexpr int kRecordBufferSize = 1024;
constexpr int kBodyAt = 3;

}  // namespace

TRecordRead ReadMotorolaSRecords(TArrayOfByte& image, TStream& stream) {
  image.clear();
  int32_t highWater = 0;
  bool endSeen = false;
  // Data records so far, for the record counts (5, 6) to be checked against, and whether
  // the last record was such a count (which then ends a file that has no end record).
  int64_t dataRecords = 0;
  bool countLast = false;
  // The first byte address at or above MaxImageSize that a data record names, -1 if none.
  // Such bytes are not stored; a file that reads to its end with them is refused by name.
  int64_t beyondAt = -1;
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
    if (mark != 'S') return read.Stop(TRecordStop::NoRecord);

    if (stream.Read(buffer, 3) != 3) return read.Stop(TRecordStop::Short);
    // Each byte after the type goes into the sum as it is decoded, NN first; the checksum,
    // read last, is compared with what the sum asks for.
    hextext::TRecordSum sum;
    const int32_t nn = sum.Take(buffer + 1);
    if (nn < 0) return read.Stop(hextext::NotHexOrShort(buffer, 3));
    const int32_t type = HexValue(buffer, 1);
    if (type < 0) return read.Stop(hextext::NotHexOrShort(buffer, 3));
    // NN counts the checksum too; a record that claims no bytes at all has no room for
    // one and is not an S-record, whatever its type.
    if (nn == 0) return read.Stop(TRecordStop::BadLength);
    if (stream.Read(buffer + kBodyAt, 2 * nn) != 2 * nn) return read.Stop(TRecordStop::Short);
    const char* body = buffer + kBodyAt;  // NN - 1 bytes, then CC

    countLast = type == 5 || type == 6;
    switch (type) {
      case 0:
      case 7:
      case 8:
      case 9:
        for (int k = 0; k < nn - 1; ++k) {
          if (sum.Take(body + 2 * k) < 0) return read.Stop(hextext::NotHexOrShort(body, 2 * nn));
        }
        if (type != 0) endSeen = true;
        break;
      case 1:
      case 2:
      case 3: {
        const int addressBytes = type + 1;
        if (nn < addressBytes + 1) return read.Stop(TRecordStop::BadLength);
        // The address is read byte by byte, unsigned: FFFFFFFF is an address, not a
        // bad digit; the bound on indices refuses it when data would go there.
        int64_t address = 0;
        for (int k = 0; k < addressBytes; ++k) {
          const int a = sum.Take(body + 2 * k);
          if (a < 0) return read.Stop(hextext::NotHexOrShort(body, 2 * nn));
          address = address * 256 + a;
        }
        const int dataBytes = nn - addressBytes - 1;
        const bool beyond = dataBytes > 0 && address + dataBytes > MaxImageSize;
        if (beyond && beyondAt < 0) beyondAt = address > MaxImageSize ? address : MaxImageSize;
        if (dataBytes > 0) read.Data(address, address + dataBytes);
        // The record's last index is touched first: the image then holds the whole record.
        uint8_t* out = nullptr;
        if (!beyond && dataBytes > 0) {
          TouchImage(image, static_cast<int32_t>(address + dataBytes - 1), highWater);
          out = image.data() + address;
        }
        const char* data = body + 2 * addressBytes;
        for (int k = 0; k < dataBytes; ++k) {
          const int d = sum.Take(data + 2 * k);
          if (d < 0) return read.Stop(hextext::NotHexOrShort(body, 2 * nn));
          if (out != nullptr) out[k] = static_cast<uint8_t>(d);
        }
        ++dataRecords;
        break;
      }
      case 5:
      case 6: {
        // The number of data records so far, in 16 (S5) or 24 (S6) bits and nothing
        // else. A file whose count differs has lost or gained records on its way.
        const int countBytes = type - 3;
        if (nn != countBytes + 1) return read.Stop(TRecordStop::BadLength);
        int64_t count = 0;
        for (int k = 0; k < countBytes; ++k) {
          const int c = sum.Take(body + 2 * k);
          if (c < 0) return read.Stop(hextext::NotHexOrShort(body, 2 * nn));
          count = count * 256 + c;
        }
        if (count != dataRecords) return read.Stop(TRecordStop::Count);
        break;
      }
      default: return read.Stop(TRecordStop::BadType);  // the types no file uses
    }
    const int checksum = hextext::Byte(body + 2 * (nn - 1));
    if (checksum < 0) return read.Stop(hextext::NotHexOrShort(body, 2 * nn));
    if (checksum != sum.SRecordChecksum()) return read.Stop(TRecordStop::Checksum);
    ++read.records;
    if (endSeen) break;
  }
  // srec_cat ends a file without a start address with its count record: a right count
  // as the last record shows the file whole, as an end record does.
  if (!endSeen && !countLast) {
    lines.End();
    return read.Stop(TRecordStop::NoEnd);
  }
  if (beyondAt >= 0) throw EImageTooLarge::DataAt(beyondAt);
  image.resize(static_cast<size_t>(highWater));
  return read.Stop(TRecordStop::End);
}

bool ReadMotorolaS(TArrayOfByte& image, TStream& stream) { return ReadMotorolaSRecords(image, stream).Ok(); }

}  // namespace fenwo
