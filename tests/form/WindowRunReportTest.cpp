// The details line's texts from what the window kept of a run and the run's own report,
// for the ends the simulated device does not reach: an echo that came back short, a
// port lost before the loader answered or in the upload, a report that says nothing.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "form/WindowRunReport.h"

namespace fenwo {
namespace {

TRunReport Report(TRunPlace place, std::optional<uint32_t> address, std::string seen, bool portLost = false) {
  TRunReport report;
  report.At(place, address);
  report.seen = std::move(seen);
  report.portLost = portLost;
  return report;
}

struct TDetailsCase {
  const char* name;
  TRunEnd end;
  TRunTrace trace;
  const char* details;
};

TRunTrace Trace(std::optional<TRunReport> report, std::optional<TPhase> phase = std::nullopt, uint32_t written = 0,
                std::string portReason = {}) {
  TRunTrace trace;
  trace.port = "/dev/ttyUSB0";
  trace.phase = phase;
  trace.writing = written > 0;
  trace.written = written;
  trace.portReason = std::move(portReason);
  trace.report = std::move(report);
  return trace;
}

class RunEndDetailsWithAReport : public ::testing::TestWithParam<TDetailsCase> {};

TEST_P(RunEndDetailsWithAReport, SaysWhereAndWhat) {
  const TDetailsCase& c = GetParam();
  EXPECT_EQ(RunEndDetails(c.end, c.trace, 0), c.details);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunEndDetailsWithAReport,
    ::testing::Values(
        TDetailsCase{"ShortEchoInTheHealthCheck", TRunEnd::BadResponse,
                     Trace(Report(TRunPlace::HealthCheck, std::nullopt, "no echo within 50 ms"), TPhase::HealthCheck),
                     "The loader's answer to the health check is not the one expected (no echo within 50 ms): check "
                     "the baud rate, the bits, the drive characters and the receive mask. Nothing was written."},
        TDetailsCase{"ShortEchoInTheVerify", TRunEnd::BadResponse,
                     Trace(Report(TRunPlace::Verify, 0x1f80, "12 of 792 echo characters"), TPhase::Verify, 8064),
                     "The loader did not answer every read of the block at verify address 0x1f80: 12 of 792 echo "
                     "characters; 8064 bytes had been written."},
        // Before the loader answered, the port's box has said it all; the details are
        // the window's own.
        TDetailsCase{"PortLostWhileWaiting", TRunEnd::LostPort,
                     Trace(Report(TRunPlace::Sync, std::nullopt, "the serial port was lost (gone)", true),
                           TPhase::Waiting, 0, "gone"),
                     "A read on \"/dev/ttyUSB0\" failed: gone; nothing was written."},
        TDetailsCase{"PortLostInTheHealthCheck", TRunEnd::LostPort,
                     Trace(Report(TRunPlace::HealthCheck, std::nullopt, "the serial port was lost (gone)", true),
                           TPhase::HealthCheck),
                     "The port \"/dev/ttyUSB0\" failed in the health check: the serial port was lost (gone); nothing "
                     "was written."},
        TDetailsCase{"PortLostInTheUpload", TRunEnd::LostPort,
                     Trace(Report(TRunPlace::Upload, 0x0100, "the serial port was lost (gone)", true), TPhase::Upload),
                     "The port \"/dev/ttyUSB0\" failed at upload address 0x0100: the serial port was lost (gone); "
                     "nothing was saved."},
        // A report that says nothing leaves the window's own account.
        TDetailsCase{"ReportWithoutWhatWasSeen", TRunEnd::BadResponse,
                     Trace(Report(TRunPlace::HealthCheck, std::nullopt, ""), TPhase::HealthCheck),
                     "The loader's answer to the health check is not the one expected: check the baud rate, the "
                     "bits, the drive characters and the receive mask. Nothing was written."}),
    [](const auto& info) { return std::string(info.param.name); });

// A good run counts what it programmed, and its pages where only the application's own went out.
TEST(RunEndDetails, AGoodRunSaysWhatItProgrammed) {
  TRunTrace t;
  t.written = 300;
  EXPECT_EQ(RunEndDetails(TRunEnd::Happy, t, 0), "300 bytes programmed and verified.");
  t.written = 84;
  t.pages = 3;
  EXPECT_EQ(RunEndDetails(TRunEnd::Happy, t, 3), "84 bytes in 3 pages programmed and verified.");
  t.pages = 1;
  EXPECT_EQ(RunEndDetails(TRunEnd::Happy, t, 3), "84 bytes in 1 page programmed and verified.");
}

// What the run found out on the way: the chip, the preparation, what an ELF left out.
TEST(RunFacts, NameTheChipThePreparationAndWhatTheFileLeftOut) {
  TRunTrace t;
  EXPECT_EQ(RunFacts(t), "");
  t.detectionRan = true;
  EXPECT_EQ(RunFacts(t), "The loader answers as none of the chips.");
  t.detectedRow = DeviceIndexOf("tiny85");
  t.prepared = "prepared for the loader: the application's reset jump moved to 0x1F7E";
  t.loadNotes = {"\"/tmp/app.elf\": left out 4 bytes of EEPROM at 0x810000 (not flash)",
                 "\"/tmp/app.elf\": left out 3 bytes of fuses at 0x820000 (not flash)"};
  EXPECT_EQ(RunFacts(t),
            "ATtiny85, 8 KiB flash, 8064 bytes below the loader. Prepared for the loader: the application's reset "
            "jump moved to 0x1F7E. The flash file: left out 4 bytes of EEPROM at 0x810000 (not flash). The flash "
            "file: left out 3 bytes of fuses at 0x820000 (not flash).");
}

}  // namespace
}  // namespace fenwo
