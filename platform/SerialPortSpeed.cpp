// The kernel's arbitrary-rate interface (termios2 with BOTHER). This translation unit
// must not see <termios.h> on Linux: <asm/termbits.h> defines the same names
// differently.

#include "platform/SerialPortSpeed.h"

#if defined(__linux__)

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

namespace fenwo::serial_detail {

static_assert(sizeof(struct termios2) <= sizeof(TSavedSettings::bytes));

bool SetArbitrarySpeed(int fd, uint32_t baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &t) == 0;
}

bool ReadSpeed(int fd, uint32_t& inSpeed, uint32_t& outSpeed) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  // The kernel keeps both fields as numbers, also for the standard rates.
  outSpeed = t.c_ospeed;
  inSpeed = t.c_ispeed != 0 ? t.c_ispeed : t.c_ospeed;
  return true;
}

// termios2 rather than the C library's record: only it carries a rate that has no
// constant, which the C library would put back as some other rate.
bool SaveSettings(int fd, TSavedSettings& saved) {
  struct termios2 t {};
  saved.valid = ioctl(fd, TCGETS2, &t) == 0;
  if (saved.valid) std::memcpy(saved.bytes, &t, sizeof t);
  return saved.valid;
}

bool RestoreSettings(int fd, const TSavedSettings& saved) {
  if (!saved.valid) return false;
  struct termios2 t;
  std::memcpy(&t, saved.bytes, sizeof t);
  return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace fenwo::serial_detail

#else

#include <termios.h>

#include <cstring>

namespace fenwo::serial_detail {

static_assert(sizeof(struct termios) <= sizeof(TSavedSettings::bytes));

bool SetArbitrarySpeed(int, uint32_t) { return false; }
bool ReadSpeed(int, uint32_t&, uint32_t&) { return false; }

bool SaveSettings(int fd, TSavedSettings& saved) {
  struct termios t {};
  saved.valid = tcgetattr(fd, &t) == 0;
  if (saved.valid) std::memcpy(saved.bytes, &t, sizeof t);
  return saved.valid;
}

bool RestoreSettings(int fd, const TSavedSettings& saved) {
  if (!saved.valid) return false;
  struct termios t;
  std::memcpy(&t, saved.bytes, sizeof t);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace fenwo::serial_detail

#endif
