#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimProfiles.h"

namespace fenwo {

// The flash a device starts with: InitialFlash, with the image of the flash file
// specification (an Intel HEX, S-record or raw binary file, or a fill form; only raw
// binary when built without the image-file code) laid over it from address 0. Image
// bytes that fall in the loader's area are ignored, so a dump of a whole flash can be
// loaded again. An empty specification leaves the fresh flash. Raises
// std::runtime_error when the file cannot be read, holds a checksum error, the fill
// form does not convert, or the image is longer than the flash.
std::vector<uint8_t> SimFlashFromSpecification(const TDeviceProfile& profile, const std::string& spec);

}  // namespace fenwo
