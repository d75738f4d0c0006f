#include "firmware/simavr/FirmwareFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "fileformatreader/FileStream.h"
#include "fileformatreader/fileformatreader.h"

namespace fenwo {

std::vector<TFlashSegment> ReadFirmwareFile(const std::string& path) {
  bool checksumError = false;
  const TChecksumPrompt prompt = [&](int) {
    checksumError = true;
    return false;
  };
  TFileStream stream;
  if (!stream.OpenRead(path)) throw std::runtime_error("cannot read \"" + path + "\": " + std::strerror(errno));
  TArrayOfByte image;
  try {
    // An ELF file's segments beyond flash (EEPROM, fuses) are left out; the chip's
    // flash is all the harness fills.
    ReadImageStream(image, stream, prompt);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("\"" + path + "\": " + error.what());
  }
  if (checksumError) throw std::runtime_error("\"" + path + "\": checksum error in its Intel HEX records");
  if (image.empty()) throw std::runtime_error("\"" + path + "\" holds no bytes");
  TFlashSegment segment;
  segment.address = 0;
  segment.bytes.assign(image.begin(), image.end());
  return {segment};
}

}  // namespace fenwo
