// The run's link test and the row it settles on: the chip the loader answers as.

#include "download/DownloadRun.h"

#include <stdexcept>
#include <string>

#include "download/DeviceDetect.h"
#include "download/DownloadRunParts.h"
#include "line/DeviceTable.h"
#include "line/LoaderConstants.h"
#include "platform/Clock.h"

namespace fenwo {

using run_parts::EchoAsSent;
using run_parts::HealthReadWord;
using run_parts::Slot;

// The chip the loader answers as, and its row: the front's own row when it names a chip,
// which the answer must then agree with. False when the run has ended.
bool TDownloadRun::DetectedRow(int& index) {
  report_.At(TRunPlace::Detection);
  const TChipDetection detection = DetectChip(line_);
  if (detection.result == TChipDetection::TResult::NoAnswer) {
    End(TRunEnd::BadResponse,
        "the reads that find the chip: an answer was missing, not ready, or differed when read again");
    return false;
  }
  front_.DeviceDetected(detection.chip);
  const int chosen = front_.DeviceIndex();
  const int detected = detection.chip == nullptr ? -1 : DeviceIndexOf(detection.chip->name);
  detectedRow_ = detected;
  // A row without a safety limit: taken as it says, unless its pages are not the chip's.
  if (chosen >= 0 && static_cast<size_t>(chosen) < DeviceTable.size() &&
      !DeviceTable[static_cast<size_t>(chosen)].IsChip()) {
    if (detection.chip != nullptr &&
        !PageSizeMismatch(DeviceTable[static_cast<size_t>(chosen)], *detection.chip).empty()) {
      End(TRunEnd::WrongDevice);
      return false;
    }
    index = chosen;
    return true;
  }
  // A loader that answers reads as none of the chips leaves a chosen row standing where
  // the front takes it so; the row is then read after the link test.
  if (detected < 0 && chosen >= 0 && front_.KeepRowUndetected()) return true;
  if (detected < 0 || (chosen >= 0 && chosen != detected)) {
    End(TRunEnd::WrongDevice, std::string(), detected < 0 ? kUnknownDeviceText : kWrongDeviceText);
    return false;
  }
  index = detected;
  return true;
}

// The row after the link test: the front's row as it is now (the detected chip's where
// it asks for that), which on a chip must be the chip the detection found, if it found
// one. False when the run has ended.
bool TDownloadRun::RowAfterLinkTest(int& index) {
  const int chosen = front_.DeviceIndex();
  if (chosen < 0) {
    if (detectedRow_ >= 0) {
      index = detectedRow_;
      return true;
    }
    // Asked for the detected chip where none was found.
    if (detectionRan_) {
      End(TRunEnd::WrongDevice, std::string(), kUnknownDeviceText);
      return false;
    }
    // The detection did not run for the row chosen at the start.
    throw std::runtime_error(
        "The device type was set to detection during the link test, after the point where the "
        "chip is detected; choose the device's row and press Arm again.");
  }
  if (detectedRow_ >= 0 && static_cast<size_t>(chosen) < DeviceTable.size()) {
    const TDeviceProfile& row = DeviceTable[static_cast<size_t>(chosen)];
    const TDeviceProfile& chip = DeviceTable[static_cast<size_t>(detectedRow_)];
    // A chip's row must be the chip found; a row without a safety limit its pages.
    const bool wrong = row.IsChip() ? chosen != detectedRow_ : !PageSizeMismatch(row, chip).empty();
    if (wrong) {
      End(TRunEnd::WrongDevice, std::string(), row.IsChip() ? kWrongDeviceText : nullptr);
      return false;
    }
  }
  index = chosen;
  return true;
}

bool TDownloadRun::LinkTest() {
  report_.At(TRunPlace::LinkTest);
  front_.Phase(TPhase::LinkTest);
  std::string slot = line_.EncodeWord(HealthReadWord);
  std::string pattern;
  pattern.reserve(LinkTestWords * SlotLength);
  for (int k = 0; k < LinkTestWords; ++k) pattern += slot;

  const int32_t length = std::max(front_.LinkTestLength(), 0);
  const uint32_t start = TimeGetTime();
  const auto elapsed = [start] { return static_cast<int32_t>(TimeGetTime() - start); };
  const auto send = [&] {
    const int32_t done = elapsed();
    front_.Progress(TPhase::LinkTest, static_cast<uint32_t>(std::clamp(done, 0, length)),
                    static_cast<uint32_t>(length));
    front_.SetProgressText(kLinkTestPrefix + std::to_string(length - done) + ")");
    line_.SendChars(pattern);
  };
  if (CancelledBeforeWriting()) return false;
  send();
  for (int pass = 1;; ++pass) {
    if (CancelledBeforeWriting()) return false;
    // The next batch goes out behind the one on the line while its echo comes, unless
    // the test will have lasted long enough by the time that echo is in.
    const int64_t onLineMs = line_.OwedLineNs() / 1'000'000;
    if (line_.EchoesOwed() == 1 && elapsed() + onLineMs <= length) send();
    const TEcho echo = line_.TakeEcho();
    // Slot 0 answers the word sent before this batch; every later slot answers a
    // health read.
    for (int k = 1; k < LinkTestWords; ++k) {
      const uint32_t answer = line_.DecodeWord(Slot(echo.chars, static_cast<size_t>(k)));
      if (answer != HealthAnswer) {
        std::string seen = ShortEchoText(echo.received, echo.chars.size(), line_.Timeouts().ReadTotalTimeoutConstant);
        if (seen.empty()) {
          seen = WrongAnswerText(answer, HealthAnswer, "health answer", EchoAsSent(line_, HealthReadWord));
        }
        seen += " in batch " + std::to_string(pass) + ", word " + std::to_string(k + 1) + " of " +
                std::to_string(LinkTestWords);
        End(TRunEnd::BadResponse, std::move(seen));
        return false;
      }
    }
    if (line_.EchoesOwed() > 0) continue;  // judged too, before the test ends
    if (elapsed() > length) {
      front_.Progress(TPhase::LinkTest, static_cast<uint32_t>(length), static_cast<uint32_t>(length));
      return true;
    }
    send();
  }
}

}  // namespace fenwo
