/* The four chips the device loader runs on: their flash, its page size, the loader's area
 * at the top of flash and the clock the loader is built for.
 *
 * Read by the host (C++), by the device loader's assembly source (through the C
 * preprocessor) and by the firmware build (CMake reads the #define lines), so the facts
 * stand outside the C++ block as plain #defines of decimal numbers, one to a line.
 *
 * The loader's area is whole flash pages, so that erasing or writing the application's
 * pages never touches it: 96 bytes (three pages) on the 1 and 2 KiB chips, 128 bytes (two
 * pages) on the 4 and 8 KiB ones, where the room is there for the full checks. Everything
 * below the area belongs to the application; its last word, just below the loader, is
 * the jump to the application's start. The clock is the internal RC oscillator with
 * CKDIV8 off. */
#ifndef FENWO_CHIP_FACTS_H
#define FENWO_CHIP_FACTS_H

#define FENWO_TINY13_FLASH_BYTES  1024
#define FENWO_TINY13_PAGE_WORDS   16
#define FENWO_TINY13_LOADER_BYTES 96
#define FENWO_TINY13_CLOCK_HZ     9600000

#define FENWO_TINY25_FLASH_BYTES  2048
#define FENWO_TINY25_PAGE_WORDS   16
#define FENWO_TINY25_LOADER_BYTES 96
#define FENWO_TINY25_CLOCK_HZ     8000000

#define FENWO_TINY45_FLASH_BYTES  4096
#define FENWO_TINY45_PAGE_WORDS   32
#define FENWO_TINY45_LOADER_BYTES 128
#define FENWO_TINY45_CLOCK_HZ     8000000

#define FENWO_TINY85_FLASH_BYTES  8192
#define FENWO_TINY85_PAGE_WORDS   32
#define FENWO_TINY85_LOADER_BYTES 128
#define FENWO_TINY85_CLOCK_HZ     8000000

#if defined(__cplusplus) && !defined(__ASSEMBLER__)
#include <array>
#include <cstdint>
#include <string_view>

namespace fenwo {

struct TChipFacts {
  const char* name;  // tiny13 tiny25 tiny45 tiny85: the device name of the tools
  const char* mcu;   // attiny13 ...: avr-gcc's -mmcu and simavr's core
  uint32_t flashBytes;
  uint32_t pageWords;    // flash words per page
  uint32_t loaderBytes;  // the loader's area at the top of flash
  uint32_t clockHz;      // the clock the device loader is built for

  constexpr uint32_t PageBytes() const { return 2 * pageWords; }
  // The loader's first byte, which is also the number of bytes below it: the largest
  // image the device table lets a run program (its byte limit).
  constexpr uint32_t LoaderStart() const { return flashBytes - loaderBytes; }
  // The byte address of the word just below the loader, the jump to the application.
  constexpr uint32_t JumpWord() const { return LoaderStart() - 2; }
};

inline constexpr TChipFacts kTiny13 = {"tiny13",
                                       "attiny13",
                                       FENWO_TINY13_FLASH_BYTES,
                                       FENWO_TINY13_PAGE_WORDS,
                                       FENWO_TINY13_LOADER_BYTES,
                                       FENWO_TINY13_CLOCK_HZ};
inline constexpr TChipFacts kTiny25 = {"tiny25",
                                       "attiny25",
                                       FENWO_TINY25_FLASH_BYTES,
                                       FENWO_TINY25_PAGE_WORDS,
                                       FENWO_TINY25_LOADER_BYTES,
                                       FENWO_TINY25_CLOCK_HZ};
inline constexpr TChipFacts kTiny45 = {"tiny45",
                                       "attiny45",
                                       FENWO_TINY45_FLASH_BYTES,
                                       FENWO_TINY45_PAGE_WORDS,
                                       FENWO_TINY45_LOADER_BYTES,
                                       FENWO_TINY45_CLOCK_HZ};
inline constexpr TChipFacts kTiny85 = {"tiny85",
                                       "attiny85",
                                       FENWO_TINY85_FLASH_BYTES,
                                       FENWO_TINY85_PAGE_WORDS,
                                       FENWO_TINY85_LOADER_BYTES,
                                       FENWO_TINY85_CLOCK_HZ};

// Smallest flash first, as the device table lists them.
inline constexpr std::array<TChipFacts, 4> kChips = {kTiny13, kTiny25, kTiny45, kTiny85};

// nullptr when the name is none of tiny13, tiny25, tiny45, tiny85.
constexpr const TChipFacts* FindChipFacts(std::string_view name) {
  for (const TChipFacts& chip : kChips) {
    if (name == chip.name) return &chip;
  }
  return nullptr;
}

// What the loader and the tools rely on: a flash of whole pages that the 16-bit
// addresses of a loader word reach, and a loader area of whole pages with room for the
// signature and the jump word below it.
constexpr bool SoundChipFacts(const TChipFacts& chip) {
  const bool powerOfTwo = chip.flashBytes != 0 && (chip.flashBytes & (chip.flashBytes - 1)) == 0;
  return powerOfTwo && chip.flashBytes <= 65536 && chip.pageWords != 0 && chip.flashBytes % chip.PageBytes() == 0 &&
         chip.loaderBytes != 0 && chip.loaderBytes % chip.PageBytes() == 0 && chip.loaderBytes < chip.flashBytes &&
         chip.LoaderStart() >= chip.PageBytes();
}
static_assert(SoundChipFacts(kTiny13) && SoundChipFacts(kTiny25) && SoundChipFacts(kTiny45) && SoundChipFacts(kTiny85));
static_assert(FindChipFacts("tiny45") == &kChips[2] && FindChipFacts("attiny45") == nullptr);

}  // namespace fenwo
#endif

#endif /* FENWO_CHIP_FACTS_H */
