// A transfer that may be asked to stop: it waits in slices and asks between them, ends
// early once asked to, and otherwise keeps its whole limit. The test holds the master
// side of a pseudo-terminal as the device. No time is measured: a transfer that would
// wait out a limit of an hour shows by not ending within the test's own time limit.

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/SerialPort.h"
#include "tests/support/PortOnTerminal.h"

namespace fenwo {
namespace {

constexpr uint32_t kHourMs = 3600000;

class SerialPortCancel : public TPortOnTerminal {};

TEST_F(SerialPortCancel, ReadOfAnHourEndsOnceAskedWithWhatCame) {
  OpenConfigured(kHourMs);
  pty.Feed("abc");
  int asked = 0;
  port.SetCancelCheck([&] { return ++asked == 3; });
  char buf[24] = {};
  size_t count = 0;
  ASSERT_TRUE(port.ReadFile(buf, sizeof buf, count)) << "a cancelled read is no failed read";
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(asked, 3);
}

// The slices do not shorten the limit: characters that come well after the first slice
// are still taken, and the read ends when all have come.
TEST_F(SerialPortCancel, SlicesKeepTheWholeLimit) {
  OpenConfigured(20000);
  int asked = 0;
  port.SetCancelCheck([&] {
    ++asked;
    return false;
  });
  std::thread device([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * TSerialPort::CancelSliceMs + 50));
    pty.Feed("0123456789");
  });
  char buf[10] = {};
  size_t count = 0;
  EXPECT_TRUE(port.ReadFile(buf, sizeof buf, count));
  device.join();
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_GE(asked, 1) << "the check is asked between the slices";
}

// A transfer that ends within its first slice never asks: the waiting loop's front gets
// no extra calls from short reads.
TEST_F(SerialPortCancel, ReadWithinOneSliceNeverAsks) {
  OpenConfigured(TSerialPort::CancelSliceMs / 2);
  int asked = 0;
  port.SetCancelCheck([&] {
    ++asked;
    return true;
  });
  char buf[4] = {};
  size_t count = 0;
  EXPECT_TRUE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(asked, 0);
}

// What a stop request does: a signal handler sets a flag, and the signal wakes the read,
// which asks at once.
std::atomic<bool> gStopped{false};
extern "C" void OnTestSignal(int) { gStopped = true; }

TEST_F(SerialPortCancel, SignalThatSetsTheFlagEndsAReadOfAnHour) {
  OpenConfigured(kHourMs);
  struct sigaction action {
  }, previous{};
  action.sa_handler = &OnTestSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, &previous);
  gStopped = false;
  port.SetCancelCheck([] { return gStopped.load(); });
  const pthread_t reader = pthread_self();
  std::thread stopper([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pthread_kill(reader, SIGUSR1);
  });
  char buf[24] = {};
  size_t count = 0;
  EXPECT_TRUE(port.ReadFile(buf, sizeof buf, count));
  stopper.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(gStopped.load());
  EXPECT_EQ(count, 0u);
}

TEST_F(SerialPortCancel, WriteThatTheLineHoldsBackEndsOnceAsked) {
  OpenConfigured(50, kHourMs);
  // Nobody reads the master: the terminal's queues fill and the write has to wait.
  const std::string big(4 << 20, 'w');
  int asked = 0;
  port.SetCancelCheck([&] { return ++asked == 2; });
  size_t count = 0;
  EXPECT_TRUE(port.WriteFile(big.data(), big.size(), count));
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, big.size());
  EXPECT_EQ(asked, 2);
}

TEST_F(SerialPortCancel, WithoutACheckAReadWaitsItsLimit) {
  OpenConfigured(20000);
  port.SetCancelCheck([] { return true; });
  port.SetCancelCheck(nullptr);
  std::thread device([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * TSerialPort::CancelSliceMs));
    pty.Feed("xy");
  });
  char buf[2] = {};
  size_t count = 0;
  EXPECT_TRUE(port.ReadFile(buf, sizeof buf, count));
  device.join();
  EXPECT_EQ(count, 2u) << "a check taken away again no longer cuts the read";
}

}  // namespace
}  // namespace fenwo
