#pragma once

// What the parts of a TDownloadRun share: the slot arithmetic of a batch and the
// check of a prepared image's start. Only the run's own units include this.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/PrepareApp.h"
#include "line/DeviceTable.h"
#include "line/LoaderConstants.h"
#include "line/Line.h"

namespace fenwo::run_parts {

inline constexpr int32_t HealthReadWord = ReadWordAt(0xFFFE);

inline std::string_view Slot(const std::string& batch, size_t k) {
  return std::string_view(batch).substr(k * SlotLength, SlotLength);
}

// What the slot of word decodes to when its echo comes back as it was sent.
inline uint32_t EchoAsSent(const TLoaderLine& line, int32_t word) { return line.DecodeWord(line.EncodeWord(word)); }

// An image for a chip's row that is prepared for the loader must start the application
// on one of its own words (raises EPrepareError); the window programs such images as
// they are, and the command line takes them so with --as-is or once prepared.
inline void CheckStartOfPrepared(const std::string& image, int index) {
  CheckPreparedStart(image, DeviceTable.at(static_cast<size_t>(index)));
}

}  // namespace fenwo::run_parts
