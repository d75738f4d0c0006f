#pragma once
// The front of the command line: its options are the window's fields, the status line
// goes to standard output, message boxes, errors and the report of a failure to standard
// error. On a terminal the texts that repeat with a changing number become a progress
// bar, and the wait for the loader a line that counts the seconds (app/CliBar); with
// --progress json standard error carries one JSON object per line instead
// (app/CliJson). This unit decides what is shown; those two show it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "app/CliBar.h"
#include "app/CliJson.h"
#include "app/CliMessages.h"
#include "download/DownloadRun.h"
#include "line/DefaultSettings.h"
#include "line/Front.h"

namespace fenwo {

enum class TRunEnd;

// Every setting of the window, as text, with the window's defaults.
struct TLineSettings {
  std::string port = kDefaultPort;
  std::string simulate;                                             // a simulated device's name instead of a port
  int deviceIndex = -1;                                             // the device table's row; -1 detects it (-p auto)
  std::string deviceSource = "detected from the loader's answers";  // how the row was chosen, for -v
  std::string baud = kDefaultBaud;
  std::string bits = kDefaultBits;
  std::string drive0 = kDefaultDrive0;
  std::string drive1 = kDefaultDrive1;
  std::string receiveMask = kDefaultReceiveMask;
  std::string timeout = kDefaultTimeout;
  std::string syncKey = kDefaultSyncKey;
  std::optional<double> waitSeconds;
  bool quiet = false;
  bool verbose = false;
  bool jsonProgress = false;
  bool ignoreChecksum = false;
  uint32_t simLatencyMs = 0;            // the simulated device's adapter latency
  bool singleRead = false;              // an upload reads each word once
  bool asIs = false;                    // program a plain application without preparing it for the loader
  bool raw = false;                     // program a broken record file byte for byte
  int32_t linkTestMs = LinkTestMs;      // how long the link test runs (--link-test)
  TResetLine reset = TResetLine::None;  // the modem line pulsed into the chip's reset (--reset)
  bool verifyOnly = false;              // read back and compare, nothing written (verify)
};

class TCliFront final : public TFront {
 public:
  TCliFront(const TLineSettings& settings, std::string port, std::string flashSpec, std::string saveName);

  // The port the run opens (a simulated device's terminal is known only once it runs).
  void SetPort(std::string port) { port_ = std::move(port); }

  // The run's cancel flag: --wait sets it, and a cancel once the device is being
  // written is noted.
  void Attach(std::atomic<bool>& cancel) { cancel_ = &cancel; }

  // The image loaded before the wait, which the run is to program.
  void SetCheckedImage(TCheckedImage checked) { checked_ = std::move(checked); }
  const TCheckedImage* CheckedImage() override { return checked_ ? &*checked_ : nullptr; }

  std::string SettingText(TSetting setting) override;
  int DeviceIndex() override { return settings_.deviceIndex; }
  bool UploadChecked() override { return !saveName_.empty(); }
  bool SingleRead() override { return settings_.singleRead; }

  void SetStatusText(const std::string& text) override;
  void SetStatusColour(TColor) override {}
  void SetArmEnabled(bool) override {}
  void ProcessMessages() override;
  void MessageBox(const std::string& text, const std::string& caption, TIcon icon) override;
  void ShowException(const std::exception& error) override { Error(error.what()); }
  bool ChecksumPrompt(int) override { return settings_.ignoreChecksum; }
  bool AskSaveFileName(std::string& fileName) override;
  void Progress(TPhase phase, uint32_t done, uint32_t total) override;

  void Phase(TPhase phase) override;
  void Waiting(uint32_t elapsedMs) override;
  void SetProgressText(const std::string& text) override;
  void PortFailed(const std::string& text, const std::string& caption, const std::string& reason) override;
  // Ctrl-C ends a run that has written nothing yet.
  bool CancelBeforeWriting() override { return true; }
  void ReportFailure(const TRunReport& report) override;

  // The command line's own messages, on standard error (or as JSON objects).
  void Message(TMessageKind kind, const std::string& text);
  void Error(const std::string& message) { Message(TMessageKind::Error, message); }
  // A line of the command's own on standard output ("saved out.hex"); none with -q.
  void Output(const std::string& text);

  // After the run: with -v the last part's time; for a run that succeeded the one
  // summary line; under --progress json the closing object.
  void Finish(TRunEnd end, int exitStatus, const TRunReport& report);

  // The chips' rows are checked against the loader's answers, and -p auto takes the
  // detected one; the rows without a safety limit are taken as they are.
  bool DetectDevice() override;
  void DeviceDetected(const TDeviceProfile* chip) override;
  void PrepareImage(std::string& image, int deviceIndex, std::vector<TImageSpan>& spans) override;
  int32_t LinkTestLength() override { return settings_.linkTestMs; }
  TResetLine ResetLine() override { return settings_.reset; }

  // The link test's length in milliseconds: as the run's progress gives it, else the
  // default length.
  uint32_t LinkTestLengthMs() const { return linkTestTotalMs_; }

 private:
  using Clock = std::chrono::steady_clock;

  void StatusLine(const std::string& text);
  void DrawBar();
  double Rate() const;
  // Milliseconds of the link test so far, at most its length: as the run's progress
  // gives them, else by this front's clock since the test began.
  uint32_t LinkTestElapsedMs() const;
  // The progress object that says the link test has run its length, once.
  void LinkTestEnded();
  // What a second stop request says while the device is written or read.
  void SetStopNoteAt(TPhase phase, uint32_t address, uint32_t total);
  std::string Summary(TRunEnd end, const TRunReport& report) const;
  void NotePhaseTime();
  // A line of its own on standard error (an info object under --progress json), unless
  // quiet.
  void Note(const std::string& text);

  const TLineSettings& settings_;
  std::string port_;
  const std::string flashSpec_;
  const std::string saveName_;
  // Where the status lines go: standard output, or standard error while an upload saves
  // to standard output, which then holds the data alone.
  std::FILE* const statusOut_;
  const bool json_;
  TJsonProgress jsonOut_;
  // Lines that stand in place on standard error (the bar, the waiting line) can be
  // cleared before anything else reaches the terminal.
  const bool live_;
  const bool barOnTerminal_;
  TTerminalBar bar_;
  std::atomic<bool>* cancel_ = nullptr;
  std::optional<TCheckedImage> checked_;

  std::string lastStatus_;
  std::string firstError_;  // what ended a command that never got to a status text
  std::optional<TPhase> phase_;
  Clock::time_point phaseStart_{};
  std::optional<Clock::time_point> syncedAt_;
  bool waitExpired_ = false;
  bool cancelNoted_ = false;
  bool hinted_ = false;
  bool failureShown_ = false;
  bool prepareNoted_ = false;
  bool waitingNoted_ = false;  // the waiting line went to standard error once (-q)
  Clock::time_point linkTestStart_{};
  uint32_t linkTestTotalMs_ = static_cast<uint32_t>(LinkTestMs);
  std::optional<uint32_t> linkTestDoneMs_;
  bool linkTestEndShown_ = false;

  bool waitingLive_ = false;
  int64_t waitingSecond_ = -1;  // the second the waiting line or the JSON last showed

  // A series is on while its texts follow each other within one phase.
  bool seriesOn_ = false;
  TPhase seriesPhase_ = TPhase::Waiting;
  Clock::time_point lastSeriesPrint_{};
  Clock::time_point lastDraw_{};

  TPhase progressPhase_ = TPhase::Programming;
  bool progressStarted_ = false;
  uint32_t done_ = 0;
  uint32_t startDone_ = 0;
  uint32_t total_ = 0;
  Clock::time_point progressStart_{};
};

}  // namespace fenwo
