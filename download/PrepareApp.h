#pragma once
// Prepares an ordinary avr-gcc application for the device loader.
//
// On a chip with the loader, word 0 (the reset vector) jumps into the loader, and the
// loader starts the application through the word just below its own area. Preparing an
// application therefore moves the target of its reset vector into that word (as an
// rjmp) and puts the rjmp to the loader at word 0; everything else stays as linked.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "line/Front.h"

#include "line/DeviceTable.h"

namespace fenwo {

// Why an application cannot be prepared.
class EPrepareError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The application image (byte i = flash byte i, as LoadImage gives it) prepared for the
// loader of a chip (a row of kChips): as long as the loader's start address, with the jump to the loader at word 0
// and the application's own start in the word below the loader. Raises EPrepareError
// when the image is empty, does not begin with an rjmp, starts inside the loader's
// reach, beyond its own bytes or on a word it leaves erased, or holds anything but erased
// bytes (0xFF) from the jump word up, and when it is prepared for the loader already, on
// this chip or another one. spans, where given, gets what holds bytes of the
// application's own: its bytes from 0 (made even, below the jump word) and the jump
// word; everything between is erased filler of the preparation.
std::string PrepareForLoader(const std::string& image, const TDeviceProfile& layout,
                             std::vector<TImageSpan>* spans = nullptr);

// An image prepared for a chip's loader already (word 0 the jump to the loader, and as
// far as the word below it, an rjmp there): raises EPrepareError when that word starts
// the application nowhere it could run: at word 0, at the jump word or in the loader, or
// on an erased word. Nothing for any other image, nor for a row that is no chip.
void CheckPreparedStart(const std::string& image, const TDeviceProfile& layout);

}  // namespace fenwo
