#pragma once
// A terminal's settings as a value, to show that a port left them as it found them.

#include <termios.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/SerialPortSpeed.h"

namespace fenwo {

struct TTerminalState {
  termios t{};
  uint32_t inSpeed = 0;  // as numbers: the C library names no rate without a constant
  uint32_t outSpeed = 0;

  bool operator==(const TTerminalState& o) const {
    return t.c_iflag == o.t.c_iflag && t.c_oflag == o.t.c_oflag && t.c_cflag == o.t.c_cflag &&
           t.c_lflag == o.t.c_lflag && t.c_line == o.t.c_line && std::memcmp(t.c_cc, o.t.c_cc, sizeof t.c_cc) == 0 &&
           inSpeed == o.inSpeed && outSpeed == o.outSpeed;
  }
};

// The settings of the terminal open as fd; empty when it cannot be asked.
inline TTerminalState ReadTerminalState(int fd) {
  TTerminalState s;
  if (tcgetattr(fd, &s.t) != 0) return TTerminalState{};
  serial_detail::ReadSpeed(fd, s.inSpeed, s.outSpeed);
  return s;
}

inline std::ostream& operator<<(std::ostream& os, const TTerminalState& s) {
  os << std::hex << "iflag " << s.t.c_iflag << " oflag " << s.t.c_oflag << " cflag " << s.t.c_cflag << " lflag "
     << s.t.c_lflag << " cc";
  for (cc_t c : s.t.c_cc) os << ' ' << static_cast<unsigned>(c);
  return os << std::dec << " speed " << s.inSpeed << '/' << s.outSpeed;
}

}  // namespace fenwo
