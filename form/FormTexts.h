#pragma once
// The window's own texts and colours, for every view alike. The run's texts are the
// run's (download/DownloadRun.h); the controls' captions and items are in the layout
// (form/FormLayout.h).

#include <array>
#include <string>
#include <vector>

#include "line/Front.h"

namespace fenwo {

inline constexpr const char* kFormCaption = "Fenwo loader";
inline constexpr const char* kFlashUsedSuffix = " bytes flash used";
inline constexpr const char* kLengthAtStart = "..........";  // Label4 before any measuring
inline constexpr const char* kStatusAtStart = "------------";

// A file dialog's filter: its name and the file patterns it shows.
struct TFileFilter {
  const char* name;
  std::vector<const char*> patterns;  // "*.hex"
};

// The open dialog's filters, the first shown at first; the save dialog's one and the
// suffix a saved name without one gets.
inline const std::vector<TFileFilter> kOpenFilters = {
    {"hex", {"*.hex", "*.a90", "*.ihex"}},
    {"Intel HEX", {"*.hex", "*.ihex", "*.ihx"}},
    {"S-record", {"*.srec", "*.s19", "*.s28", "*.s37", "*.mot"}},
    {"ELF", {"*.elf"}},
    {"binary", {"*.bin"}},
    {"all files", {"*"}},
};
inline const std::vector<TFileFilter> kSaveFilters = {{"Intel HEX", {"*.hex"}}};
inline constexpr const char* kSaveSuffix = "hex";

// "hex (*.hex *.a90 *.ihex)": a filter as one line, as a dialog lists it.
std::string FilterText(const TFileFilter& filter);

// The colour of a text that reports an error (the flash length label's conversion
// error), and the progress bar's colour once a run has failed; 0x00BBGGRR.
inline constexpr TColor kErrorTextColour = 0x0000C0;
inline constexpr TColor kFailedBarColour = 0x3030E0;

// 0x00BBGGRR to red, green and blue; clBtnFace has no fixed value (the system's button
// colour stands for it), so the caller handles it before.
struct TRgb {
  int red, green, blue;
};
constexpr TRgb ColourToRgb(TColor colour) {
  return {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
          static_cast<int>((colour >> 16) & 0xFF)};
}

// The progress bar's texts.
inline constexpr const char* kBarFailedText = "failed";
inline constexpr const char* kBarStoppedText = "stopped before writing";

}  // namespace fenwo
