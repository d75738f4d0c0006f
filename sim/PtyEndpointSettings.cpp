// The pseudo-terminal endpoint's reading of the host's settings, kept apart from
// everything that includes <termios.h>: the kernel's termios2 (the only way to learn a
// non-standard rate) cannot be declared beside the C library's termios.

#include "sim/PtyEndpoint.h"

#if defined(__linux__)
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace fenwo {

bool TPtyEndpoint::HostSettings(TPtyLineSettings& settings) const {
  struct termios2 t {};
  if (ioctl(slave_, TCGETS2, &t) != 0) return false;
  switch (t.c_cflag & CSIZE) {
    case CS5: settings.bits = 5; break;
    case CS6: settings.bits = 6; break;
    case CS7: settings.bits = 7; break;
    default: settings.bits = 8; break;
  }
  settings.baud = t.c_ospeed;
  return true;
}

}  // namespace fenwo

#else
#include <termios.h>

namespace fenwo {

namespace {

uint32_t SpeedValue(speed_t speed) {
  switch (speed) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return static_cast<uint32_t>(speed);  // the BSDs keep the rate itself
  }
}

}  // namespace

bool TPtyEndpoint::HostSettings(TPtyLineSettings& settings) const {
  struct termios t {};
  if (tcgetattr(slave_, &t) != 0) return false;
  switch (t.c_cflag & CSIZE) {
    case CS5: settings.bits = 5; break;
    case CS6: settings.bits = 6; break;
    case CS7: settings.bits = 7; break;
    default: settings.bits = 8; break;
  }
  settings.baud = SpeedValue(cfgetospeed(&t));
  return true;
}

}  // namespace fenwo
#endif
