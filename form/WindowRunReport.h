#pragma once
// What the window keeps of a run beyond the status line, and the details it shows
// below it once the run has ended. Free of Qt.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "download/DownloadRun.h"
#include "download/RunReport.h"
#include "line/DeviceTable.h"
#include "line/Front.h"

namespace fenwo {

// Raised by the window's own checks of a run (Cancel in the checksum question, an image
// that yields nothing): the run ends there, before anything is written, with this status
// text and colour and these details, and no box.
class EWindowStop : public std::runtime_error {
 public:
  EWindowStop(const std::string& status, TColor colour, std::string details)
      : std::runtime_error(status), colour_(colour), details_(std::move(details)) {}
  TColor Colour() const { return colour_; }
  const std::string& Details() const { return details_; }

 private:
  TColor colour_;
  std::string details_;
};

// What the window saw of the current or last run, for the details it shows after it.
struct TRunTrace {
  std::string port;              // the device name the run opened
  std::optional<TPhase> phase;   // the last part the run began
  uint32_t done = 0, total = 0;  // the last progress (the link test's in ms)
  bool writing = false;          // the first page has gone out
  uint32_t written = 0;          // bytes programmed
  // The pages programmed where only a prepared application's own pages went out; 0 where
  // every page of the image did.
  uint32_t pages = 0;
  std::string error;                                     // an error that escaped the run, as it was shown
  std::string box;                                       // the text of the last message box the run showed
  std::string portReason;                                // the system's reason for a port failure
  int detectedRow = -1;                                  // the row of the chip the loader answers as (-1: none of them)
  bool detectionRan = false;                             // the run looked for the chip
  std::string prepared;                                  // what preparing the image for the loader did
  std::vector<std::string> loadNotes;                    // what the load at Arm left out (an ELF's EEPROM)
  std::optional<std::vector<std::string>> portsPresent;  // the ports there, where one did not open
  std::optional<EWindowStop> stop;                       // the window's own end of the run
  std::string savedTo;                                   // where the upload went
  // The run's own account of its failure (where, what it saw, the differing bytes of a
  // verify), as it handed it over; none while the run goes well.
  std::optional<TRunReport> report;
};

// The details of a run's end, for the line below the status line: empty where the
// status says it all. row is the device type the run used.
std::string RunEndDetails(TRunEnd end, const TRunTrace& trace, int row);

// What the run found out and did on the way, after its end's details: the chip the
// loader answers as ("ATtiny85, 8 KiB flash, 8064 bytes below the loader"), what preparing
// the application did, what the flash file left out. Empty when nothing.
std::string RunFacts(const TRunTrace& trace);

// The window's advice where an image fits another chip than the row chosen: that chip's
// row in the device type choice, or detection ("choose \"8K-...Tiny85\" or \"detect from
// the loader\" as the device type").
std::string WindowRowAdvice(const TDeviceProfile& fits);

// Two parts of the details line, with one space between where both say something.
std::string JoinDetails(const std::string& first, const std::string& second);

// Said in the details line when the EE row is ticked.
inline constexpr const char* kNoEepromText = "EE: the device loader writes no EEPROM; the file named here is not read.";

}  // namespace fenwo
