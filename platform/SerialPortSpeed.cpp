// The kernel's arbitrary-rate interface (termios2 with BOTHER). This translation unit
// must not see <termios.h>: <asm/termbits.h> defines the same names differently.

#include "platform/SerialPortSpeed.h"

#if defined(__linux__)

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace fenwo::serial_detail {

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

}  // namespace fenwo::serial_detail

#else

namespace fenwo::serial_detail {

bool SetArbitrarySpeed(int, uint32_t) { return false; }
bool ReadSpeed(int, uint32_t&, uint32_t&) { return false; }

}  // namespace fenwo::serial_detail

#endif
