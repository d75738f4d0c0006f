/* The settings a run starts with: the texts the window's fields hold when it opens and
 * the command line's defaults, the same for both fronts.
 *
 * Read by the host (C++) and by the firmware build (CMake reads the #define lines: the
 * device loader is built for the rate the host starts with). */
#ifndef FENWO_DEFAULT_SETTINGS_H
#define FENWO_DEFAULT_SETTINGS_H

#define FENWO_DEFAULT_BAUD 115200

#if defined(__cplusplus) && !defined(__ASSEMBLER__)
#include <array>
#include <cstddef>
#include <cstdint>

#include "line/LoaderConstants.h"

namespace fenwo {

// The serial device.
#ifdef _WIN32
inline constexpr const char* kDefaultPort = "\\\\.\\COM2";
#else
inline constexpr const char* kDefaultPort = "/dev/ttyUSB0";
#endif

inline constexpr int kDefaultDeviceIndex = 0;  // the device table's first row, the ATtiny13

#define FENWO_DEFAULT_TEXT_(value) #value
#define FENWO_DEFAULT_TEXT(value)  FENWO_DEFAULT_TEXT_(value)
inline constexpr const char* kDefaultBaud = FENWO_DEFAULT_TEXT(FENWO_DEFAULT_BAUD);
#undef FENWO_DEFAULT_TEXT
#undef FENWO_DEFAULT_TEXT_
inline constexpr const char* kDefaultBits = "5";
inline constexpr const char* kDefaultDrive0 = "FE";       // the character sent for a 0 bit
inline constexpr const char* kDefaultDrive1 = "FF";       // the character sent for a 1 bit
inline constexpr const char* kDefaultReceiveMask = "02";  // the echo's bit that answers
inline constexpr const char* kDefaultTimeout = "50";      // milliseconds

// How long the link test runs, in milliseconds (the window's, and --link-test's default).
constexpr int32_t LinkTestMs = 1900;
// The longest link test taken (--link-test): ten minutes, a soak of a doubtful line.
constexpr int32_t kMaxLinkTestMs = 600000;

// A 24-bit key as six upper-case hexadecimal digits, as the sync key field shows it.
constexpr std::array<char, 7> SyncKeyDigits(uint32_t key) {
  std::array<char, 7> text{};
  for (size_t i = 0; i < 6; ++i) text[i] = "0123456789ABCDEF"[(key >> (20 - 4 * i)) & 0xF];
  return text;
}
static_assert(SyncKeyDigits(0x09AF10) == std::array<char, 7>{'0', '9', 'A', 'F', '1', '0', '\0'});
inline constexpr std::array<char, 7> kDefaultSyncKeyDigits = SyncKeyDigits(DefaultSyncKey);
inline constexpr const char* kDefaultSyncKey = kDefaultSyncKeyDigits.data();

}  // namespace fenwo
#endif

#endif /* FENWO_DEFAULT_SETTINGS_H */
