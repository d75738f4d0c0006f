#pragma once
// A serial port under test on a pseudo-terminal whose master side the test holds as the
// device.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/SerialPort.h"
#include "tests/support/PseudoTerminal.h"

namespace fenwo {

// The port's read and write limits; the other fields keep their defaults.
inline TCommTimeouts Limits(uint32_t readMs, uint32_t writeMs = 6000) {
  TCommTimeouts t;
  t.ReadTotalTimeoutConstant = readMs;
  t.WriteTotalTimeoutConstant = writeMs;
  return t;
}

class TPortOnTerminal : public ::testing::Test {
 protected:
  // Opens the port at 115200 baud with 8 data bits and the given limits.
  void OpenConfigured(uint32_t readMs, uint32_t writeMs = 6000) {
    ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
    ASSERT_TRUE(port.SetCommState(115200, 8)) << port.LastError();
    ASSERT_TRUE(port.SetCommTimeouts(Limits(readMs, writeMs)));
  }

  TPseudoTerminal pty;
  TSerialPort port;
};

}  // namespace fenwo
