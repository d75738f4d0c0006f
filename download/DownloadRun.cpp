#include "download/DownloadRun.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "download/BuiltFor.h"
#include "download/DeviceDetect.h"
#include "download/PrepareApp.h"
#include "fileformatreader/fileformatreader.h"
#include "line/DeviceTable.h"
#include "line/LoaderConstants.h"
#include "platform/Clock.h"
#include "platform/IntegerParser.h"

namespace fenwo {

std::string PageSizeMismatch(const TDeviceProfile& row, const TDeviceProfile& chip) {
  if (row.pageSize == chip.pageSize) return {};
  return "the loader answers as an " + ChipTitle(chip) + ", whose pages are " + std::to_string(chip.pageSize) +
         " words";
}

namespace {

constexpr int32_t HealthReadWord = ReadWordAt(0xFFFE);
constexpr uint32_t FillerWord = 0xFFFF01;  // a fill word for bytes past the image

// The word that sets the address before a page's fills, erase and write: the read
// word for the byte before the page (index 0 gives the health read word).
int32_t PageAddressWord(uint32_t index) { return ReadWordAt(index - 2); }

std::string_view Slot(const std::string& batch, size_t k) {
  return std::string_view(batch).substr(k * SlotLength, SlotLength);
}

// What the slot of word decodes to when its echo comes back as it was sent.
uint32_t EchoAsSent(const TLoaderLine& line, int32_t word) { return line.DecodeWord(line.EncodeWord(word)); }

std::string TooBigText(size_t length, const TDeviceProfile& profile) {
  return std::to_string(length) + " bytes, " + std::to_string(length - profile.byteLimit) +
         " more than the byte limit of " + std::to_string(profile.byteLimit) + " (" + profile.name + ")";
}

// An image for a chip's row that is prepared for the loader must start the application
// on one of its own words (raises EPrepareError); the window programs such images as
// they are, and the command line takes them so with --as-is or once prepared.
void CheckStartOfPrepared(const std::string& image, int index) {
  CheckPreparedStart(image, DeviceTable.at(static_cast<size_t>(index)));
}

std::string FirstWordText(const std::string& image, uint32_t firstFlashWord) {
  const std::string device = "the device's first word holds " + ReportHex(firstFlashWord & 0xFF, 2) + " " +
                             ReportHex((firstFlashWord >> 8) & 0xFF, 2);
  if (image.size() < 2) return std::to_string(image.size()) + " bytes; " + device;
  return "bytes 0 and 1 are " + ReportHex(static_cast<uint8_t>(image[0]), 2) + " " +
         ReportHex(static_cast<uint8_t>(image[1]), 2) + ", " + device;
}

}  // namespace

std::string WaitingHint(const std::string& baud, const std::string& characters, const std::string& port) {
  return "no answer from the loader after " + std::to_string(kWaitingHintMs / 1000) +
         " s: check the wiring and the pull-up on the line, that the device's loader was built for " + baud +
         " baud and " + characters + ", reset or power up the device now, and that no other program has " + port +
         " open";
}

TProgramPlan PlanPages(uint32_t length, uint32_t pageBytes, const std::vector<TImageSpan>& spans) {
  TProgramPlan plan;
  const auto meets = [&](uint32_t begin, uint32_t end) {
    if (spans.empty()) return true;
    for (const TImageSpan& span : spans) {
      if (span.begin < end && begin < span.end) return true;
    }
    return false;
  };
  for (uint32_t at = 0; at < length; at += pageBytes) {
    const uint32_t end = std::min(at + pageBytes, length);
    if (!meets(at, end)) continue;
    plan.pages.push_back(at);
    plan.pageBytes += end - at;
    // The blocks that hold the page, each once.
    for (uint32_t block = at / BlockBytes * BlockBytes; block < end; block += BlockBytes) {
      if (plan.blocks.empty() || plan.blocks.back() < block) plan.blocks.push_back(block);
    }
  }
  // An empty image still reads one block back.
  if (plan.blocks.empty()) plan.blocks.push_back(0);
  if (spans.empty()) {
    plan.ownBytes = length;
  } else {
    // The bytes inside the spans (which may overlap), within the image.
    std::vector<TImageSpan> sorted = spans;
    std::sort(sorted.begin(), sorted.end(), [](const TImageSpan& x, const TImageSpan& y) { return x.begin < y.begin; });
    uint32_t reached = 0;
    for (const TImageSpan& span : sorted) {
      const uint32_t begin = std::max(span.begin, reached);
      const uint32_t end = std::min(span.end, length);
      if (end > begin) plan.ownBytes += end - begin;
      reached = std::max(reached, end);
    }
  }
  return plan;
}

namespace {

// What the device holds as far as the verify read it: the image's bytes, with those of
// every programmed page as read back. Bytes of a block outside the programmed pages
// were not written and do not count.
std::string DeviceBytes(const std::string& image, const TProgramPlan& plan, uint32_t pageBytes,
                        const std::string& readBack) {
  std::string device = image;
  const uint32_t length = static_cast<uint32_t>(image.size());
  for (const uint32_t page : plan.pages) {
    const uint32_t end = std::min(page + pageBytes, length);
    for (uint32_t at = page; at < end; ++at) {
      const auto block = std::lower_bound(plan.blocks.begin(), plan.blocks.end(), at / BlockBytes * BlockBytes);
      const size_t from = static_cast<size_t>(block - plan.blocks.begin()) * BlockBytes + at % BlockBytes;
      device[at] = from < readBack.size() ? readBack[from] : static_cast<char>(~static_cast<uint8_t>(image[at]));
    }
  }
  return device;
}

}  // namespace

bool LoadsAsChecked(const std::string& specification, const TCheckedImage& checked, size_t* length,
                    std::string* builtFor) {
  bool asked = false;
  const TFlashFile file = ReadFlashFile(specification, [&](int) {
    asked = true;
    return checked.checksumAnswer.value_or(false);
  });
  if (length != nullptr) *length = file.image.size();
  if (asked && !checked.checksumAnswer) return false;
  if (file.image != checked.image) return false;
  if (builtFor != nullptr) *builtFor = file.builtFor;
  return true;
}

TDownloadRun::TDownloadRun(TFront& front) : front_(front), line_(front) {
  // A port that fails under a transfer ends the run at once: nothing more is written to
  // it, and nothing decoded from the characters that were sent.
  line_.RaiseWhenPortLost(true);
}

// A load that raises (a fill form whose number no longer converts) gives no image at
// all: not the one that was checked either.
bool TDownloadRun::StillAsChecked(const TCheckedImage& checked) {
  try {
    return !fileChanged_ && LoadsAsChecked(front_.SettingText(TSetting::Edit1), checked, nullptr, &builtFor_);
  } catch (const std::exception&) {
    return false;
  }
}

std::string TDownloadRun::LoadOwnImage() {
  TFlashFile file =
      ReadFlashFile(front_.SettingText(TSetting::Edit1), [this](int mode) { return front_.ChecksumPrompt(mode); });
  builtFor_ = file.builtFor;
  return std::move(file.image);
}

// An avr-gcc program built for another chip than the row's is not programmed: its
// vectors, RAM and I/O are another chip's.
void TDownloadRun::RefuseOtherDevice(int index, bool detected) {
  const TDeviceProfile& row = DeviceTable.at(static_cast<size_t>(index));
  const std::string name = ResolveFileName(front_.SettingText(TSetting::Edit1));
  const std::string other = BuiltForAnother(name, builtFor_, row);
  if (other.empty()) return;
  report_.At(TRunPlace::Image);
  throw EBuiltForAnother(other + (detected ? "; the loader answers as an " : ", not for the ") + McuTitle(row.mcu) +
                         "; nothing was written");
}

void TDownloadRun::CommonEnd() {
  commonEndTaken_ = true;
  try {
    front_.SetArmEnabled(true);
  } catch (...) {
    line_.ClosePort();
    throw;
  }
  line_.ClosePort();
}

namespace {

// The status line's text of an end that shows there.
const char* StatusTextOf(TRunEnd end) {
  switch (end) {
    case TRunEnd::LostPort: return kPortLostText;
    case TRunEnd::TooBig: return kTooBigText;
    case TRunEnd::FirstInstruction: return kFirstInstructionText;
    case TRunEnd::WrongDevice: return kWrongDeviceText;
    case TRunEnd::FileChanged: return kFileChangedText;
    case TRunEnd::VerifyError: return kVerifyErrorText;
    case TRunEnd::Happy: return kHappyText;
    default: return kBadResponseText;
  }
}

}  // namespace

void TDownloadRun::End(TRunEnd end, std::string seen, const char* text) {
  if (end == TRunEnd::Aborted) {
    CommonEnd();
    front_.SetStatusColour(clBtnFace);
    front_.SetStatusText(kAbortedText);
    end_ = end;
    // While the loader is awaited a Cancel is no failure to report.
    if (!synced_) return;
    report_.cancelled = true;
    report_.seen = "cancelled; nothing was written to the device";
    front_.ReportFailure(report_);
    return;
  }
  if (end == TRunEnd::Happy) {
    front_.SetStatusText(kHappyText);
    CommonEnd();
    end_ = end;
    return;
  }
  if (end == TRunEnd::LostPort) {
    // While the run waits for the loader, a port that fails is the operating system's
    // box as ever; once the loader has answered, the status line says it.
    report_.portLost = true;
    report_.seen = std::string(kPortLostText) + " (" + seen + ")";
    if (!synced_) front_.PortFailed(kLostPortText, kLostPortCaption, seen);
  } else {
    report_.seen = std::move(seen);
  }
  if (end == TRunEnd::LineNotQuiet) {
    front_.MessageBox(kLineNotQuietText, kLineNotQuietCaption, TIcon::Error);
  } else if (end != TRunEnd::LostPort || synced_) {
    front_.SetStatusText(text != nullptr ? text : StatusTextOf(end));
    front_.SetStatusColour(clLightRed);
  }
  CommonEnd();
  end_ = end;
  front_.ReportFailure(report_);
}

bool TDownloadRun::CancelledBeforeWriting() {
  if (!FCancel.load() || !front_.CancelBeforeWriting()) return false;
  End(TRunEnd::Aborted);
  return true;
}

void TDownloadRun::Button1Click() {
  end_ = TRunEnd::None;
  report_ = TRunReport{};
  commonEndTaken_ = false;
  synced_ = false;
  fileChanged_ = false;
  builtFor_.clear();

  auto report = [this](const std::exception& error) {
    try {
      front_.ShowException(error);
    } catch (...) {
      // The report has nowhere further to go; the run still takes its end.
    }
  };
  // A failure the run has no end of its own for: reported, the port closed as at any end.
  auto endInError = [&](const std::exception& error) {
    report(error);
    if (!commonEndTaken_) {
      try {
        CommonEnd();
      } catch (...) {}
    }
    end_ = TRunEnd::Error;
  };

  // The masks are read before Arm is disabled: a mask that does not convert ends the
  // run with nothing to undo.
  try {
    line_.ReadMasks();
  } catch (const std::exception& error) {
    report(error);
    end_ = TRunEnd::Error;
    return;
  }

  bool saveFollows = false;
  std::string uploadImage;
  try {
    front_.SetArmEnabled(false);
    FCancel = false;
    if (!line_.OpenPort()) {
      // OpenPort has shown its box, enabled Arm and closed what it opened.
      commonEndTaken_ = true;
      end_ = TRunEnd::SetupError;
      return;
    }
    if (!WaitForSync()) return;

    uint32_t firstFlashWord = 0;
    if (!HealthCheck(firstFlashWord)) return;

    // The link test's batches and the blocks that follow take longer on the line than
    // the plain read limit; give every read 2000 ms more. (A limit typed above the
    // largest one while the run waited is refused as at the start.)
    const std::string timeoutText = front_.SettingText(TSetting::timeoutv);
    const int32_t typed = StrToInt(timeoutText);
    if (typed > MaxReadTimeoutMs) (void)ParseReadTimeout(timeoutText);
    line_.SetReadTimeout(static_cast<int32_t>(int64_t{typed} + ReadLimitRaiseMs));

    // The detection's batch, too, takes longer than the plain read limit. -1: the row is
    // read after the link test, as the window has it.
    int index = -1;
    detectedRow_ = -1;
    detectionRan_ = front_.DetectDevice();
    if (detectionRan_ && !DetectedRow(index)) return;

    // Loaded once here so that what the load asks the user (a checksum error in an
    // Intel HEX file) comes up before the link test; the image itself is loaded
    // again where it is programmed. Where the front checked the image before the run,
    // the prompt came up then, and this load only compares.
    // An upload ticked at Arm reads no flash file: its questions and its faults are not
    // the upload's.
    std::string early;
    if (const TCheckedImage* checked = front_.CheckedImage()) {
      if (!StillAsChecked(*checked)) fileChanged_ = true;
      if (index >= 0) early = checked->image;
    } else if (!front_.UploadChecked()) {
      early = LoadOwnImage();
    }
    // With the device known, an image that does not suit it is refused here, before the
    // link test and before anything is written.
    if (index >= 0) {
      RefuseOtherDevice(index, true);
      std::vector<TImageSpan> earlySpans;
      front_.PrepareImage(early, index, earlySpans);
      if (!front_.UploadChecked()) CheckStartOfPrepared(early, index);
    }
    const bool rowDetected = index >= 0;

    if (!LinkTest()) return;
    front_.SetStatusText(kReliableText);
    front_.ProcessMessages();
    if (CancelledBeforeWriting()) return;

    // The device type is read now, after the link test, also where the detection ran
    // before it: a row chosen meanwhile is the one taken, and a chip's row must still be
    // the chip the loader answered as.
    if (!RowAfterLinkTest(index)) return;
    if (index < 0 || index >= static_cast<int>(DeviceTable.size())) {
      throw std::out_of_range("device type " + std::to_string(index) + " is not in the device table");
    }
    report_.deviceIndex = index;
    const TDeviceProfile& profile = DeviceTable[static_cast<size_t>(index)];
    if (front_.UploadChecked()) {
      saveFollows = Upload(profile, uploadImage);
    } else {
      Programming(index, firstFlashWord, rowDetected);
    }
  } catch (const EPortLost& lost) {
    // Raised by the line under the transfer that failed.
    try {
      if (!commonEndTaken_) {
        End(TRunEnd::LostPort, lost.what());
      } else {
        end_ = TRunEnd::LostPort;
      }
    } catch (const std::exception& error) {
      report(error);
      end_ = TRunEnd::Error;
    }
    return;
  } catch (const std::exception& error) {
    endInError(error);
    return;
  } catch (...) {
    endInError(std::runtime_error("unexpected error"));
    return;
  }

  if (saveFollows) {
    try {
      Save(uploadImage);
    } catch (const std::exception& error) {
      report(error);
      end_ = TRunEnd::SaveFailed;
    }
  }
}

// With the port open: sends the sync key pass by pass until the
// loader answers ready. False when the run has ended.
bool TDownloadRun::WaitForSync() {
  report_.At(TRunPlace::Sync);
  front_.Phase(TPhase::Waiting);
  front_.SetStatusText(kWaitingText);
  const uint32_t waitStart = TimeGetTime();

  // While the loader is awaited, a transfer that waits longer than a slice gives the
  // front its waiting tick and its events between slices and stops early on Cancel, so
  // that neither a stop request nor a bound on the wait waits out a long read limit.
  // From sync on, transfers run to their limits: a batch is never cut in half.
  bool cutShort = false;
  line_.FPort.SetCancelCheck([this, waitStart, &cutShort] {
    front_.Waiting(TimeGetTime() - waitStart);
    front_.ProcessMessages();
    cutShort = FCancel.load();
    return cutShort;
  });
  struct TUncheckAtEnd {
    TSerialPort& port;
    ~TUncheckAtEnd() { port.SetCancelCheck(nullptr); }
  } uncheckAtEnd{line_.FPort};

  // The chip's reset through a modem line, while no loader answers.
  const TResetLine reset = front_.ResetLine();
  bool resetWorks = reset != TResetLine::None;
  uint32_t lastPulse = 0;
  const auto pulseReset = [&] {
    const TModemLine modem = reset == TResetLine::Dtr ? TModemLine::Dtr : TModemLine::Rts;
    lastPulse = TimeGetTime();
    bool pulsed = line_.FPort.SetModemLine(modem, false);
    if (pulsed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ResetPulseMs));
      pulsed = line_.FPort.SetModemLine(modem, true);
    }
    if (!pulsed) {
      // Once: the wait goes on, for a reset by hand.
      resetWorks = false;
      front_.MessageBox("The chip cannot be reset through " + std::string(ResetLineName(reset)) + ": " +
                            line_.FPort.LastError() + ". Reset it by hand.",
                        kNoResetLineCaption, TIcon::Warning);
    }
  };

  int toggle = 0;
  char scratch[50];
  for (bool first = true;; first = false) {
    front_.SetStatusColour(toggle == 0 ? clWaitingA : clWaitingB);
    toggle = 1 - toggle;
    front_.Waiting(TimeGetTime() - waitStart);

    if (FCancel.load()) {
      End(TRunEnd::Aborted);
      return false;
    }
    if (resetWorks &&
        (first || static_cast<int32_t>(TimeGetTime() - lastPulse) >= static_cast<int32_t>(ResetRepeatMs))) {
      pulseReset();
    }

    // Drop whatever the line brought since the last pass (a device that was powered up
    // sends a little noise), so that the sync word's echo is read from its own slot.
    const uint32_t drainStart = TimeGetTime();
    for (;;) {
      size_t count = 0;
      if (!line_.ReadChars(scratch, sizeof scratch, count)) {
        End(TRunEnd::LostPort, line_.FPort.LastError());
        return false;
      }
      if (count == 0 || cutShort) break;
      if (static_cast<int32_t>(TimeGetTime() - drainStart) > static_cast<int32_t>(DrainLimitMs)) {
        End(TRunEnd::LineNotQuiet, "characters kept coming for " + std::to_string(DrainLimitMs) +
                                       " ms while the line was drained before the sync key");
        return false;
      }
    }

    // A pass that Cancel cut short goes on to the next, which sees the flag.
    if (cutShort) continue;

    const int32_t syncKey = StrToInt("$" + front_.SettingText(TSetting::Edit3));
    const uint32_t answer = line_.ExchangeWord(syncKey);
    front_.ProcessMessages();
    // An exchange cut short holds the characters sent where no echo came back: not an
    // answer at all.
    if (cutShort) continue;
    if ((answer & 0xFF) == ReadyStatus) break;
  }
  // The loader has answered: the cancel flag is not looked at again (unless the front
  // lets it end the run before anything is written).
  synced_ = true;
  report_.At(TRunPlace::HealthCheck);
  front_.Phase(TPhase::HealthCheck);
  front_.SetStatusText(kSyncText);
  front_.SetStatusColour(clSynced);
  front_.ProcessMessages();
  return true;
}

// The loader's answer to a read at 0xFFFE is its signature and ready status; the read
// at 0 that follows brings the device's first flash word.
bool TDownloadRun::HealthCheck(uint32_t& firstFlashWord) {
  (void)line_.ExchangeWord(HealthReadWord);
  const uint32_t health = line_.ExchangeWord(ReadWordAt(0));
  const size_t healthEcho = line_.LastEchoCount();
  firstFlashWord = line_.ExchangeWord(ReadWordAt(0)) >> 8;
  if (CancelledBeforeWriting()) return false;
  if (health != HealthAnswer) {
    std::string seen = ShortEchoText(healthEcho, SlotLength, line_.Timeouts().ReadTotalTimeoutConstant);
    if (seen.empty()) seen = WrongAnswerText(health, HealthAnswer, "health answer", EchoAsSent(line_, ReadWordAt(0)));
    End(TRunEnd::BadResponse, std::move(seen));
    return false;
  }
  front_.SetStatusText(kHealthyText);
  front_.ProcessMessages();
  return true;
}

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

namespace {

// The batch of a 64-byte block at address: the read words of its 32 flash words in
// order, each twice in a row when `twice`, and one more read word that brings the last
// answer back.
std::string BlockBatch(const TLoaderLine& line, uint32_t address, bool twice) {
  constexpr size_t words = BlockBytes / 2;
  std::string batch;
  batch.reserve(((twice ? 2 : 1) * words + 1) * SlotLength);
  for (size_t k = 0; k < words; ++k) {
    const std::string slot = line.EncodeWord(ReadWordAt(address + 2 * static_cast<uint32_t>(k)));
    batch += slot;
    if (twice) batch += slot;
  }
  batch += line.EncodeWord(ReadWordAt(address + BlockBytes));
  return batch;
}

// The 64 flash bytes of a block's echo; empty when the loader did not answer every
// word as ready. A position that nothing came back to still holds what was sent and
// would decode as a made-up flash word; a loader that is not answering ready (reset,
// stopped, gone) sends no flash words at all. Either way the block is not the device's.
// When each word was read twice, the two answers must also agree: an upload has
// nothing to compare its blocks with, and a bit that the line flipped in an answer, or
// in the address of a read word, would otherwise go into the file unseen.
// seen says what was wrong with a block that is refused.
std::optional<std::string> JudgeBlock(const TLoaderLine& line, uint32_t address, const TEcho& echo, bool twice,
                                      std::string& seen) {
  if (echo.received < echo.chars.size()) {
    seen = ShortEchoText(echo.received, echo.chars.size(), line.Timeouts().ReadTotalTimeoutConstant);
    return std::nullopt;
  }
  const size_t step = twice ? 2 : 1;
  std::string bytes;
  bytes.reserve(BlockBytes);
  for (size_t k = 0; k < BlockBytes / 2; ++k) {
    // Slot 0 answers the word before the batch; the answer to word j is in slot j + 1,
    // whose own word is the next read (of the same address, when each is read twice).
    const std::string_view slot = Slot(echo.chars, step * k + 1);
    const uint32_t answer = line.DecodeWord(slot);
    // The word's address as the texts of a refused block name it.
    const auto word = [&] { return ReportHex(address + 2 * static_cast<uint32_t>(k), 4); };
    // The word whose echo a slot carries.
    const auto readIn = [&](size_t slotIndex) {
      return ReadWordAt(address + 2 * static_cast<uint32_t>(slotIndex / step));
    };
    if ((answer & 0xFF) != ReadyStatus) {
      seen = "the answer for " + word() + " has " +
             WrongAnswerText(answer, ReadyStatus, "answer", EchoAsSent(line, readIn(step * k + 1)));
      return std::nullopt;
    }
    if (twice) {
      const uint32_t second = line.DecodeWord(Slot(echo.chars, step * k + 2));
      if ((second & 0xFF) != ReadyStatus) {
        seen = "the answer for " + word() + " has " +
               WrongAnswerText(second, ReadyStatus, "answer", EchoAsSent(line, readIn(step * k + 2)));
        return std::nullopt;
      }
      if (second != answer) {
        seen = "two reads of " + word() + " disagree (" + ReportHex(answer, 6) + ", then " + ReportHex(second, 6) + ")";
        return std::nullopt;
      }
    }
    bytes += line.AnswerBytes(slot);
  }
  return bytes;
}

}  // namespace

// Reads the blocks at the given addresses (ascending, at least one), appending their
// bytes: each block's batch goes out, with its status text, while the echo of the one
// before is still coming. Echo still owed from before (the last page's write) is taken
// and dropped behind the first block. The progress counts the bytes of the blocks read
// of total. False when a block was refused; the run has not ended then.
bool TDownloadRun::ReadBlocks(const std::vector<uint32_t>& blocks, TPhase phase, uint32_t total, bool twice,
                              std::string& bytes) {
  const TRunPlace place = phase == TPhase::Upload ? TRunPlace::Upload : TRunPlace::Verify;
  size_t next = 0;
  const auto send = [&] {
    const uint32_t address = blocks[next];
    report_.At(place, address);
    front_.Progress(phase, static_cast<uint32_t>(next) * BlockBytes, total);
    front_.SetProgressText(kUploadingPrefix + std::to_string(address));
    line_.SendChars(BlockBatch(line_, address, twice));
    ++next;
  };
  const size_t before = line_.EchoesOwed();
  send();
  for (size_t k = 0; k < before; ++k) (void)line_.TakeEcho();
  for (size_t k = 0; k < next; ++k) {
    if (next < blocks.size()) send();
    report_.At(place, blocks[k]);
    const std::optional<std::string> block = JudgeBlock(line_, blocks[k], line_.TakeEcho(), twice, report_.seen);
    if (!block) return false;
    bytes += *block;
  }
  front_.Progress(phase, static_cast<uint32_t>(next) * BlockBytes, total);
  return true;
}

void TDownloadRun::ProgramPage(const std::string& image, uint32_t index, uint32_t pageSize) {
  front_.SetProgressText(kProgrammingPrefix + std::to_string(index));
  const int32_t addressWord = PageAddressWord(index);
  const size_t length = image.size();

  std::string batch;
  batch.reserve((pageSize + 4) * SlotLength);
  batch += line_.EncodeWord(cmdClearBuffer);
  batch += line_.EncodeWord(addressWord);
  for (uint32_t i = 0; i < pageSize; ++i) {
    const size_t even = size_t{index} + 2 * size_t{i};
    if (even + 2 > length) {
      batch += line_.EncodeWord(static_cast<int32_t>(FillerWord));
    } else {
      const uint32_t value =
          uint32_t{static_cast<uint8_t>(image[even])} | (uint32_t{static_cast<uint8_t>(image[even + 1])} << 8);
      batch += line_.EncodeWord(static_cast<int32_t>((value << 8) | cmdFill));
    }
  }
  batch += line_.EncodeWord(addressWord);
  batch += line_.EncodeWord(cmdErase);
  // Right behind the previous page's write wait; the loader does not listen while it
  // erases, and the write batch must not reach it before.
  line_.SendChars(std::move(batch));
  line_.WaitAfterLastCharacter(PageWaitUs);
  // The echoes of the batches before this one have come by now: this one's came after.
  while (line_.EchoesOwed() > 1) (void)line_.TakeEcho();

  batch = line_.EncodeWord(addressWord);
  batch += line_.EncodeWord(cmdWrite);
  line_.SendChars(std::move(batch));
  line_.WaitAfterLastCharacter(PageWaitUs);
  while (line_.EchoesOwed() > 1) (void)line_.TakeEcho();
}

void TDownloadRun::Programming(int index, uint32_t firstFlashWord, bool rowDetected) {
  const TDeviceProfile& profile = DeviceTable[static_cast<size_t>(index)];
  report_.At(verifyOnly_ ? TRunPlace::Verify : TRunPlace::Programming);
  if (!verifyOnly_) front_.Phase(TPhase::Programming);
  const uint32_t pageSize = profile.pageSize;

  // The device's first page, read before anything is changed; nothing depends on it.
  std::string firstPage;
  firstPage.reserve((pageSize + 1) * SlotLength);
  for (uint32_t k = 0; k <= pageSize; ++k) firstPage += line_.EncodeWord(ReadWordAt(2 * k));
  line_.ExchangeChars(firstPage);

  std::string image;
  if (const TCheckedImage* checked = front_.CheckedImage()) {
    // The bytes that were checked, and only while the file still gives them: a file
    // rewritten, removed or replaced since (a build that ran meanwhile) ends the run
    // here, before anything is written.
    if (!StillAsChecked(*checked)) {
      report_.At(TRunPlace::Image);
      End(TRunEnd::FileChanged,
          "the file no longer gives the image that was checked before the run; nothing was written");
      return;
    }
    image = checked->image;
  } else {
    image = LoadOwnImage();
  }
  RefuseOtherDevice(index, rowDetected);
  std::vector<TImageSpan> spans;
  front_.PrepareImage(image, index, spans);
  CheckStartOfPrepared(image, index);
  if (image.size() % 2 != 0) image.push_back(static_cast<char>(ErasedByte));

  report_.At(TRunPlace::Image);
  if (image.size() > profile.byteLimit) {
    End(TRunEnd::TooBig, TooBigText(image.size(), profile));
    return;
  }
  // The device's word 0 jumps to its resident loader; an image that puts something
  // else there would leave the device without a way back to the loader.
  if (profile.byteLimit < 0x10000) {
    if (image.size() < 2 || static_cast<uint8_t>(image[0]) != (firstFlashWord & 0xFF) ||
        static_cast<uint8_t>(image[1]) != ((firstFlashWord >> 8) & 0xFF)) {
      End(TRunEnd::FirstInstruction, FirstWordText(image, firstFlashWord));
      return;
    }
  }

  const uint32_t length = static_cast<uint32_t>(image.size());
  const TProgramPlan plan = PlanPages(length, 2 * pageSize, spans);
  report_.pages = static_cast<uint32_t>(plan.pages.size());
  report_.imagePages = (length + 2 * pageSize - 1) / (2 * pageSize);
  if (!verifyOnly_) {
    uint32_t done = 0;
    for (const uint32_t at : plan.pages) {
      report_.At(TRunPlace::Programming, at);
      front_.Progress(TPhase::Programming, done, plan.pageBytes);
      ProgramPage(image, at, pageSize);
      done += std::min(2 * pageSize, length - at);
    }
    front_.Progress(TPhase::Programming, plan.pageBytes, plan.pageBytes);
    front_.SetStatusText(kProgrammingDoneText);
  }

  std::string readBack;
  readBack.reserve(plan.blocks.size() * BlockBytes);
  front_.Phase(TPhase::Verify);
  if (!ReadBlocks(plan.blocks, TPhase::Verify, static_cast<uint32_t>(plan.blocks.size()) * BlockBytes, false,
                  readBack)) {
    End(TRunEnd::BadResponse, report_.seen);
    return;
  }

  report_.At(TRunPlace::Verify);
  report_.mismatch = CompareReadBack(image, DeviceBytes(image, plan, 2 * pageSize, readBack));
  if (!report_.mismatch) {
    report_.bytes = plan.ownBytes;
    End(TRunEnd::Happy);
  } else {
    End(TRunEnd::VerifyError, MismatchText(*report_.mismatch, verifyOnly_));
  }
}

// Reads the flash up to the byte limit and takes the common end; true when the image
// was read and the save follows.
bool TDownloadRun::Upload(const TDeviceProfile& profile, std::string& image) {
  front_.Phase(TPhase::Upload);
  const uint32_t limit = profile.byteLimit;
  const uint32_t total = (limit + BlockBytes - 1) / BlockBytes * BlockBytes;
  image.clear();
  image.reserve(total);
  std::vector<uint32_t> blocks;
  for (uint32_t at = 0; at < limit; at += BlockBytes) blocks.push_back(at);
  if (blocks.empty()) blocks.push_back(0);
  if (!ReadBlocks(blocks, TPhase::Upload, total, !front_.SingleRead(), image)) {
    image.clear();
    End(TRunEnd::BadResponse, report_.seen);
    return false;
  }
  image.resize(limit);
  report_.At(TRunPlace::Upload);
  report_.bytes = limit;
  front_.SetStatusText(kUploadedPrefix + std::to_string(total) + kUploadedSuffix);
  CommonEnd();
  return true;
}

// After the run: the save dialog and the file. The port is closed by now.
void TDownloadRun::Save(const std::string& image) {
  end_ = TRunEnd::SaveFailed;
  std::string fileName;
  if (!front_.AskSaveFileName(fileName)) {
    end_ = TRunEnd::SaveCancelled;
    return;
  }
  errno = 0;
  if ((saveRaw_ ? SaveRawImage(ResolveFileName(fileName), image) : SaveImage(fileName, image)) != 0) {
    const int error = errno;
    // An ordinary file is replaced only when complete, so a file of that name that was
    // there before is still as it was.
    front_.MessageBox("Could not write \"" + fileName + "\" (" + std::strerror(error != 0 ? error : EIO) +
                          "); the upload was not saved.",
                      kSaveFailedCaption, TIcon::Error);
    return;
  }
  end_ = TRunEnd::Saved;
}

}  // namespace fenwo
