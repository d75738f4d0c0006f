#include "download/DownloadRun.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "download/BuiltFor.h"
#include "download/DeviceDetect.h"
#include "download/DownloadRunParts.h"
#include "download/PrepareApp.h"
#include "fileformatreader/fileformatreader.h"
#include "line/DeviceTable.h"
#include "line/LoaderConstants.h"
#include "platform/IntegerParser.h"

namespace fenwo {

using run_parts::CheckStartOfPrepared;

std::string PageSizeMismatch(const TDeviceProfile& row, const TDeviceProfile& chip) {
  if (row.pageSize == chip.pageSize) return {};
  return "the loader answers as an " + ChipTitle(chip) + ", whose pages are " + std::to_string(chip.pageSize) +
         " words";
}

std::string WaitingHint(const std::string& baud, const std::string& characters, const std::string& port) {
  return "no answer from the loader after " + std::to_string(kWaitingHintMs / 1000) +
         " s: check the wiring and the pull-up on the line, that the device's loader was built for " + baud +
         " baud and " + characters + ", reset or power up the device now, and that no other program has " + port +
         " open";
}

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

}  // namespace fenwo
