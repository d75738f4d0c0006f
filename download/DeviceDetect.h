#pragma once
// Which of the four chips a device loader runs on, found out from its answers alone.
//
// A chip ignores the address bits above its flash, so the loader's reads wrap at the
// flash size: the health read at 0xFFFE lands on the loader's last word, its signature,
// on every chip. The smallest of 1, 2, 4 and 8 KiB whose last word answers the signature
// is the flash size; on a larger chip that address lies in the application's flash. An
// application may hold the signature's value there by chance, so a size also needs the
// read at the size itself to come back round to word 0, as only the wrap brings it, and
// every larger size must wrap as well (a smaller chip wraps at each of them).
//
// Only read words go out, so the flash is left as it was, and only what the loader
// contract promises is relied on: any loader that answers reads that way is detected
// the same way.

#include <cstdint>
#include <string>

#include "line/DeviceTable.h"
#include "line/Line.h"

namespace fenwo {

struct TChipDetection {
  enum class TResult {
    Chip,      // the loader answers as chip
    NoChip,    // it answers reads, but as none of the chips
    NoAnswer,  // an answer was missing, not ready, or differed when read again
  };
  TResult result = TResult::NoAnswer;
  const TDeviceProfile* chip = nullptr;  // one of kChips, for Chip
};

// Within a run, after the health check: one batch of read words. Each address is read
// twice in a row and both answers must agree, so that a bit the line flips cannot make
// one chip look like another.
TChipDetection DetectChip(TLoaderLine& line);

// "ATtiny85": the chip's name as its maker writes it.
std::string ChipTitle(const TDeviceProfile& chip);

}  // namespace fenwo
