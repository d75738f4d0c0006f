// The ELF reader: the flash contents of an avr-gcc program, read through libelf.
//
// avr-gcc links a program into loadable segments whose physical addresses are where their
// bytes are kept: code and constants in flash from 0, the initial values of RAM right
// behind them, and the sections for the data space (EEPROM, fuses, lock bits, signature)
// at the AVR's data-space addresses from 0x800000 up. Only the file bytes of a segment are
// contents; the rest of its memory size (.bss) is cleared by the program at its start.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileformatreader/fileformatreader.h"

#if FENWO_HAVE_LIBELF
#include <gelf.h>
#include <libelf.h>
#endif

namespace fenwo {

namespace {

constexpr char kMagic[4] = {0x7F, 'E', 'L', 'F'};

#if FENWO_HAVE_LIBELF

constexpr int kMachineAvr = 83;  // EM_AVR

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

struct TElfEnd {
  void operator()(Elf* elf) const { elf_end(elf); }
};

EFileFormatError Damaged(const std::string& why) { return EFileFormatError("a damaged ELF file: " + why); }

std::string LibElfReason() {
  const char* message = elf_errmsg(-1);
  return message != nullptr ? message : "unknown error";
}

// What lies at a data-space address, for the note about a segment that was left out.
const char* DataSpaceName(uint64_t address) {
  if (address >= 0x810000 && address < 0x820000) return "EEPROM";
  if (address >= 0x820000 && address < 0x830000) return "fuses";
  if (address >= 0x830000 && address < 0x840000) return "lock bits";
  if (address >= 0x840000 && address < 0x850000) return "signature";
  return nullptr;
}

using TElf = std::unique_ptr<Elf, TElfEnd>;

TElf Open(std::vector<char>& bytes) {
  if (elf_version(EV_CURRENT) == EV_NONE) throw EFileFormatError("libelf cannot be used: " + LibElfReason());
  TElf elf(elf_memory(bytes.data(), bytes.size()));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) throw Damaged(LibElfReason());
  return elf;
}

// The file header of an avr-gcc program, or the error that says what the file is instead.
GElf_Ehdr ProgramHeader(Elf* elf) {
  const int elfClass = gelf_getclass(elf);
  if (elfClass == ELFCLASS64) throw EFileFormatError("a 64-bit ELF file, not an AVR program (those are 32-bit)");
  if (elfClass != ELFCLASS32) throw Damaged("its class is neither 32 nor 64 bits");
  GElf_Ehdr header;
  if (gelf_getehdr(elf, &header) == nullptr) throw Damaged(LibElfReason());
  if (header.e_machine != kMachineAvr)
    throw EFileFormatError("an ELF file for machine " + std::to_string(header.e_machine) + ", not for the AVR (" +
                           std::to_string(kMachineAvr) + ")");
  if (header.e_type != ET_EXEC)
    throw EFileFormatError("an AVR ELF file that is not a linked program (type " + std::to_string(header.e_type) +
                           "; an object file is linked with avr-gcc first)");
  return header;
}

// What the file is, told from its file header alone, before the whole of it is read.
void CheckHead(std::vector<char>& head) { ProgramHeader(Open(head).get()); }

void Read(TArrayOfByte& image, std::vector<char>& file, const TLoadNote& note) {
  const TElf elf = Open(file);
  const GElf_Ehdr header = ProgramHeader(elf.get());
  // libelf counts only the headers that lie inside the file; a file cut short (one still
  // being written, or copied in part) shows in fewer than its header names. The section
  // headers stand at the end of what the linker writes, so they go first, while the flash
  // contents may still look whole.
  size_t sections = 0;
  if (elf_getshdrnum(elf.get(), &sections) != 0) throw Damaged(LibElfReason());
  const bool extendedSections = header.e_shnum == 0 && header.e_shoff != 0;
  if (extendedSections ? sections == 0 : sections != header.e_shnum)
    throw Damaged("its section headers lie outside the file (is it cut short?)");
  size_t count = 0;
  if (elf_getphdrnum(elf.get(), &count) != 0) throw Damaged(LibElfReason());
  if (header.e_phnum != PN_XNUM && count != header.e_phnum)
    throw Damaged("its program headers lie outside the file (is it cut short?)");

  // The image, cleared before, grows to the end of the highest flash segment.
  for (size_t k = 0; k < count; ++k) {
    GElf_Phdr segment;
    if (gelf_getphdr(elf.get(), static_cast<int>(k), &segment) == nullptr) throw Damaged(LibElfReason());
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
    if (segment.p_offset > file.size() || segment.p_filesz > file.size() - segment.p_offset)
      throw Damaged("segment " + std::to_string(k) + " (" + std::to_string(segment.p_filesz) + " bytes at offset " +
                    Hex(segment.p_offset) + ") lies outside the file");
    const uint64_t address = segment.p_paddr;
    if (address >= ElfFlashEnd) {
      if (note) {
        const char* name = DataSpaceName(address);
        note("left out " + std::to_string(segment.p_filesz) + (segment.p_filesz == 1 ? " byte " : " bytes ") +
             (name ? std::string("of ") + name + " " : "") + "at " + Hex(address) + " (not flash)");
      }
      continue;
    }
    if (segment.p_filesz > ElfFlashEnd - address)
      throw Damaged("segment " + std::to_string(k) + " (" + std::to_string(segment.p_filesz) + " bytes at " +
                    Hex(address) + ") runs past the end of flash at " + Hex(ElfFlashEnd));
    const size_t last = static_cast<size_t>(address + segment.p_filesz);
    if (last > image.size()) image.resize(last, ErasedByte);
    std::memcpy(image.data() + address, file.data() + segment.p_offset, static_cast<size_t>(segment.p_filesz));
  }
}

#else

void CheckHead(std::vector<char>&) {
  throw EFileFormatError(
      "an ELF file, and this build reads none (built without libelf); convert it with "
      "avr-objcopy -O ihex -R .eeprom -R .fuse -R .lock -R .signature");
}

void Read(TArrayOfByte&, std::vector<char>&, const TLoadNote&) {}

#endif

}  // namespace

bool ReadElf(TArrayOfByte& image, TStream& stream, const TLoadNote& note) {
  image.clear();
  const int64_t start = stream.Position();
  const int64_t length = stream.Size() - start;
  char magic[sizeof kMagic];
  if (length < static_cast<int64_t>(sizeof kMagic)) return false;
  if (stream.Read(magic, sizeof magic) != sizeof magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
  // What the file is, from its file header (the larger of the two classes' headers).
  std::vector<char> head(static_cast<size_t>(length < 64 ? length : 64));
  stream.SetPosition(start);
  const int32_t headLength = static_cast<int32_t>(head.size());
  if (stream.Read(head.data(), headLength) != headLength) throw EFileFormatError("the ELF file could not be read");
  CheckHead(head);
  // The whole file goes to libelf; debug information makes it larger than its flash
  // contents, but never near this for a program that fits these devices.
  if (length > MaxImageSize)
    throw EImageTooLarge("an ELF file of " + std::to_string(length) + " bytes is larger than the largest image (" +
                         std::to_string(MaxImageSize) + " bytes)");
  std::vector<char> file(static_cast<size_t>(length));
  stream.SetPosition(start);
  const int32_t n = static_cast<int32_t>(length);
  if (stream.Read(file.data(), n) != n) throw EFileFormatError("the ELF file could not be read to its end");
  Read(image, file, note);
  return true;
}

}  // namespace fenwo
