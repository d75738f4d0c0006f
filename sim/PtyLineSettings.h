#pragma once
// The line settings the host has set on its side of the pseudo-terminal.

#include <cstdint>

namespace fenwo {

struct TPtyLineSettings {
  int bits = 8;           // character size, 5 to 8
  uint32_t baud = 0;      // output speed in bits per second; 0 when not known
};

// Reads the settings of the terminal open as fd (the slave side: on Linux the master's
// own settings do not follow the slave's). Any rate, standard or not, through the
// kernel's arbitrary-rate interface where there is one. False when the terminal cannot
// be asked.
bool ReadPtyLineSettings(int fd, TPtyLineSettings& settings);

}  // namespace fenwo
