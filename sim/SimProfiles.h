#pragma once
// The microcontrollers the simulated loader can stand in for: flash size, page size and
// the loader's reserved area at the top of flash, and the flash a device comes with.

#include <cstdint>
#include <string>
#include <vector>

namespace fenwo {

struct TSimProfile {
  const char* name;      // tiny13 tiny25 tiny45 tiny85 nosafety16 nosafety32 nosafety64
  uint32_t flashSize;    // bytes
  uint32_t pageWords;    // flash words per page
  uint32_t loaderBytes;  // the loader's reserved area at the top of flash

  uint32_t PageBytes() const { return pageWords * 2; }
  uint32_t LoaderStart() const { return flashSize - loaderBytes; }  // first byte of the loader
};

// nullptr when the name is unknown.
const TSimProfile* FindSimProfile(const std::string& name);

// The profile of that name; raises std::runtime_error naming the known ones when the
// name is unknown.
const TSimProfile& SimProfileNamed(const std::string& name);

// "tiny13, tiny25, ..." for messages.
std::string SimProfileNames();

// Word 0 of a fresh device: an rjmp to the loader's first word, relative and wrapping
// in the device's flash as the AVR program counter does. On the 64 KiB profiles the
// 12-bit offset cannot reach the top of flash; the word is formed the same way and so
// points elsewhere (no such chip exists, the profiles only lift the size limit).
uint16_t RjmpToLoader(const TSimProfile& profile);

// The flash of a fresh device: erased (0xFF) except word 0 (RjmpToLoader) and the
// loader's area, which holds fixed bytes and ends with the loader's signature.
std::vector<uint8_t> InitialFlash(const TSimProfile& profile);

}  // namespace fenwo
