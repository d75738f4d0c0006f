#pragma once
// What `program` does with an image for the device table's row before anything is
// written: the image against the row's byte limit, and on a chip's row an ordinary
// avr-gcc application (word 0 a plain rjmp, not the jump into the loader) prepared for
// the device loader exactly as `image --for DEVICE` prepares it.

#include <stdexcept>
#include <string>
#include <vector>

#include "download/DeviceDetect.h"  // ChipTitle
#include "line/DeviceTable.h"
#include "line/Front.h"

namespace fenwo {

// Why an image is not programmed into the row's device; the message says what to do.
class EImageRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TDeviceImage {
  std::string image;              // what goes to the device
  std::string note;               // what was done to it, for standard error; empty when nothing
  std::vector<TImageSpan> spans;  // a prepared application's own bytes (empty: all of the image)
};

// How the row came about, which the advice in a refusal depends on.
enum class TRowSource { Given, Detected };

// How a refusal says to take the chip that fits instead of the row given: the command
// line names its option, the window its device type choice; each front passes its own.
using TRowAdvice = std::string (*)(const TDeviceProfile& fits);
// "use -p tiny85, or leave -p out to detect the device".
std::string CommandLineRowAdvice(const TDeviceProfile& fits);

// image as LoadImage gives it, for the row index of DeviceTable. asIs: no preparation
// (--as-is). Raises EImageRefused when the image, made even in length, is longer than the
// row's byte limit (with advice where another chip takes it), or when it is an
// application that cannot be prepared.
TDeviceImage DeviceImage(const std::string& image, int index, bool asIs, TRowSource source,
                         TRowAdvice advice = CommandLineRowAdvice);

// DeviceImage for the window (TFormCore::PrepareApplication): image is replaced by what
// goes to the device and spans by its own parts, and what was done to it is returned.
// Raises EImageRefused, whose advice names the window's device type choice.
std::string PrepareForRow(std::string& image, std::vector<TImageSpan>& spans, int index, bool asIs, bool detected);

// "device: ATtiny85 (8 KiB flash, 8064 bytes below the loader)".
std::string DeviceLine(const TDeviceProfile& chip);

}  // namespace fenwo
