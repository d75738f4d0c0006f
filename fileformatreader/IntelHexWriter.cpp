// The Intel HEX writer and the saving of images to files.

#include <cerrno>
#include <string>
#include <string_view>

#include "fileformatreader/HexText.h"
#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "platform/FileSave.h"

namespace fenwo {

namespace {

constexpr int kRecordBytes = 32;
// One data record: ':' LL AAAA TT, 32 bytes of two digits, CC, CR LF.
constexpr int kRecordBufferSize = 9 + 2 * kRecordBytes + 4;
constexpr char kEndOfFileRecord[] = ":00000001FF\r\n";

// Ends a record whose fields fill record[0, length), every byte of them put through sum:
// the checksum, then CR LF. Returns the length of the whole record.
int32_t EndRecord(char* record, int32_t length, const hextext::TRecordSum& sum) {
  PutHex(record + length, sum.IntelHexChecksum(), 2);
  record[length + 2] = '\r';
  record[length + 3] = '\n';
  return length + 4;
}

// Writes an address record (type 02 or 04) carrying one 16-bit value. In the word modes
// LL counts words, so the record says LL = 01, which is how the reader takes it there.
bool WriteAddressRecord(TStream& stream, int ll, int type, uint32_t value) {
  char record[17];
  hextext::TRecordSum sum;
  record[0] = ':';
  sum.Put(record + 1, ll);
  sum.PutWord(record + 3, 0);
  sum.Put(record + 7, type);
  sum.PutWord(record + 9, value);
  const int32_t length = EndRecord(record, 13, sum);
  return stream.Write(record, length) == length;
}

// Saves bytes as the file name: 0, -1 when the file system refused the data (errno holds
// why), or EFCreateError when the file could not be created at all.
int SaveBytes(const std::string& name, std::string_view bytes) {
  const TSaveResult result = SaveFile(name, bytes);
  switch (result.stage) {
    case TSaveStage::Done: return 0;
    case TSaveStage::Refused: throw EFCreateError("Cannot create file \"" + name + "\". " + result.reason);
    case TSaveStage::Write: break;
  }
  errno = result.error;
  return -1;
}

}  // namespace

size_t IntelHexTextLength(size_t n) {
  // A record per 32 bytes (the last one partly filled), an address record per 64 KiB, the
  // end-of-file record.
  const size_t records = n / kRecordBytes + 1;
  return 2 * n + records * (kRecordBufferSize - 2 * kRecordBytes) + (n / 0x10000 + 1) * 17 + sizeof kEndOfFileRecord;
}

int WriteIntelHex(TStream& stream, int mode, std::span<const uint8_t> image) {
  const bool wordMode = mode == 16 || mode == 17;
  const int64_t unit = wordMode ? 2 : 1;  // bytes per address step
  const int64_t n = static_cast<int64_t>(image.size());
  // In the word modes an image of odd length ends in half a word; its partner is written
  // as erased flash (0xFF) so that no byte of the image is lost.
  const int64_t passes = wordMode ? n + (n & 1) : n;
  // Linear address records reach 4 G addresses; nothing this system holds comes near.
  if (passes / unit > 0xFFFFFFFFll) return -1;
  const int64_t segmentSpan = 0x10000 * unit;

  int64_t base = 0;  // byte index where the current segment starts
  char record[kRecordBufferSize];
  // One record a pass: up to 32 bytes, never across the end of a segment.
  for (int64_t i = 0; i < passes;) {
    if (i - base >= segmentSpan) {
      const int64_t address = i / unit;
      const int addressLl = wordMode ? 1 : 2;
      bool written;
      if (address / 16 <= 0xFFFF) {
        const int64_t segment = address / 16;
        base = segment * 16 * unit;
        written = WriteAddressRecord(stream, addressLl, 0x02, static_cast<uint32_t>(segment));
      } else {
        // Beyond the 1 M addresses that segments reach: extended linear addresses.
        const int64_t upper = address >> 16;
        base = (upper << 16) * unit;
        written = WriteAddressRecord(stream, addressLl, 0x04, static_cast<uint32_t>(upper));
      }
      if (!written) return -1;
    }
    int64_t count = passes - i;
    if (count > kRecordBytes) count = kRecordBytes;
    if (count > segmentSpan - (i - base)) count = segmentSpan - (i - base);

    hextext::TRecordSum sum;
    record[0] = ':';
    sum.Put(record + 1, static_cast<int>(count / unit));
    sum.PutWord(record + 3, static_cast<uint32_t>((i - base) / unit));
    sum.Put(record + 7, 0x00);  // data
    char* out = record + 9;
    if (mode == 16 || i + count > n) {
      // Mode 16 writes each word's high byte first; an odd last byte's partner is erased.
      for (int64_t k = 0; k < count; ++k) {
        const int64_t at = mode == 16 ? (i + k) ^ 1 : i + k;
        sum.Put(out + 2 * k, at < n ? image[static_cast<size_t>(at)] : ErasedByte);
      }
    } else {
      const uint8_t* bytes = image.data() + i;
      for (int64_t k = 0; k < count; ++k) sum.Put(out + 2 * k, bytes[k]);
    }
    const int32_t length = EndRecord(record, static_cast<int32_t>(9 + 2 * count), sum);
    if (stream.Write(record, length) != length) return -1;
    i += count;
  }
  const int32_t eofLength = static_cast<int32_t>(sizeof kEndOfFileRecord - 1);
  return stream.Write(kEndOfFileRecord, eofLength) == eofLength ? 0 : -1;
}

int SaveImage(const std::string& fileName, const std::string& image) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(image.data()), image.size());
  TMemoryStream text;
  text.Reserve(IntelHexTextLength(bytes.size()));
  if (WriteIntelHex(text, 8, bytes) != 0) {
    errno = EFBIG;  // beyond what address records reach
    return -1;
  }
  return SaveBytes(ResolveFileName(fileName), text.Data());
}

int SaveRawImage(const std::string& fileName, const std::string& image) { return SaveBytes(fileName, image); }

}  // namespace fenwo
