#include "sim/SimProfiles.h"

#include <stdexcept>

#include "line/LoaderConstants.h"

namespace fenwo {

namespace {

// What the loader's area holds in front of its signature: a fixed text, so that an
// upload of the whole flash shows the loader plainly and never reads as erased.
constexpr char kLoaderFill[] = "fenwo loader ";

}  // namespace

const TDeviceProfile& SimDeviceNamed(const std::string& name) {
  const TDeviceProfile* device = FindDevice(name);
  if (device == nullptr) throw std::runtime_error(UnknownDeviceText(name));
  return *device;
}

uint16_t RjmpToLoader(const TDeviceProfile& device) {
  // The simulated device's own copy of the rjmp: a prepared image's word 0 and the
  // first-instruction test are checked against this word, so it is formed the way the
  // chip's program counter runs, not with the tool's RelativeJump.
  const uint32_t flashWords = device.flashBytes / 2;
  const uint32_t loaderWord = device.LoaderStart() / 2;
  // rjmp k at word 0 jumps to 0 + k + 1, modulo the flash's words.
  const uint32_t k = (loaderWord + flashWords - 1) % flashWords;
  return static_cast<uint16_t>(0xC000 | (k & 0x0FFF));
}

std::vector<uint8_t> InitialFlash(const TDeviceProfile& device) {
  std::vector<uint8_t> flash(device.flashBytes, 0xFF);
  const uint16_t rjmp = RjmpToLoader(device);
  flash[0] = static_cast<uint8_t>(rjmp & 0xFF);
  flash[1] = static_cast<uint8_t>(rjmp >> 8);
  const uint32_t start = device.LoaderStart();
  for (uint32_t i = start; i < device.flashBytes - 2; ++i) {
    flash[i] = static_cast<uint8_t>(kLoaderFill[(i - start) % (sizeof kLoaderFill - 1)]);
  }
  flash[device.flashBytes - 2] = FENWO_SIGNATURE & 0xFF;
  flash[device.flashBytes - 1] = FENWO_SIGNATURE >> 8;
  return flash;
}

}  // namespace fenwo
