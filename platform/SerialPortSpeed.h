#pragma once
// Line speed of an open terminal by number of bits per second. Kept apart from
// SerialPort.cpp because the kernel's arbitrary-rate interface (<asm/termbits.h>)
// cannot be included together with <termios.h>.

#include <cstdint>

namespace fenwo::serial_detail {

// Sets input and output speed of the terminal to baud bits per second through the
// kernel's arbitrary-rate interface, leaving every other setting as it is. False when
// the platform has no such interface or the call fails (errno says why).
bool SetArbitrarySpeed(int fd, uint32_t baud);

// The input and output speeds the terminal now holds, in bits per second. False when
// they cannot be read as numbers on this platform.
bool ReadSpeed(int fd, uint32_t& inSpeed, uint32_t& outSpeed);

}  // namespace fenwo::serial_detail
