#include "app/CliFront.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/DeviceImage.h"
#include "app/PortText.h"
#include "download/DownloadRun.h"
#include "download/RunReport.h"
#include "fileformatreader/fileformatreader.h"
#include "line/DeviceTable.h"
#include "line/Line.h"
#include "line/LoaderConstants.h"
#include "platform/Console.h"
#include "platform/FileSave.h"
#include "platform/SignalGuard.h"

namespace fenwo {

namespace {

// How often the repeating texts ("programming address 64") may reach standard output
// when no bar stands in for them, and how often the progress bar is redrawn.
constexpr auto kSeriesPrintInterval = std::chrono::milliseconds(250);
constexpr auto kBarRedrawInterval = std::chrono::milliseconds(100);

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

std::string Tenths(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool LiveLinesFit(const TLineSettings& settings) {
  if (settings.jsonProgress || !StandardErrorIsTerminal()) return false;
  // A reader of standard output that runs apart may put a line on the terminal while the
  // bar stands on it, and no clearing of the bar can come between.
  return settings.quiet || StandardOutputIsTerminal() || !StandardOutputReaderRunsApart();
}

// "ATtiny85" for a chip's row, the table's name for the rows without a safety limit.
std::string DeviceTitle(int index) {
  if (index < 0 || index >= static_cast<int>(DeviceTable.size())) return "?";
  const TDeviceProfile& row = DeviceTable[static_cast<size_t>(index)];
  return row.IsChip() ? ChipTitle(row) : row.name;
}

}  // namespace

TCliFront::TCliFront(const TLineSettings& settings, std::string port, std::string flashSpec, std::string saveName)
    : settings_(settings),
      port_(std::move(port)),
      flashSpec_(std::move(flashSpec)),
      saveName_(std::move(saveName)),
      statusOut_(!saveName_.empty() && IsStandardOutput(ResolveFileName(saveName_)) ? stderr : stdout),
      json_(settings.jsonProgress),
      live_(LiveLinesFit(settings)),
      barOnTerminal_(live_ && !settings.quiet) {}

std::string TCliFront::SettingText(TSetting setting) {
  switch (setting) {
    case TSetting::Edit1: return flashSpec_;
    case TSetting::comdevice: return port_;
    case TSetting::combaud: return settings_.baud;
    case TSetting::combits: return settings_.bits;
    case TSetting::drivemask0: return settings_.drive0;
    case TSetting::drivemask1: return settings_.drive1;
    case TSetting::receivebitno: return settings_.receiveMask;
    case TSetting::timeoutv: return settings_.timeout;
    case TSetting::Edit3: return settings_.syncKey;
  }
  return std::string();
}

// Every line of the command line goes out through here or Message: a bar or waiting
// line that stands on the terminal is cleared first.
void TCliFront::StatusLine(const std::string& text) {
  bar_.Clear();
  std::fprintf(statusOut_, "%s\n", text.c_str());
  std::fflush(statusOut_);
}

void TCliFront::SetStatusText(const std::string& text) {
  lastStatus_ = text;
  seriesOn_ = false;
  if (json_) jsonOut_.Status(phase_.value_or(TPhase::Waiting), text);
  // The wait asks the user to act, so it stays also with -q: on a terminal a line that
  // counts the seconds, elsewhere the text once on standard error.
  if (text == kWaitingText && live_) {
    waitingLive_ = true;
    waitingSecond_ = -1;
    bar_.Waiting(0);
    return;
  }
  waitingLive_ = false;
  if (settings_.quiet) {
    if (text == kWaitingText && !json_ && !waitingNoted_) {
      waitingNoted_ = true;
      PrintMessage(TMessageKind::Info, text);
    }
    return;
  }
  StatusLine(text);
}

uint32_t TCliFront::LinkTestElapsedMs() const {
  if (linkTestDoneMs_) return std::min(*linkTestDoneMs_, LinkTestLengthMs());
  const double ms = SecondsSince(linkTestStart_) * 1000.0;
  return ms <= 0 ? 0 : ms >= LinkTestLengthMs() ? LinkTestLengthMs() : static_cast<uint32_t>(ms);
}

void TCliFront::LinkTestEnded() {
  if (!json_ || linkTestEndShown_) return;
  linkTestEndShown_ = true;
  jsonOut_.Progress(TPhase::LinkTest, LinkTestLengthMs(), LinkTestLengthMs(), std::nullopt);
}

// With -v, the time the part that has just ended took.
void TCliFront::NotePhaseTime() {
  if (phase_ && settings_.verbose) {
    Message(TMessageKind::Info, std::string(PhaseName(*phase_)) + " took " + Tenths(SecondsSince(phaseStart_)));
  }
}

void TCliFront::Phase(TPhase phase) {
  const Clock::time_point now = Clock::now();
  NotePhaseTime();
  phaseStart_ = now;
  if (phase == TPhase::HealthCheck) syncedAt_ = now;
  if (phase == TPhase::LinkTest) {
    linkTestStart_ = now;
    linkTestDoneMs_.reset();
    linkTestEndShown_ = false;
  }
  // A link test that gives way to the next part has run its whole length.
  if (phase_ == TPhase::LinkTest && phase != TPhase::LinkTest) LinkTestEnded();
  phase_ = phase;
  if (json_) jsonOut_.Phase(phase);
}

// Each pass of the waiting loop: the seconds on the waiting line, the hint once the
// wait has gone on for a while, and the end of a wait that --wait bounds.
void TCliFront::Waiting(uint32_t elapsedMs) {
  if (settings_.waitSeconds && !waitExpired_ && cancel_ != nullptr && !cancel_->load() &&
      elapsedMs / 1000.0 >= *settings_.waitSeconds) {
    waitExpired_ = true;
    *cancel_ = true;
    Error("no answer from the loader within " + FormatSeconds(*settings_.waitSeconds) + " (--wait)");
    return;
  }
  if (!hinted_ && elapsedMs >= kWaitingHintMs) {
    hinted_ = true;
    Message(TMessageKind::Hint, WaitingHint(settings_.baud, settings_.bits + "-bit characters (-b, --bits)", port_));
  }
  const int64_t second = elapsedMs / 1000;
  if (json_ && second != waitingSecond_) jsonOut_.Waiting(second);
  // Drawn again also where a message (the hint) took its place.
  if (waitingLive_ && (second != waitingSecond_ || !bar_.Shown())) bar_.Waiting(static_cast<uint32_t>(second));
  waitingSecond_ = second;
}

// A stop request (Ctrl-C, SIGTERM, a hang-up) once the device is being written or read
// does not end the run: a device half written would be worse than a wait. (Before, in
// the health check and the link test, the run ends "aborted" itself.) Said once, with the
// way out.
void TCliFront::ProcessMessages() {
  const bool pastTheChecks =
      phase_ && (*phase_ == TPhase::Programming || *phase_ == TPhase::Verify || *phase_ == TPhase::Upload);
  if (pastTheChecks && !cancelNoted_ && cancel_ != nullptr && cancel_->load()) {
    cancelNoted_ = true;
    const bool programming = !settings_.verifyOnly && (*phase_ == TPhase::Programming || *phase_ == TPhase::Verify);
    Error(programming ? "the device is being written; the run goes on to its end (a second signal stops "
                        "it at once)"
                      : "cancel noted: the device is being read, so the run goes on to its end (a second "
                        "signal stops it at once)");
  }
}

void TCliFront::MessageBox(const std::string& text, const std::string& caption, TIcon) {
  Error(text + " (" + caption + ")");
}

// The system's reason, where the port gave one, tells the user what to fix.
void TCliFront::PortFailed(const std::string& text, const std::string& caption, const std::string& reason) {
  std::string message = text + " (" + caption + ")";
  if (!reason.empty()) message += ": " + reason;
  Error(message);
  // A port that is not there, or that keeps the user out: what to try instead.
  if (text == kCannotOpenText) {
    if (const std::string hint = PortOpenHint(port_); !hint.empty()) Error(hint);
  }
}

void TCliFront::ReportFailure(const TRunReport& report) {
  failureShown_ = true;
  if (json_) {
    jsonOut_.Failure(report);
    return;
  }
  // With -q the status text was not shown; it comes first.
  if (settings_.quiet && !lastStatus_.empty() && report.place != TRunPlace::Sync) Error(lastStatus_);
  // A port lost while waiting has had its message.
  if (report.place == TRunPlace::Sync && report.portLost) return;
  if (!report.seen.empty()) Error(report.Text());
}

void TCliFront::Message(TMessageKind kind, const std::string& text) {
  if (kind == TMessageKind::Error && firstError_.empty()) firstError_ = text;
  if (json_) {
    jsonOut_.Message(kind, text);
    return;
  }
  bar_.Clear();
  std::fflush(stdout);
  PrintMessage(kind, text);
}

void TCliFront::Output(const std::string& text) {
  if (settings_.quiet) return;
  StatusLine(text);
}

// Every row: a chip's must be the chip that answers, and one without a safety limit must
// have its pages.
bool TCliFront::DetectDevice() { return true; }

void TCliFront::DeviceDetected(const TDeviceProfile* chip) {
  const int chosen = settings_.deviceIndex;
  if (chosen >= 0 && !DeviceTable.at(static_cast<size_t>(chosen)).IsChip()) {
    // A row without a safety limit: taken as it says on any loader but a chip of other pages.
    const TDeviceProfile& row = DeviceTable.at(static_cast<size_t>(chosen));
    if (chip != nullptr) {
      if (const std::string mismatch = PageSizeMismatch(row, *chip); !mismatch.empty()) {
        Error(std::string("-p ") + row.name + ": " + mismatch);
      }
    }
    return;
  }
  const std::string given =
      chosen < 0 ? std::string()
                 : std::string("-p ") + DeviceTable.at(static_cast<size_t>(chosen)).name + " given, but ";
  if (chip == nullptr) {
    std::string chips;
    for (size_t i = 0; i < kChips.size(); ++i) {
      chips += (i == 0 ? "" : i + 1 == kChips.size() ? " and " : ", ") + ChipTitle(kChips[i]);
    }
    Error((given.empty() ? std::string("the loader answers, but ") : given + "the loader answers ") +
          "as none of the " + chips +
          ": its signature is in none of their last words. Name the device with -p (nosafety16, "
          "nosafety32 or nosafety64 for one without a safety limit)");
    return;
  }
  if (chosen >= 0 && chosen != DeviceIndexOf(chip->name)) {
    Error(given + "the loader answers as an " + ChipTitle(*chip));
    return;
  }
  Note(DeviceLine(*chip));
}

void TCliFront::PrepareImage(std::string& image, int deviceIndex, std::vector<TImageSpan>& spans) {
  if (UploadChecked()) return;
  const TRowSource source = settings_.deviceIndex < 0 ? TRowSource::Detected : TRowSource::Given;
  TDeviceImage prepared = DeviceImage(image, deviceIndex, settings_.asIs, source);
  image = std::move(prepared.image);
  spans = std::move(prepared.spans);
  // The image is loaded once before the link test and again for the pages; once is
  // enough to say so.
  if (!prepared.note.empty() && !prepareNoted_) {
    prepareNoted_ = true;
    Note(prepared.note);
  }
}

void TCliFront::Note(const std::string& text) {
  if (settings_.quiet && !json_) return;
  Message(TMessageKind::Info, text);
}

bool TCliFront::AskSaveFileName(std::string& fileName) {
  fileName = saveName_;
  return true;
}

void TCliFront::Progress(TPhase phase, uint32_t done, uint32_t total) {
  // The link test counts milliseconds of its length; its objects go with its status
  // texts (SetProgressText), the one at its end here.
  if (phase == TPhase::LinkTest) {
    linkTestTotalMs_ = total;
    linkTestDoneMs_ = done;
    if (done >= total) LinkTestEnded();
    return;
  }
  if (phase != progressPhase_ || done < done_ || !progressStarted_) {
    progressStart_ = Clock::now();
    progressStarted_ = true;
    startDone_ = done;
  }
  progressPhase_ = phase;
  done_ = done;
  total_ = total;
  SetStopNoteAt(phase, done, total);
  if (json_) jsonOut_.Progress(phase, done, total, Rate());
}

// A second stop request ends the program where it stands; it says so, and what that
// leaves (the exit work writes it, platform/SignalGuard).
void TCliFront::SetStopNoteAt(TPhase phase, uint32_t address, uint32_t total) {
  const std::string at = " address " + std::to_string(address);
  std::string text;
  switch (phase) {
    case TPhase::Programming:
      text = "stopped at programming" + at + " of " + std::to_string(total) +
             ": the flash is incomplete; run program again";
      break;
    case TPhase::Verify:
      text = "stopped at verify" + at + ": the flash was written but not verified; run program again";
      break;
    case TPhase::Upload: text = "stopped at upload" + at + ": nothing was saved"; break;
    case TPhase::Waiting:
    case TPhase::HealthCheck:
    case TPhase::LinkTest: SetStopNote(""); return;
  }
  SetStopNote(json_ ? JsonMessageLine(TMessageKind::Error, text) : "fenwo-loader: " + text + "\n");
}

// Bytes per second in the current phase so far.
double TCliFront::Rate() const {
  const double seconds = SecondsSince(progressStart_);
  return seconds > 0 ? (done_ - startDone_) / seconds : 0;
}

// A text that repeats with a changing number: a progress bar on a terminal, else the
// text itself, a few times a second at most.
void TCliFront::SetProgressText(const std::string& text) {
  lastStatus_ = text;
  const TPhase phase = phase_.value_or(TPhase::Waiting);
  const bool first = !seriesOn_ || phase != seriesPhase_;
  seriesOn_ = true;
  seriesPhase_ = phase;
  const Clock::time_point now = Clock::now();
  // The texts that a line shows, a few times a second.
  const bool due = first || now - lastSeriesPrint_ >= kSeriesPrintInterval;
  if (due) lastSeriesPrint_ = now;
  if (json_) {
    // The link test's countdown comes thousands of times on a fast line: in JSON as on
    // a pipe, with its time as progress. The other series, once a page or block, whole.
    if (phase != TPhase::LinkTest) {
      jsonOut_.Status(phase, text);
    } else if (due) {
      jsonOut_.Progress(TPhase::LinkTest, LinkTestElapsedMs(), LinkTestLengthMs(), std::nullopt);
      jsonOut_.Status(phase, text);
    }
  }
  if (settings_.quiet) return;
  if (barOnTerminal_) {
    if (!first && now - lastDraw_ < kBarRedrawInterval) return;
    lastDraw_ = now;
    DrawBar();
    return;
  }
  if (due) StatusLine(text);
}

std::string TCliFront::Summary(TRunEnd end, const TRunReport& report) const {
  const std::string device = DeviceTitle(report.deviceIndex);
  std::string where = device + " on " + port_;
  if (!settings_.simulate.empty()) {
    const std::string simulated = DeviceTitle(DeviceIndexOf(settings_.simulate));
    where = simulated == device ? "simulated " + device : device + " on a simulated " + simulated;
  }
  const std::string seconds = Tenths(syncedAt_ ? SecondsSince(*syncedAt_) : 0.0);
  if (end == TRunEnd::Happy) {
    // Where only a prepared application's own pages went out, how many.
    const std::string pages = report.pages < report.imagePages
                                  ? " in " + std::to_string(report.pages) + (report.pages == 1 ? " page" : " pages")
                                  : std::string();
    return std::to_string(report.bytes) + " bytes" + pages +
           (settings_.verifyOnly ? " verified in " : " programmed and verified in ") + seconds + " (" + where + ")";
  }
  if (end == TRunEnd::Saved) {
    return "uploaded " + std::to_string(report.bytes) + " bytes to " + saveName_ + " in " + seconds + " (" + where +
           ")";
  }
  // A run that ended in a failure status, with its report; one that never got going
  // (a port that does not open, a file that cannot be read), with its error.
  if (lastStatus_.empty()) return firstError_;
  if (report.seen.empty()) return lastStatus_;
  return lastStatus_ + " (" + report.Text() + ")";
}

void TCliFront::Finish(TRunEnd end, int exitStatus, const TRunReport& report) {
  SetStopNote("");
  NotePhaseTime();
  bar_.Clear();
  const bool success = end == TRunEnd::Happy || end == TRunEnd::Saved;
  const std::string summary = Summary(end, report);
  if (json_) {
    const char* result = success                   ? "success"
                         : end == TRunEnd::Aborted ? "aborted"
                         : exitStatus == 1         ? "failure"
                                                   : "error";
    jsonOut_.End(result, lastStatus_, summary, exitStatus);
    return;
  }
  if (success) {
    Message(TMessageKind::Info, summary);
  } else if (exitStatus == 1 && settings_.quiet && !failureShown_ && !lastStatus_.empty()) {
    Error(lastStatus_);
  }
}

void TCliFront::DrawBar() {
  if (phase_ == TPhase::LinkTest) {
    bar_.LinkTest(LinkTestElapsedMs(), LinkTestLengthMs());
  } else {
    bar_.Transfer(phase_.value_or(TPhase::Programming), done_, total_, Rate());
  }
}

}  // namespace fenwo
