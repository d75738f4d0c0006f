// The port layer under a line that goes away: the rows of the fault matrix below the
// run. The test holds the terminal's master side as the device.

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/SerialPort.h"
#include "tests/faults/FaultFixture.h"
#include "tests/support/PortOnTerminal.h"
#include "tests/support/PseudoTerminal.h"

namespace fenwo::faults {
namespace {

// The line holds the port's characters back (as flow control would), so the write
// waits; the master closing under it must fail the write, not leave it to its limit
// as a line that is merely slow.
TEST(PortFault, WriteHeldByTheLineFailsWhenTheLineGoesAway) {
  TPseudoTerminal pty;
  TSerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
  ASSERT_TRUE(port.SetCommState(115200, 5));
  ASSERT_TRUE(port.SetCommTimeouts(Limits(50, 60000)));
  ASSERT_EQ(tcflow(pty.Slave(), TCOOFF), 0);
  std::thread unplug([&pty] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.CloseMaster();
  });
  const std::string batch(480, '\xFE');
  size_t count = 0;
  const bool ok = port.WriteFile(batch.data(), batch.size(), count);
  unplug.join();
  EXPECT_FALSE(ok) << "a line that went away must fail the write";
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(port.LastError().empty());
  // Everything after fails at once as well.
  char buf[24];
  EXPECT_FALSE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_FALSE(port.WriteFile(buf, sizeof buf, count));
  port.CloseHandle();
  EXPECT_FALSE(port.IsOpen());
}

TEST(PortFault, ReadWaitingForAnEchoFailsWhenTheLineGoesAway) {
  TPseudoTerminal pty;
  TSerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
  ASSERT_TRUE(port.SetCommState(115200, 5));
  ASSERT_TRUE(port.SetCommTimeouts(Limits(60000, 6000)));
  std::thread unplug([&pty] {
    pty.Feed(std::string(10, '\x1E'));  // part of the echo came
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.CloseMaster();
  });
  std::string echo(24, '\xFE');
  size_t count = 0;
  const bool ok = port.ReadFile(echo.data(), echo.size(), count);
  unplug.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(echo.substr(10), std::string(14, '\xFE')) << "what did not come keeps what was sent";
}

// A port that is not there at Arm: the line setup's box, nothing else.
TEST(PortFault, PortThatIsNotThere) {
  TTempDir dir;
  TFaultFront front;
  front.settings[TSetting::comdevice] = dir / "ttyUSB9";
  TDownloadRun run(front);
  const int before = OpenDescriptorCount();
  run.Button1Click();
  EXPECT_EQ(run.LastEnd(), TRunEnd::SetupError);
  ASSERT_EQ(front.boxes.size(), 1u);
  EXPECT_EQ(front.boxes[0].text, kCannotOpenText);
  EXPECT_EQ(front.boxes[0].caption, kCannotOpenCaption);
  EXPECT_TRUE(front.statusTexts.empty());
  EXPECT_TRUE(front.armEnabled);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace fenwo::faults
