// The harness itself: the line's waveform and echo on a chip that leaves the pin alone
// or holds it low, and fenwo-simavr taking the host's baud rate (a non-standard one too)
// from the terminal.

#include <signal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "firmware/simavr/AvrTarget.h"
#include "firmware/simavr/BitLine.h"
#include "line/LoaderConstants.h"
#include "platform/SerialPort.h"
#include "tests/firmware/ChipHost.h"
#include "tests/support/LoaderSlots.h"
#include "tests/support/Process.h"

namespace fenwo::fwtest {
namespace {

TEST(BitLine, EchoesEveryCharacterOfAWriteBackToBackWhileThePinIsLeftAlone) {
  // Erased flash: the chip runs through it and never touches a pin.
  const TDeviceProfile& model = *FindDevice("tiny45");
  for (int bits = 5; bits <= 8; ++bits) {
    TAvrTarget target(model, 8000000);
    TBitLine line(target, 1);
    line.SetFormat(100000, bits);  // 80 cycles a bit
    std::string chars;
    for (int c = 0; c < (1 << bits); ++c) chars += static_cast<char>(c);
    const uint64_t start = target.Now();
    line.Send(chars);
    EXPECT_EQ(line.End() - start, chars.size() * (bits + 2) * 80u);
    EXPECT_EQ(line.Exchange(""), chars) << bits << " bits";
    EXPECT_FALSE(line.Busy());
  }
}

TEST(BitLine, AChipHoldingThePinLowClearsEveryEchoAndAnotherPinDoesNot) {
  const TDeviceProfile& model = *FindDevice("tiny85");
  for (const int pin : {1, 3}) {
    TAvrTarget target(model, 8000000);
    // sbi DDRB, 3 ; rjmp .-2 : PB3 is an output driven low from the start.
    target.WriteFlash(0, {0xBB, 0x9A, 0xFF, 0xCF});
    TBitLine line(target, pin);
    target.Run(1000, &line);
    EXPECT_EQ(line.Exchange("\x1F\x1E\x15"), pin == 3 ? std::string(3, '\0') : std::string("\x1F\x1E\x15"));
  }
}

// A host on the harness's terminal through the platform's serial port, at any rate.
class HostAtRate : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HostAtRate, GetsAnswersOnlyNearTheLoadersRate) {
  TProcess sim({FENWO_SIMAVR_PROGRAM, "--device", "tiny85"});
  const std::string path = sim.FirstLine(10000);
  ASSERT_FALSE(path.empty()) << sim.err;
  TSerialPort port;
  ASSERT_TRUE(port.Open(path)) << port.LastError();
  ASSERT_TRUE(port.SetCommState(GetParam(), 5));
  ASSERT_TRUE(port.SetCommTimeouts(TCommTimeouts{0, 0, 1000, 0, 6000}));
  bool ready = false;
  for (int pass = 0; pass < 4 && !ready; ++pass) {
    std::string slot = Slots({FENWO_DEFAULT_SYNC_KEY});
    size_t count = 0;
    ASSERT_TRUE(port.WriteFile(slot.data(), slot.size(), count));
    ASSERT_TRUE(port.ReadFile(slot.data(), slot.size(), count));
    ASSERT_EQ(count, slot.size());
    ready = (SlotAnswer(slot) & 0xFF) == FENWO_READY_STATUS;
  }
  // The loader is built for 115200 baud and takes several per cent either way.
  const bool near = std::abs(static_cast<double>(GetParam()) / FENWO_LOADER_BAUD_EXPECTED - 1.0) < 0.1;
  EXPECT_EQ(ready, near) << GetParam() << " baud";
  port.CloseHandle();
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(10000), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, HostAtRate, ::testing::Values(115200u, 112000u, 118000u, 57600u, 76800u, 160000u));

}  // namespace
}  // namespace fenwo::fwtest
