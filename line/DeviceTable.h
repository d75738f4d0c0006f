#pragma once
// The device table: every device the tools know, one row each, in the order of the
// window's device choice. The four chips take their facts from line/ChipFacts.h (which
// the device loader's source and the firmware build read too); the three rows without a
// safety limit stand for a device of 64 KiB flash, the whole reach of a 16-bit address,
// with each page size. Every program finds a row by the same names (FindDevice) and
// refuses an unknown one with the same text (UnknownDeviceText).
//
// Adding a chip: its #defines in line/ChipFacts.h, its row here (in order of flash size,
// before the rows without a safety limit), the loader's source if the chip needs it, and
// the tests' tables of chips.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "line/ChipFacts.h"

namespace fenwo {

struct TDeviceProfile {
  const char* itemText;  // RadioGroup1's item, exactly as shown
  const char* name;      // the tools' device name: tiny13 ... tiny85, nosafety16 ...
  const char* mcu;       // avr-gcc's -mmcu and simavr's core (attiny13 ...); nullptr but on a chip
  uint32_t flashBytes;
  uint32_t pageSize;     // flash words per page
  uint32_t loaderBytes;  // the loader's area at the top of flash, whole pages
  uint32_t clockHz;      // the clock the device loader is built for; 0 but on a chip
  uint32_t byteLimit;    // the largest image in bytes: a chip's flash below the loader, else 65536

  constexpr bool IsChip() const { return mcu != nullptr; }
  constexpr uint32_t PageBytes() const { return 2 * pageSize; }
  // The loader's first byte, which is also the number of bytes below it.
  constexpr uint32_t LoaderStart() const { return flashBytes - loaderBytes; }
  // The byte address of the word just below the loader: the jump to the application.
  constexpr uint32_t JumpWord() const { return LoaderStart() - 2; }
};

namespace device_rows {

// A chip's row: its name is the mcu's without "at"; its byte limit keeps an image below
// the loader's area.
constexpr TDeviceProfile Chip(const char* itemText, const char* mcu, uint32_t flashBytes, uint32_t pageWords,
                              uint32_t loaderBytes, uint32_t clockHz) {
  return {itemText, mcu + 2, mcu, flashBytes, pageWords, loaderBytes, clockHz, flashBytes - loaderBytes};
}

// A row without a safety limit: a 64 KiB flash whose loader area is the larger chips' one.
constexpr TDeviceProfile NoSafety(const char* itemText, const char* name, uint32_t pageWords) {
  return {itemText, name, nullptr, 0x10000, pageWords, 128, 0, 0x10000};
}

}  // namespace device_rows

inline constexpr std::array<TDeviceProfile, 7> DeviceTable = {{
    device_rows::Chip("1K-96   Tiny13", "attiny13", FENWO_TINY13_FLASH_BYTES, FENWO_TINY13_PAGE_WORDS,
                      FENWO_TINY13_LOADER_BYTES, FENWO_TINY13_CLOCK_HZ),
    device_rows::Chip("2K-96   Tiny25", "attiny25", FENWO_TINY25_FLASH_BYTES, FENWO_TINY25_PAGE_WORDS,
                      FENWO_TINY25_LOADER_BYTES, FENWO_TINY25_CLOCK_HZ),
    device_rows::Chip("4K-128  Tiny45", "attiny45", FENWO_TINY45_FLASH_BYTES, FENWO_TINY45_PAGE_WORDS,
                      FENWO_TINY45_LOADER_BYTES, FENWO_TINY45_CLOCK_HZ),
    device_rows::Chip("8K-128  Tiny85", "attiny85", FENWO_TINY85_FLASH_BYTES, FENWO_TINY85_PAGE_WORDS,
                      FENWO_TINY85_LOADER_BYTES, FENWO_TINY85_CLOCK_HZ),
    device_rows::NoSafety("no safey, 16 word page", "nosafety16", 16),
    device_rows::NoSafety("no safey, 32 word page", "nosafety32", 32),
    device_rows::NoSafety("no safety, 64 word page", "nosafety64", 64),
}};

// How many rows are chips: they come first.
constexpr size_t CountChips() {
  size_t n = 0;
  while (n < DeviceTable.size() && DeviceTable[n].IsChip()) ++n;
  return n;
}

// The chips' rows, smallest flash first.
inline constexpr std::span<const TDeviceProfile> kChips{DeviceTable.data(), CountChips()};

// The row of a device name, or nullptr. Case does not matter, and a chip's row also
// answers to avrdude's names for it (attiny85, t85).
constexpr const TDeviceProfile* FindDevice(std::string_view name) {
  const auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
      if (c != b[i]) return false;
    }
    return true;
  };
  for (const TDeviceProfile& row : DeviceTable) {
    if (same(name, row.name)) return &row;
    if (!row.IsChip()) continue;
    const std::string_view n(row.name);  // tiny85: avrdude's t85
    if (same(name, row.mcu) || (name.size() > 1 && same(name.substr(0, 1), "t") && n.rfind("tiny", 0) == 0 &&
                                same(name.substr(1), n.substr(4)))) {
      return &row;
    }
  }
  return nullptr;
}

// The index of the row of a device name (the window's item index), or -1.
inline int DeviceIndexOf(std::string_view name) {
  const TDeviceProfile* row = FindDevice(name);
  return row == nullptr ? -1 : static_cast<int>(row - DeviceTable.data());
}

// "tiny13 tiny25 ... nosafety64": the names of rows, with separator between them.
inline std::string DeviceNames(std::span<const TDeviceProfile> rows, std::string_view separator = " ") {
  std::string names;
  for (const TDeviceProfile& row : rows) {
    if (!names.empty()) names += separator;
    names += row.name;
  }
  return names;
}
inline std::string DeviceNames(std::string_view separator = " ") { return DeviceNames(DeviceTable, separator); }

// What every program says of a name that is no device's.
inline std::string UnknownDeviceText(std::string_view name) {
  const std::string first = kChips.front().name, last = kChips.back().name;
  return "unknown device '" + std::string(name) + "' (devices: " + DeviceNames() + ", or avrdude's t" +
         first.substr(4) + " at" + first + " ... t" + last.substr(4) + " at" + last + ")";
}

// What every program says of a row without a safety limit where only a chip will do
// (preparing an application, simavr's cores).
inline std::string NoChipText(const TDeviceProfile& row) {
  return "the " + std::string(row.name) + " is no chip with the loader (chips: " + DeviceNames(kChips) + ")";
}

// The rjmp instruction's opcode bits, and whether an instruction word is an rjmp.
inline constexpr uint16_t kRjmp = 0xC000;
inline constexpr uint16_t kRjmpMask = 0xF000;
constexpr bool IsRelativeJump(uint16_t word) { return (word & kRjmpMask) == kRjmp; }

// The rjmp at byte address from to byte address to on the device's flash. rjmp k at word
// w continues at w + 1 + k (k from -2048 to 2047), modulo the flash's words: the direct
// offset where it reaches (as the assembler writes it), else the one the other way round
// the flash, which reaches every word of an 8 KiB flash.
constexpr uint16_t RelativeJump(const TDeviceProfile& device, uint32_t from, uint32_t to) {
  const int32_t words = static_cast<int32_t>(device.flashBytes / 2);
  int32_t offset = static_cast<int32_t>(to / 2) - static_cast<int32_t>(from / 2) - 1;
  if (offset > 2047) offset -= words;
  if (offset < -2048) offset += words;
  return static_cast<uint16_t>(kRjmp | (static_cast<uint32_t>(offset) & 0x0FFF));
}

// The byte address the rjmp word at byte address from leads to, modulo the flash.
constexpr uint32_t JumpTarget(const TDeviceProfile& device, uint32_t from, uint16_t word) {
  const int64_t words = device.flashBytes / 2;
  const int64_t k = word & 0x0FFF;
  const int64_t offset = (k & 0x0800) != 0 ? k - 0x1000 : k;
  return static_cast<uint32_t>(((from / 2 + 1 + offset) % words + words) % words * 2);
}

// What the loader and the tools rely on: a flash of whole pages that the 16-bit
// addresses of a loader word reach, and a loader area of whole pages with room for the
// signature and the jump word below it.
constexpr bool SoundDevice(const TDeviceProfile& row) {
  const bool powerOfTwo = row.flashBytes != 0 && (row.flashBytes & (row.flashBytes - 1)) == 0;
  return powerOfTwo && row.flashBytes <= 65536 && row.pageSize != 0 && row.flashBytes % row.PageBytes() == 0 &&
         row.loaderBytes != 0 && row.loaderBytes % row.PageBytes() == 0 && row.loaderBytes < row.flashBytes &&
         row.LoaderStart() >= row.PageBytes();
}

// A chip's item shows its flash in KiB and the loader's bytes ("8K-128  Tiny85").
constexpr bool ItemShowsChip(const TDeviceProfile& row) {
  std::string_view item = row.itemText;
  const auto take = [&item] {
    uint32_t value = 0;
    while (!item.empty() && item.front() >= '0' && item.front() <= '9') {
      value = value * 10 + static_cast<uint32_t>(item.front() - '0');
      item.remove_prefix(1);
    }
    return value;
  };
  if (take() * 1024 != row.flashBytes || item.substr(0, 2) != "K-") return false;
  item.remove_prefix(2);
  return take() == row.loaderBytes;
}

constexpr bool SoundTable() {
  for (size_t i = 0; i < DeviceTable.size(); ++i) {
    const TDeviceProfile& row = DeviceTable[i];
    if (!SoundDevice(row) || FindDevice(row.name) != &row) return false;
    if (i < kChips.size() ? !ItemShowsChip(row) : row.IsChip() || row.byteLimit != 0x10000) return false;
    if (i > 0 && i < kChips.size() && DeviceTable[i - 1].flashBytes >= row.flashBytes) return false;
  }
  return true;
}
static_assert(SoundTable(), "a row of the device table differs from its chip's facts");
static_assert(kChips.size() == 4 && FindDevice("T85") == &DeviceTable[3] && FindDevice("ATtiny13") == &DeviceTable[0] &&
              FindDevice("tiny2313") == nullptr && FindDevice("t") == nullptr);

}  // namespace fenwo
