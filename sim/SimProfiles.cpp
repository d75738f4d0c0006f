#include "sim/SimProfiles.h"

#include <array>
#include <stdexcept>

#include "line/ChipFacts.h"
#include "line/LoaderConstants.h"
#include "line/NameList.h"

namespace fenwo {

namespace {

constexpr TSimProfile ProfileOf(const TChipFacts& chip) {
  return {chip.name, chip.flashBytes, chip.pageWords, chip.loaderBytes};
}

// The chips, then a full 64 KiB flash (what the device table's rows without a safety
// limit can address) with each page size, its loader area the larger chips' one.
constexpr std::array<TSimProfile, 7> kProfiles = {{
    ProfileOf(kTiny13),
    ProfileOf(kTiny25),
    ProfileOf(kTiny45),
    ProfileOf(kTiny85),
    {"nosafety16", 65536, 16, 128},
    {"nosafety32", 65536, 32, 128},
    {"nosafety64", 65536, 64, 128},
}};

// What the loader's area holds in front of its signature: a fixed text, so that an
// upload of the whole flash shows the loader plainly and never reads as erased.
constexpr char kLoaderFill[] = "fenwo loader ";

}  // namespace

const TSimProfile* FindSimProfile(const std::string& name) {
  for (const TSimProfile& profile : kProfiles) {
    if (name == profile.name) return &profile;
  }
  return nullptr;
}

const TSimProfile& SimProfileNamed(const std::string& name) {
  const TSimProfile* profile = FindSimProfile(name);
  if (profile == nullptr) {
    throw std::runtime_error("unknown device \"" + name + "\" (choose one of: " + SimProfileNames() + ")");
  }
  return *profile;
}

std::string SimProfileNames() { return JoinNames(kProfiles, ", "); }

uint16_t RjmpToLoader(const TSimProfile& profile) {
  const uint32_t flashWords = profile.flashSize / 2;
  const uint32_t loaderWord = profile.LoaderStart() / 2;
  // rjmp k at word 0 jumps to 0 + k + 1, modulo the flash's words.
  const uint32_t k = (loaderWord + flashWords - 1) % flashWords;
  return static_cast<uint16_t>(0xC000 | (k & 0x0FFF));
}

std::vector<uint8_t> InitialFlash(const TSimProfile& profile) {
  std::vector<uint8_t> flash(profile.flashSize, 0xFF);
  const uint16_t rjmp = RjmpToLoader(profile);
  flash[0] = static_cast<uint8_t>(rjmp & 0xFF);
  flash[1] = static_cast<uint8_t>(rjmp >> 8);
  const uint32_t start = profile.LoaderStart();
  for (uint32_t i = start; i < profile.flashSize - 2; ++i) {
    flash[i] = static_cast<uint8_t>(kLoaderFill[(i - start) % (sizeof kLoaderFill - 1)]);
  }
  flash[profile.flashSize - 2] = FENWO_SIGNATURE & 0xFF;
  flash[profile.flashSize - 1] = FENWO_SIGNATURE >> 8;
  return flash;
}

}  // namespace fenwo
