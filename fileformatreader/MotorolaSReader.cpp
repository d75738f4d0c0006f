// The Motorola S-record reader. It never asks anything: a checksum error simply makes
// the read fail, and format detection then takes the file as raw binary.

#include <cstddef>

#include "fileformatreader/HexText.h"
#include "fileformatreader/fileformatreader.h"

namespace fenwo {

namespace {

// Holds the type digit, NN and the text after NN: at most 3 + 510 characters.
constexpr int kRecordBufferSize = 1024;
constexpr int kBodyAt = 3;

}  // namespace

bool ReadMotorolaS(TArrayOfByte& image, TStream& stream) {
  image.clear();
  int32_t highWater = 0;
  bool endSeen = false;
  char buffer[kRecordBufferSize];

  while (stream.Position() != stream.Size()) {
    char mark;
    if (stream.Read(&mark, 1) != 1) return false;  // the file shrank under us
    if (static_cast<uint8_t>(mark) <= 0x20) continue;
    if (mark != 'S') return false;

    if (stream.Read(buffer, 3) != 3) return false;
    // Each byte after the type goes into the sum as it is decoded, NN first; the checksum,
    // read last, is compared with what the sum asks for.
    hextext::TRecordSum sum;
    const int32_t nn = sum.Take(buffer + 1);
    if (nn < 0) return false;
    const int32_t type = HexValue(buffer, 1);
    if (type < 0) return false;
    // NN counts the checksum too; a record that claims no bytes at all has no room for
    // one and is not an S-record, whatever its type.
    if (nn == 0) return false;
    if (stream.Read(buffer + kBodyAt, 2 * nn) != 2 * nn) return false;
    const char* body = buffer + kBodyAt;  // NN - 1 bytes, then CC

    switch (type) {
      case 0:
      case 7:
      case 8:
      case 9:
        for (int k = 0; k < nn - 1; ++k) {
          if (sum.Take(body + 2 * k) < 0) return false;
        }
        if (type != 0) endSeen = true;
        break;
      case 1:
      case 2:
      case 3: {
        const int addressBytes = type + 1;
        if (nn < addressBytes + 1) return false;
        // The address is read byte by byte, unsigned: FFFFFFFF is an address, not a
        // bad digit; the bound on indices refuses it when data would go there.
        int64_t address = 0;
        for (int k = 0; k < addressBytes; ++k) {
          const int a = sum.Take(body + 2 * k);
          if (a < 0) return false;
          address = address * 256 + a;
        }
        const int dataBytes = nn - addressBytes - 1;
        if (dataBytes > 0 && address + dataBytes > MaxImageSize) return false;
        const char* data = body + 2 * addressBytes;
        for (int k = 0; k < dataBytes; ++k) {
          const int d = sum.Take(data + 2 * k);
          if (d < 0) return false;
          const int32_t i = static_cast<int32_t>(address + k);
          TouchImage(image, i, highWater);
          image[static_cast<size_t>(i)] = static_cast<uint8_t>(d);
        }
        break;
      }
      default:
        return false;  // record counts (5, 6) and the types no file uses
    }
    const int checksum = hextext::Byte(body + 2 * (nn - 1));
    if (checksum < 0 || checksum != sum.SRecordChecksum()) return false;
    if (endSeen) {
      image.resize(static_cast<size_t>(highWater));
      return true;
    }
  }
  return false;
}

}  // namespace fenwo
