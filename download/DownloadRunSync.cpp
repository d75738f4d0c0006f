// The run's wait for the loader: the sync key pass by pass, then the health check.

#include "download/DownloadRun.h"

#include <chrono>
#include <string>
#include <thread>

#include "download/DownloadRunParts.h"
#include "line/LoaderConstants.h"
#include "platform/Clock.h"

namespace fenwo {

using run_parts::EchoAsSent;
using run_parts::HealthReadWord;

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

}  // namespace fenwo
