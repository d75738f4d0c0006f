#pragma once
// The devices the simulated loader can stand in for (every row of the device table), and
// the flash a device comes with.

#include <cstdint>
#include <string>
#include <vector>

#include "line/DeviceTable.h"

namespace fenwo {

// The row of that device name (as FindDevice takes it); raises std::runtime_error with
// UnknownDeviceText when there is none.
const TDeviceProfile& SimDeviceNamed(const std::string& name);

// Word 0 of a fresh device: an rjmp to the loader's first word, relative and wrapping
// in the device's flash as the AVR program counter does.
uint16_t RjmpToLoader(const TDeviceProfile& device);

// The flash of a fresh device: erased (0xFF) except word 0 (RjmpToLoader) and the
// loader's area, which holds fixed bytes and ends with the loader's signature.
std::vector<uint8_t> InitialFlash(const TDeviceProfile& device);

}  // namespace fenwo
