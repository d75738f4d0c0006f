// The simulated device inside the process, seen through the serial port as the run sees
// it: opened by its name, one port at a time, with the port's time limits, and gone for
// the port when the device stops or unplugs itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "line/LoaderConstants.h"
#include "platform/InProcessLine.h"
#include "platform/SerialPort.h"
#include "sim/SimDevice.h"
#include "tests/support/LoaderSlots.h"

namespace fenwo {
namespace {

std::unique_ptr<TSimDevice> Device(const std::string& faults = std::string(), bool pace = false) {
  TSimOptions options;
  options.device = "tiny13";
  options.pace = pace;
  if (!faults.empty()) options.faults.push_back(ParseSimFault(faults));
  return TSimDevice::StartInProcess(options);
}

struct TOpenPort {
  explicit TOpenPort(const std::string& name, uint8_t bits = 5) {
    EXPECT_TRUE(port.Open(name)) << port.LastError();
    EXPECT_TRUE(port.SetCommState(115200, bits)) << port.LastError();
    TCommTimeouts limits;
    limits.ReadTotalTimeoutConstant = 50;
    port.SetCommTimeouts(limits);
  }
  // Writes the slots and reads their echo back.
  std::string Exchange(const std::string& out, bool* ok = nullptr) {
    size_t written = 0;
    size_t read = 0;
    std::string echo(out.size(), '\0');
    const bool w = port.WriteFile(out.data(), out.size(), written);
    const bool r = port.ReadFile(echo.data(), echo.size(), read);
    if (ok != nullptr) *ok = w && r;
    echo.resize(read);
    return echo;
  }
  TSerialPort port;
};

TEST(InProcessLine, SyncKeyIsAnsweredWithReadyInTheNextSlot) {
  const auto device = Device();
  TOpenPort line(device->SlavePath());
  line.Exchange(Slot(FENWO_DEFAULT_SYNC_KEY));
  const std::string echo = line.Exchange(Slot(FENWO_DEFAULT_SYNC_KEY));
  ASSERT_EQ(echo.size(), 24u);
  EXPECT_EQ(SlotAnswer(echo) & 0xFF, FENWO_READY_STATUS);
  // Five bits a character: the echo carries no bit above them.
  for (char c : echo) EXPECT_EQ(static_cast<uint8_t>(c) & 0xE0, 0) << std::hex << int(c);
}

TEST(InProcessLine, PacedEchoComesWholeWithinTheReadLimit) {
  const auto device = Device(std::string(), true);
  TOpenPort line(device->SlavePath(), 8);
  const std::string out = Slot(FENWO_DEFAULT_SYNC_KEY) + Slot(FENWO_DEFAULT_SYNC_KEY);
  const std::string echo = line.Exchange(out);
  ASSERT_EQ(echo.size(), out.size());
  EXPECT_EQ(SlotAnswer(echo, 1) & 0xFF, FENWO_READY_STATUS);
}

// An adapter holds the echo until a packet is full (or its timer, here a minute, runs
// out): what a read gets is what the adapter has handed on within the read's limit.
TEST(InProcessLine, AdapterHandsTheEchoOnInPackets) {
  TSimOptions options;
  options.device = "tiny13";
  options.latencyMs = 60000;
  options.packet = 62;
  const auto device = TSimDevice::StartInProcess(options);
  TOpenPort line(device->SlavePath(), 8);
  TCommTimeouts limits;
  limits.ReadTotalTimeoutConstant = 5;
  line.port.SetCommTimeouts(limits);
  EXPECT_EQ(line.Exchange(Slot(FENWO_DEFAULT_SYNC_KEY)).size(), 0u);
  // 24 held, 48 more: the first packet of 62 goes, 10 stay.
  const std::string more = line.Exchange(Slot(FENWO_DEFAULT_SYNC_KEY) + Slot(0));
  EXPECT_EQ(more.size(), 48u);
  size_t read = 0;
  char rest[72];
  EXPECT_TRUE(line.port.ReadFile(rest, sizeof rest, read));
  EXPECT_EQ(read, 14u);  // 62 - 48 of the first packet; the other 10 wait for the next
}

TEST(InProcessLine, OnePortAtATime) {
  const auto device = Device();
  TSerialPort first;
  TSerialPort second;
  ASSERT_TRUE(first.Open(device->SlavePath()));
  EXPECT_FALSE(second.Open(device->SlavePath()));
  EXPECT_NE(second.LastError().find("held by another program"), std::string::npos);
  first.CloseHandle();
  EXPECT_TRUE(second.Open(device->SlavePath())) << second.LastError();
}

TEST(InProcessLine, TwoDevicesHaveTwoNames) {
  const auto a = Device();
  const auto b = Device();
  EXPECT_NE(a->SlavePath(), b->SlavePath());
  EXPECT_TRUE(IsInProcessLine(a->SlavePath()));
  EXPECT_TRUE(IsInProcessLine(b->SlavePath()));
}

TEST(InProcessLine, CharacterSizeOutsideFiveToEightIsRefused) {
  const auto device = Device();
  TSerialPort port;
  ASSERT_TRUE(port.Open(device->SlavePath()));
  EXPECT_FALSE(port.SetCommState(115200, 44));
  EXPECT_NE(port.LastError().find("44 bits"), std::string::npos) << port.LastError();
  EXPECT_FALSE(port.SetCommState(0, 8));
  EXPECT_TRUE(port.SetCommState(115200, 8));
}

TEST(InProcessLine, StoppedDeviceIsGoneForTheOpenPortAndItsName) {
  const auto device = Device();
  const std::string name = device->SlavePath();
  TOpenPort line(name);
  device->Stop();
  bool ok = true;
  line.Exchange(Slot(FENWO_DEFAULT_SYNC_KEY), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(line.port.LastError(), "the device hung up");
  line.port.CloseHandle();
  EXPECT_FALSE(IsInProcessLine(name));
  TSerialPort again;
  EXPECT_FALSE(again.Open(name));
}

TEST(InProcessLine, UnpluggedDeviceEchoesUpToItsLastWordThenHangsUp) {
  const auto device = Device("unplug:1");
  TOpenPort line(device->SlavePath());
  // The key frames the words; the word after it is word 1, whose last character is the
  // last one the device takes.
  const std::string out = Slot(FENWO_DEFAULT_SYNC_KEY) + Slot(FENWO_DEFAULT_SYNC_KEY) + Slot(0);
  bool ok = false;
  const std::string echo = line.Exchange(out, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(echo.size(), 48u);
  line.Exchange(Slot(0), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(line.port.LastError(), "the device hung up");
}

TEST(InProcessLine, ShortEchoRunsOutTheReadLimit) {
  const auto device = Device();
  TOpenPort line(device->SlavePath());
  size_t written = 0;
  ASSERT_TRUE(line.port.WriteFile("\xFE\xFE", 2, written));
  char echo[8];
  size_t read = 0;
  EXPECT_TRUE(line.port.ReadFile(echo, sizeof echo, read));
  EXPECT_EQ(read, 2u);
}

// A read that waits asks the cancel check between slices and ends, with what has come,
// once it answers true: a minute's limit does not hold up a run that was cancelled.
TEST(InProcessLine, CancelCheckEndsAWaitingRead) {
  const auto device = Device();
  TOpenPort line(device->SlavePath());
  TCommTimeouts limits;
  limits.ReadTotalTimeoutConstant = 60000;
  line.port.SetCommTimeouts(limits);
  int asked = 0;
  line.port.SetCancelCheck([&] { return ++asked == 2; });
  size_t written = 0;
  ASSERT_TRUE(line.port.WriteFile("\xFE\xFE", 2, written));
  char echo[24];
  size_t read = 0;
  EXPECT_TRUE(line.port.ReadFile(echo, sizeof echo, read));
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(asked, 2);
}

TEST(InProcessLine, NameOfNoDeviceIsNoInProcessLine) {
  EXPECT_FALSE(IsInProcessLine("sim:tiny13:999999"));
  std::string error;
  EXPECT_EQ(TakeInProcessLine("sim:tiny13:999999", error), nullptr);
  EXPECT_EQ(error, "no such device");
}

}  // namespace
}  // namespace fenwo
