#include "app/CliFront.h"

#include <cstdio>
#include <string>

#include "app/DeviceImage.h"
#include "app/PortText.h"
#include "download/DownloadRun.h"
#include "line/Line.h"
#include "line/LoaderConstants.h"
#include "platform/Console.h"

namespace fenwo {

namespace {

// How often the repeating texts ("programming address 64") may reach standard output
// when standard error is no terminal, and how often the progress bar is redrawn.
constexpr auto kSeriesPrintInterval = std::chrono::milliseconds(250);
constexpr auto kBarRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

}  // namespace

TCliFront::TCliFront(const TLineSettings& settings, std::string port, std::string flashSpec, std::string saveName)
    : settings_(settings),
      port_(std::move(port)),
      flashSpec_(std::move(flashSpec)),
      saveName_(std::move(saveName)),
      barOnTerminal_(!settings.quiet && StandardErrorIsTerminal()) {}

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

void TCliFront::SetStatusText(const std::string& text) {
  lastStatus_ = text;
  seriesOn_ = false;
  if (settings_.quiet) return;
  EndBar();
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

void TCliFront::Phase(TPhase phase) {
  phase_ = phase;
  if (phase == TPhase::LinkTest) linkTestStart_ = Clock::now();
}

// The moment to give up a wait that --wait bounds.
void TCliFront::Waiting(uint32_t elapsedMs) {
  if (!settings_.waitSeconds || waitExpired_ || cancel_ == nullptr || cancel_->load()) return;
  if (elapsedMs / 1000.0 >= *settings_.waitSeconds) {
    waitExpired_ = true;
    *cancel_ = true;
    Error("no answer from the loader within " + FormatSeconds(*settings_.waitSeconds) + " (--wait)");
  }
}

// A stop request (Ctrl-C, SIGTERM, a hang-up) after sync does not end the run: a device
// half written would be worse than a wait. Said once, with the way out.
void TCliFront::ProcessMessages() {
  const bool synced = phase_ && *phase_ != TPhase::Waiting;
  if (synced && !cancelNoted_ && cancel_ != nullptr && cancel_->load()) {
    cancelNoted_ = true;
    const bool writing = *phase_ == TPhase::Programming || *phase_ == TPhase::Verify;
    Error(writing ? "the device is being written; the run goes on to its end (a second signal stops "
                    "it at once)"
                  : "cancel noted: the loader has answered, so the run goes on to its end (a second "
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

bool TCliFront::DetectDevice() {
  return settings_.deviceIndex < 0 ||
         FindChipFacts(DeviceTable.at(static_cast<size_t>(settings_.deviceIndex)).name) != nullptr;
}

void TCliFront::DeviceDetected(const TChipFacts* chip) {
  const int chosen = settings_.deviceIndex;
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

void TCliFront::PrepareImage(std::string& image, int deviceIndex) {
  if (UploadChecked()) return;
  const TRowSource source = settings_.deviceIndex < 0 ? TRowSource::Detected : TRowSource::Given;
  TDeviceImage prepared = DeviceImage(image, deviceIndex, settings_.asIs, source);
  image = std::move(prepared.image);
  // The image is loaded once before the link test and again for the pages; once is
  // enough to say so.
  if (!prepared.note.empty() && !prepareNoted_) {
    prepareNoted_ = true;
    Note(prepared.note);
  }
}

void TCliFront::Note(const std::string& text) {
  if (settings_.quiet) return;
  EndBar();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
}

bool TCliFront::AskSaveFileName(std::string& fileName) {
  fileName = saveName_;
  return true;
}

void TCliFront::Progress(TPhase phase, uint32_t done, uint32_t total) {
  if (phase != progressPhase_ || done < done_ || !progressStarted_) {
    progressStart_ = Clock::now();
    progressStarted_ = true;
    startDone_ = done;
  }
  progressPhase_ = phase;
  done_ = done;
  total_ = total;
}

// A text that repeats with a changing number: a progress bar on a terminal, else the
// text itself, a few times a second at most.
void TCliFront::SetProgressText(const std::string& text) {
  lastStatus_ = text;
  const TPhase phase = phase_.value_or(TPhase::Waiting);
  const bool first = !seriesOn_ || phase != seriesPhase_;
  seriesOn_ = true;
  seriesPhase_ = phase;
  if (settings_.quiet) return;
  const Clock::time_point now = Clock::now();
  if (barOnTerminal_) {
    if (!first && now - lastDraw_ < kBarRedrawInterval) return;
    lastDraw_ = now;
    DrawBar();
    return;
  }
  if (!first && now - lastSeriesPrint_ < kSeriesPrintInterval) return;
  lastSeriesPrint_ = now;
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

void TCliFront::Error(const std::string& message) {
  EndBar();
  std::fflush(stdout);
  std::fprintf(stderr, "fenwo-loader: %s\n", message.c_str());
}

void TCliFront::DrawBar() {
  double fraction = 0;
  char detail[96];
  const char* label = "";
  if (phase_ == TPhase::LinkTest) {
    label = "link test";
    const double elapsed = std::chrono::duration<double>(Clock::now() - linkTestStart_).count();
    const double remaining = LinkTestMs / 1000.0 - elapsed;
    fraction = elapsed * 1000.0 / LinkTestMs;
    std::snprintf(detail, sizeof detail, "%4.1f s left", remaining > 0 ? remaining : 0.0);
  } else {
    label = phase_ == TPhase::Programming ? "programming" : phase_ == TPhase::Verify ? "verifying" : "uploading";
    fraction = total_ == 0 ? 1.0 : static_cast<double>(done_) / total_;
    const double seconds = std::chrono::duration<double>(Clock::now() - progressStart_).count();
    const double rate = seconds > 0 ? (done_ - startDone_) / seconds : 0;
    char left[32] = "--:--";
    if (rate > 0) {
      const long s = static_cast<long>((total_ - done_) / rate + 0.5);
      std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
    }
    std::snprintf(detail, sizeof detail, "%u/%u bytes  %.1f KiB/s  %s left", done_, total_, rate / 1024, left);
  }
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  std::fflush(stdout);
  std::fprintf(stderr, "\r%-11s [%s] %s\033[K", label, bar.c_str(), detail);
  std::fflush(stderr);
  barShown_ = true;
}

void TCliFront::EndBar() {
  if (!barShown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  barShown_ = false;
}

}  // namespace fenwo
