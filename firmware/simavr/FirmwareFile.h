#pragma once
// Flash contents from a file: an AVR ELF file (its loadable segments in flash) or
// anything the flash file specification reads (Intel HEX, S-record, raw binary).

#include <cstdint>
#include <string>
#include <vector>

namespace fenwo {

struct TFlashSegment {
  uint32_t address;  // flash byte address of bytes[0]
  std::vector<uint8_t> bytes;
};

// Raises std::runtime_error with a message that names the file when it cannot be read,
// is no AVR ELF file with flash contents, or gives no bytes at all.
std::vector<TFlashSegment> ReadFirmwareFile(const std::string& path);

}  // namespace fenwo
