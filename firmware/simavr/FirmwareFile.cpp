#include "firmware/simavr/FirmwareFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "fileformatreader/FileStream.h"
#include "fileformatreader/fileformatreader.h"

namespace fenwo {

namespace {

constexpr uint16_t kElfMachineAvr = 83;
constexpr uint32_t kElfLoad = 1;
constexpr uint32_t kAvrDataSpace = 0x800000;  // addresses from here on are RAM, EEPROM, fuses
constexpr std::streamoff kMaxElfSize = 16 * 1024 * 1024;

uint32_t Little(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

std::vector<TFlashSegment> ReadElf(const std::string& path, const std::vector<uint8_t>& file) {
  const auto bad = [&](const std::string& why) {
    return std::runtime_error("\"" + path + "\" is no usable AVR ELF file: " + why);
  };
  if (file.size() < 52) throw bad("it is too short");
  if (file[4] != 1 || file[5] != 1) throw bad("not a 32-bit little-endian file");
  if (Little(file, 18, 2) != kElfMachineAvr) throw bad("it is not for the AVR");
  const uint32_t phoff = Little(file, 28, 4);
  const uint32_t phentsize = Little(file, 42, 2);
  const uint32_t phnum = Little(file, 44, 2);
  if (phentsize < 32 || phoff > file.size() || uint64_t{phnum} * phentsize > file.size() - phoff) {
    throw bad("its program headers lie outside the file");
  }
  std::vector<TFlashSegment> segments;
  for (uint32_t i = 0; i < phnum; ++i) {
    const size_t at = phoff + size_t{i} * phentsize;
    if (Little(file, at, 4) != kElfLoad) continue;
    const uint32_t offset = Little(file, at + 4, 4);
    const uint32_t paddr = Little(file, at + 12, 4);
    const uint32_t filesz = Little(file, at + 16, 4);
    if (filesz == 0 || paddr >= kAvrDataSpace) continue;
    if (offset > file.size() || filesz > file.size() - offset) throw bad("a segment lies outside the file");
    TFlashSegment segment;
    segment.address = paddr;
    segment.bytes.assign(file.begin() + offset, file.begin() + offset + filesz);
    segments.push_back(std::move(segment));
  }
  if (segments.empty()) throw bad("it holds nothing for the flash");
  return segments;
}

}  // namespace

std::vector<TFlashSegment> ReadFirmwareFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read \"" + path + "\": " + std::strerror(errno));
  char magic[4] = {};
  in.read(magic, sizeof magic);
  if (in.gcount() == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxElfSize) throw std::runtime_error("\"" + path + "\" is too large for an AVR ELF file");
    in.seekg(0);
    std::vector<uint8_t> file(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(file.data()), size);
    if (in.gcount() != size) throw std::runtime_error("cannot read \"" + path + "\"");
    return ReadElf(path, file);
  }
  in.close();

  bool checksumError = false;
  const TChecksumPrompt prompt = [&](int) {
    checksumError = true;
    return false;
  };
  TFileStream stream;
  if (!stream.OpenRead(path)) throw std::runtime_error("cannot read \"" + path + "\": " + std::strerror(errno));
  TArrayOfByte image;
  ReadImageStream(image, stream, prompt);
  if (checksumError) throw std::runtime_error("\"" + path + "\": checksum error in its Intel HEX records");
  if (image.empty()) throw std::runtime_error("\"" + path + "\" holds no bytes");
  TFlashSegment segment;
  segment.address = 0;
  segment.bytes.assign(image.begin(), image.end());
  return {segment};
}

}  // namespace fenwo
