/* The four chips the device loader runs on: their flash, its page size, the loader's area
 * at the top of flash and the clock the loader is built for.
 *
 * Read by the host (C++, where line/DeviceTable.h makes them rows of the device table),
 * by the device loader's assembly source (through the C preprocessor) and by the
 * firmware build (CMake reads the #define lines and builds a loader for every chip whose
 * FENWO_<CHIP>_FLASH_BYTES it finds), so the facts are plain #defines of decimal
 * numbers, one to a line.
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

#endif /* FENWO_CHIP_FACTS_H */
