// The ELF reader: the flash contents of an avr-gcc program, and the chip it was built for.
//
// avr-gcc links a program into loadable segments whose physical addresses are where their
// bytes are kept: code and constants in flash from 0, the initial values of RAM right
// behind them, and the sections for the data space (EEPROM, fuses, lock bits, signature)
// at the AVR's data-space addresses from 0x800000 up. Only the file bytes of a segment are
// contents; the rest of its memory size (.bss) is cleared by the program at its start.
//
// An AVR program is a 32-bit ELF file, and the reader needs only its file header, its
// program headers and, for the chip, one note section: it reads them from the bytes
// itself, on every system alike. Every offset and count a header gives is checked
// against the file before it is used.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fileformatreader/HexText.h"
#include "fileformatreader/fileformatreader.h"

namespace fenwo {

namespace {

constexpr char kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr int kMachineAvr = 83;  // EM_AVR

// The file header's fields of a 32-bit ELF file, by offset.
constexpr size_t kIdentClass = 4;
constexpr size_t kIdentData = 5;
constexpr size_t kType = 16;
constexpr size_t kMachine = 18;
constexpr size_t kPhOff = 28;
constexpr size_t kShOff = 32;
constexpr size_t kPhEntSize = 42;
constexpr size_t kPhNum = 44;
constexpr size_t kShEntSize = 46;
constexpr size_t kShNum = 48;
constexpr size_t kShStrNdx = 50;
constexpr size_t kHeaderSize = 52;
// The file header of the larger class, which is read before the rest of the file.
constexpr size_t kHeadSize = 64;

constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kDataLittle = 1;
constexpr uint8_t kDataBig = 2;
constexpr uint16_t kTypeExec = 2;

constexpr size_t kProgramHeaderSize = 32;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kSegmentLoad = 1;
constexpr uint32_t kSectionNote = 7;
// More program headers or sections than the file header's fields hold: the count, or the
// section names' index, stands in section 0.
constexpr uint16_t kManyProgramHeaders = 0xFFFF;
constexpr uint16_t kSectionIndexInZero = 0xFFFF;

// The note in which avr-gcc's start-up code records the device it was built for: owner
// "AVR", type 1; its description holds the flash, RAM and EEPROM bounds (six words), then
// an offset table (its length in bytes, then the device name's offset in the strings
// that follow the table).
constexpr const char* kDeviceInfoSection = ".note.gnu.avr.deviceinfo";
constexpr uint32_t kDeviceInfoType = 1;
constexpr size_t kDeviceInfoTableAt = 24;
constexpr size_t kLongestDeviceName = 40;

EFileFormatError Damaged(const std::string& why) { return EFileFormatError("a damaged ELF file: " + why); }

// The file's bytes with the byte order its header names; every read is bounds-checked by
// the caller through Has().
class TElfBytes {
 public:
  TElfBytes(const std::vector<char>& bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

  size_t Size() const { return bytes_.size(); }
  // Whether length bytes from offset lie inside the file.
  bool Has(uint64_t offset, uint64_t length) const { return offset <= Size() && length <= Size() - offset; }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(Unsigned(at, 2)); }
  uint32_t U32(size_t at) const { return static_cast<uint32_t>(Unsigned(at, 4)); }
  const char* At(size_t at) const { return bytes_.data() + at; }

 private:
  uint64_t Unsigned(size_t at, int n) const {
    uint64_t value = 0;
    for (int k = 0; k < n; ++k) {
      const auto byte = static_cast<uint8_t>(bytes_[at + static_cast<size_t>(bigEndian_ ? k : n - 1 - k)]);
      value = value << 8 | byte;
    }
    return value;
  }

  const std::vector<char>& bytes_;
  bool bigEndian_;
};

// What the file is, from its file header alone: the header's byte order when it is an
// AVR program, or the error that says what the file is instead.
bool ProgramHeader(const std::vector<char>& bytes) {
  if (bytes.size() <= kIdentClass) throw Damaged("it ends inside its file header (is it cut short?)");
  const auto elfClass = static_cast<uint8_t>(bytes[kIdentClass]);
  if (elfClass == kClass64) throw EFileFormatError("a 64-bit ELF file, not an AVR program (those are 32-bit)");
  if (elfClass != kClass32) throw Damaged("its class is neither 32 nor 64 bits");
  if (bytes.size() < kHeaderSize) throw Damaged("it ends inside its file header (is it cut short?)");
  const auto data = static_cast<uint8_t>(bytes[kIdentData]);
  if (data != kDataLittle && data != kDataBig) throw Damaged("its byte order is neither little- nor big-endian");
  const bool bigEndian = data == kDataBig;
  const TElfBytes elf(bytes, bigEndian);
  if (elf.U16(kMachine) != kMachineAvr)
    throw EFileFormatError("an ELF file for machine " + std::to_string(elf.U16(kMachine)) + ", not for the AVR (" +
                           std::to_string(kMachineAvr) + ")");
  if (elf.U16(kType) != kTypeExec)
    throw EFileFormatError("an AVR ELF file that is not a linked program (type " + std::to_string(elf.U16(kType)) +
                           "; an object file is linked with avr-gcc first)");
  return bigEndian;
}

struct TSections {
  uint64_t offset = 0;
  uint64_t count = 0;
  uint64_t entrySize = 0;
  uint32_t namesIndex = 0;
};

// Where the section headers stand, checked to lie inside the file. They stand at the end
// of what the linker writes, so a file cut short (one still being written, or copied in
// part) shows here first, while the flash contents may still look whole.
TSections SectionHeaders(const TElfBytes& elf) {
  TSections s;
  s.offset = elf.U32(kShOff);
  s.count = elf.U16(kShNum);
  s.entrySize = elf.U16(kShEntSize);
  s.namesIndex = elf.U16(kShStrNdx);
  if (s.offset == 0) return TSections{};  // a file without sections
  if (s.entrySize < kSectionHeaderSize)
    throw Damaged("its section headers are " + std::to_string(s.entrySize) + " bytes each, fewer than " +
                  std::to_string(kSectionHeaderSize));
  if (!elf.Has(s.offset, s.entrySize)) throw Damaged("its section headers lie outside the file (is it cut short?)");
  // Section 0 holds the counts that do not fit the file header's fields.
  if (s.count == 0) s.count = elf.U32(static_cast<size_t>(s.offset) + 20);
  if (s.namesIndex == kSectionIndexInZero) s.namesIndex = elf.U32(static_cast<size_t>(s.offset) + 24);
  if (s.count == 0 || !elf.Has(s.offset, s.count * s.entrySize))
    throw Damaged("its section headers lie outside the file (is it cut short?)");
  return s;
}

struct TProgramHeaders {
  uint64_t offset = 0;
  uint64_t count = 0;
  uint64_t entrySize = 0;
};

TProgramHeaders ProgramHeaders(const TElfBytes& elf, const TSections& sections) {
  TProgramHeaders p;
  p.offset = elf.U32(kPhOff);
  p.count = elf.U16(kPhNum);
  p.entrySize = elf.U16(kPhEntSize);
  if (p.count == kManyProgramHeaders) {
    if (sections.count == 0) throw Damaged("it names more program headers than it holds a count for");
    p.count = elf.U32(static_cast<size_t>(sections.offset) + 28);
  }
  if (p.count == 0) return p;
  if (p.entrySize < kProgramHeaderSize)
    throw Damaged("its program headers are " + std::to_string(p.entrySize) + " bytes each, fewer than " +
                  std::to_string(kProgramHeaderSize));
  if (!elf.Has(p.offset, p.count * p.entrySize))
    throw Damaged("its program headers lie outside the file (is it cut short?)");
  return p;
}

// The device name of avr-gcc's device note, or empty where the file has none that reads
// (a program linked without avr-libc's start-up code, or for an architecture alone). The
// note tells nothing about the flash contents, so a note that does not read leaves the
// file as it is: the chip is then not known.
std::string DeviceName(const TElfBytes& elf, const TSections& sections) {
  if (sections.count == 0 || sections.namesIndex >= sections.count) return {};
  const auto header = [&](uint64_t k) { return static_cast<size_t>(sections.offset + k * sections.entrySize); };
  const size_t names = header(sections.namesIndex);
  const uint32_t namesOffset = elf.U32(names + 16);
  const uint32_t namesSize = elf.U32(names + 20);
  if (!elf.Has(namesOffset, namesSize)) return {};
  const size_t nameLength = std::strlen(kDeviceInfoSection) + 1;
  for (uint64_t k = 0; k < sections.count; ++k) {
    const size_t at = header(k);
    if (elf.U32(at + 4) != kSectionNote) continue;
    const uint32_t name = elf.U32(at);
    if (name >= namesSize || namesSize - name < nameLength ||
        std::memcmp(elf.At(namesOffset + name), kDeviceInfoSection, nameLength) != 0)
      continue;
    const uint32_t offset = elf.U32(at + 16);
    const uint32_t size = elf.U32(at + 20);
    if (!elf.Has(offset, size) || size < 16) return {};
    // One note: the owner's length, the description's length, the type, the owner padded
    // to four bytes, the description.
    const uint32_t ownerLength = elf.U32(offset);
    const uint32_t descLength = elf.U32(offset + 4);
    if (elf.U32(offset + 8) != kDeviceInfoType || ownerLength != 4 || std::memcmp(elf.At(offset + 12), "AVR", 4) != 0)
      return {};
    const uint64_t desc = uint64_t{offset} + 16;
    if (uint64_t{descLength} > size - 16 || descLength < kDeviceInfoTableAt + 8) return {};
    const uint32_t tableLength = elf.U32(static_cast<size_t>(desc + kDeviceInfoTableAt));
    const uint32_t nameAt = elf.U32(static_cast<size_t>(desc + kDeviceInfoTableAt + 4));
    const uint64_t strings = kDeviceInfoTableAt + uint64_t{tableLength};
    if (tableLength < 8 || strings + nameAt >= descLength) return {};
    std::string device;
    for (uint64_t i = strings + nameAt; i < descLength; ++i) {
      const char c = *elf.At(static_cast<size_t>(desc + i));
      if (c == '\0') return device;
      if (c <= 0x20 || c >= 0x7F || device.size() == kLongestDeviceName) return {};
      device += c;
    }
    return {};
  }
  return {};
}

void Read(TArrayOfByte& image, const std::vector<char>& file, const TLoadNote& note, std::string* builtFor) {
  const TElfBytes elf(file, ProgramHeader(file));
  const TSections sections = SectionHeaders(elf);
  const TProgramHeaders programs = ProgramHeaders(elf, sections);

  // The image, cleared before, grows to the end of the highest flash segment.
  for (uint64_t k = 0; k < programs.count; ++k) {
    const auto at = static_cast<size_t>(programs.offset + k * programs.entrySize);
    if (elf.U32(at) != kSegmentLoad) continue;
    const uint64_t offset = elf.U32(at + 4);
    const uint64_t address = elf.U32(at + 12);
    const uint64_t size = elf.U32(at + 16);
    if (size == 0) continue;
    if (!elf.Has(offset, size))
      throw Damaged("segment " + std::to_string(k) + " (" + std::to_string(size) + " bytes at offset " +
                    HexNumber(offset, 0, THexCase::Upper) + ") lies outside the file");
    if (address >= ElfFlashEnd) {
      if (note) {
        const char* name = DataSpaceName(address);
        note("left out " + std::to_string(size) + (size == 1 ? " byte " : " bytes ") +
             (name ? std::string("of ") + name + " " : "") + "at " + HexNumber(address, 0, THexCase::Upper) +
             " (not flash)");
      }
      continue;
    }
    if (size > ElfFlashEnd - address)
      throw Damaged("segment " + std::to_string(k) + " (" + std::to_string(size) + " bytes at " +
                    HexNumber(address, 0, THexCase::Upper) + ") runs past the end of flash at " +
                    HexNumber(ElfFlashEnd, 0, THexCase::Upper));
    const auto last = static_cast<size_t>(address + size);
    if (last > image.size()) image.resize(last, ErasedByte);
    std::memcpy(image.data() + address, elf.At(static_cast<size_t>(offset)), static_cast<size_t>(size));
  }
  if (builtFor != nullptr) *builtFor = DeviceName(elf, sections);
}

}  // namespace

const char* DataSpaceName(uint64_t address) {
  if (address >= 0x810000 && address < 0x820000) return "EEPROM";
  if (address >= 0x820000 && address < 0x830000) return "fuses";
  if (address >= 0x830000 && address < 0x840000) return "lock bits";
  if (address >= 0x840000 && address < 0x850000) return "signature";
  return nullptr;
}

const char* DataSpaceSection(uint64_t address) {
  if (address >= 0x810000 && address < 0x820000) return ".eeprom";
  if (address >= 0x820000 && address < 0x830000) return ".fuse";
  if (address >= 0x830000 && address < 0x840000) return ".lock";
  if (address >= 0x840000 && address < 0x850000) return ".signature";
  return nullptr;
}

bool ReadElf(TArrayOfByte& image, TStream& stream, const TLoadNote& note, std::string* builtFor) {
  image.clear();
  if (builtFor != nullptr) builtFor->clear();
  const int64_t start = stream.Position();
  const int64_t length = stream.Size() - start;
  char magic[sizeof kMagic];
  if (length < static_cast<int64_t>(sizeof kMagic)) return false;
  if (stream.Read(magic, sizeof magic) != sizeof magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
  // What the file is, from its file header, before the whole of it is read.
  std::vector<char> head(static_cast<size_t>(length < static_cast<int64_t>(kHeadSize) ? length : kHeadSize));
  stream.SetPosition(start);
  const auto headLength = static_cast<int32_t>(head.size());
  if (stream.Read(head.data(), headLength) != headLength) throw EFileFormatError("the ELF file could not be read");
  ProgramHeader(head);
  // Debug information makes the file larger than its flash contents, but never near this
  // for a program that fits these devices.
  if (length > MaxImageSize)
    throw EImageTooLarge("an ELF file of " + std::to_string(length) + " bytes is larger than the largest image (" +
                         std::to_string(MaxImageSize) + " bytes)");
  std::vector<char> file(static_cast<size_t>(length));
  stream.SetPosition(start);
  const auto n = static_cast<int32_t>(length);
  if (stream.Read(file.data(), n) != n) throw EFileFormatError("the ELF file could not be read to its end");
  Read(image, file, note, builtFor);
  return true;
}

}  // namespace fenwo
