// The serial port on a pseudo-terminal: the test holds the master side as the device.

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/SerialPort.h"
#include "tests/support/PseudoTerminal.h"

namespace fenwo {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TCommTimeouts Limits(uint32_t readMs, uint32_t writeMs = 6000) {
  TCommTimeouts t;
  t.ReadTotalTimeoutConstant = readMs;
  t.WriteTotalTimeoutConstant = writeMs;
  return t;
}

class SerialPortTest : public ::testing::Test {
 protected:
  void OpenConfigured(uint32_t readMs) {
    ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
    ASSERT_TRUE(port.SetCommState(115200, 8)) << port.LastError();
    ASSERT_TRUE(port.SetCommTimeouts(Limits(readMs)));
  }

  TPseudoTerminal pty;
  TSerialPort port;
};

TEST_F(SerialPortTest, FullReadReturnsAsSoonAsEverythingCame) {
  OpenConfigured(20000);
  pty.Feed("0123456789");
  char buf[10] = {};
  size_t count = 0;
  const auto start = Clock::now();
  ASSERT_TRUE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_LT(MsSince(start), 10000) << "the read waited for its limit although all had come";
}

TEST_F(SerialPortTest, ReadCollectsPiecesThatComeDuringTheRead) {
  OpenConfigured(20000);
  std::thread device([this] {
    pty.Feed("abcde");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.Feed("fghij");
  });
  char buf[10] = {};
  size_t count = 0;
  EXPECT_TRUE(port.ReadFile(buf, sizeof buf, count));
  device.join();
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(buf, count), "abcdefghij");
}

TEST_F(SerialPortTest, ShortReadReturnsAtTheLimitWithWhatCame) {
  OpenConfigured(150);
  pty.Feed("xyz");
  std::string buf = "..........";
  size_t count = 0;
  const auto start = Clock::now();
  ASSERT_TRUE(port.ReadFile(buf.data(), buf.size(), count));
  EXPECT_GE(MsSince(start), 150) << "the read gave up before its limit";
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(buf, "xyz.......") << "positions that received nothing must keep what they held";
}

TEST_F(SerialPortTest, ReadLimitOfZeroTakesWhatIsThereWithoutWaiting) {
  OpenConfigured(0);
  pty.Feed("ab");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the terminal pass it on
  char buf[8] = {};
  size_t count = 0;
  ASSERT_TRUE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_EQ(count, 2u);
  ASSERT_TRUE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_EQ(count, 0u);
}

TEST_F(SerialPortTest, MasterClosingUnderABlockedReadFailsTheRead) {
  OpenConfigured(20000);
  std::thread unplug([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.CloseMaster();
  });
  char buf[10];
  size_t count = 0;
  const bool ok = port.ReadFile(buf, sizeof buf, count);
  unplug.join();
  EXPECT_FALSE(ok) << "a device that went away must fail the read, not look like a quiet line";
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(port.LastError().empty());
}

TEST_F(SerialPortTest, ReadAndWriteFailOnceTheMasterIsGone) {
  OpenConfigured(50);
  pty.CloseMaster();
  char buf[4] = {'a', 'b', 'c', 'd'};
  size_t count = 0;
  EXPECT_FALSE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_FALSE(port.WriteFile(buf, sizeof buf, count));
}

TEST_F(SerialPortTest, WriteReturnsAtItsLimitWhenTheLineDoesNotTakeEverything) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  ASSERT_TRUE(port.SetCommState(115200, 8));
  ASSERT_TRUE(port.SetCommTimeouts(Limits(50, 200)));
  // Nobody reads the master: the terminal's queues fill and the write must give up.
  const std::string big(4 << 20, 'w');
  size_t count = 0;
  const auto start = Clock::now();
  EXPECT_TRUE(port.WriteFile(big.data(), big.size(), count));
  EXPECT_GE(MsSince(start), 200);
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, big.size());
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
  OpenConfigured(2000);
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  size_t count = 0;
  ASSERT_TRUE(port.WriteFile(all.data(), all.size(), count));
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(pty.Collect(256, 2000), all) << "output translation is on";
  pty.Feed(all);
  std::string in(256, '.');
  ASSERT_TRUE(port.ReadFile(in.data(), in.size(), count));
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(in, all) << "input translation, echo or flow control is on";
  EXPECT_EQ(pty.Collect(1, 50), "") << "the terminal echoed what it received";
}

TEST_F(SerialPortTest, LineSettingsAreRawWithoutFlowControl) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  ASSERT_TRUE(port.SetCommState(9600, 7));
  termios t{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);  // the terminal's settings, seen from the test's descriptor
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
}

TEST_F(SerialPortTest, CharacterSizesFiveToEightAreTakenOthersRefused) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  for (uint8_t bits : {5, 6, 7, 8}) EXPECT_TRUE(port.SetCommState(115200, bits)) << int(bits) << ": " << port.LastError();
  for (uint8_t bits : {0, 4, 9, 16, 44, 255}) {
    EXPECT_FALSE(port.SetCommState(115200, bits)) << int(bits);
    EXPECT_FALSE(port.LastError().empty());
  }
}

TEST_F(SerialPortTest, RatesStandardAndArbitrary) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  for (uint32_t baud : {300u, 9600u, 115200u, 230400u}) EXPECT_TRUE(port.SetCommState(baud, 8)) << baud;
  EXPECT_FALSE(port.SetCommState(0, 8)) << "a rate of 0 hangs up the line";
#if defined(__linux__)
  // A pseudo-terminal keeps whatever rate it is given through the arbitrary-rate interface.
  EXPECT_TRUE(port.SetCommState(250000, 8)) << port.LastError();
  EXPECT_TRUE(port.SetCommState(31250, 5)) << port.LastError();
  EXPECT_TRUE(port.SetCommState(115200, 8)) << "a standard rate after an arbitrary one";
  termios t{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
#else
  GTEST_SKIP() << "arbitrary rates need the Linux interface";
#endif
}

TEST_F(SerialPortTest, SecondOpenOfTheSameDeviceFailsUntilTheFirstCloses) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  TSerialPort second;
  EXPECT_FALSE(second.Open(pty.SlavePath()));
  EXPECT_FALSE(second.IsOpen());
  EXPECT_FALSE(second.LastError().empty());
  port.CloseHandle();
  // The test still holds the slave, as a simulator would: the exclusive flag must not
  // outlive the port that set it.
  EXPECT_TRUE(second.Open(pty.SlavePath())) << second.LastError();
}

TEST_F(SerialPortTest, OpenFromAnotherProcessFailsWhileHeld) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TSerialPort other;
    _exit(other.Open(pty.SlavePath()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another process opened the held device";
}

TEST(SerialPortOpen, PathsThatNameNoSerialDeviceDoNotOpen) {
  char file[] = "/tmp/fenwo-serial-test-XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  const int before = OpenDescriptorCount();
  for (const std::string& path : {std::string("/nonexistent-fenwo-dir/ttyUSB0"), std::string(), std::string("/"), std::string(file)}) {
    TSerialPort port;
    EXPECT_FALSE(port.Open(path)) << path;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.LastError().empty()) << path;
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  unlink(file);
}

TEST(SerialPortOpen, CallsOnAClosedPortFail) {
  TSerialPort port;
  char buf[4] = {};
  size_t count = 7;
  EXPECT_FALSE(port.SetCommState(115200, 8));
  EXPECT_FALSE(port.SetCommTimeouts(Limits(50)));
  EXPECT_FALSE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(port.WriteFile(buf, sizeof buf, count));
  EXPECT_EQ(count, 0u);
  port.CloseHandle();  // closing twice is harmless
}

TEST(SerialPortOpen, ClosingReleasesTheDescriptor) {
  TPseudoTerminal pty;
  const int before = OpenDescriptorCount();
  {
    TSerialPort port;
    ASSERT_TRUE(port.Open(pty.SlavePath()));
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace fenwo
