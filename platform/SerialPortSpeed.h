#pragma once
// Line speed and whole settings of an open terminal through the kernel's own records.
// Kept apart from SerialPort.cpp because the kernel's arbitrary-rate interface
// (<asm/termbits.h>) cannot be included together with <termios.h>.

#include <cstdint>

namespace fenwo::serial_detail {

// Sets input and output speed of the terminal to baud bits per second through the
// kernel's arbitrary-rate interface, leaving every other setting as it is. False when
// the platform has no such interface or the call fails (errno says why).
bool SetArbitrarySpeed(int fd, uint32_t baud);

// The input and output speeds the terminal now holds, in bits per second. False when
// they cannot be read as numbers on this platform.
bool ReadSpeed(int fd, uint32_t& inSpeed, uint32_t& outSpeed);

// Every setting of a terminal as the kernel keeps it, a rate of any number included,
// so that it can be put back exactly.
struct TSavedSettings {
  alignas(8) unsigned char bytes[128];
  bool valid = false;
};

// Reads the terminal's settings into saved. False (saved not valid) when they cannot be
// read.
bool SaveSettings(int fd, TSavedSettings& saved);

// Puts saved back at once. Async-signal-safe (one system call). False when saved is
// not valid or the terminal refuses (errno says why).
bool RestoreSettings(int fd, const TSavedSettings& saved);

}  // namespace fenwo::serial_detail
