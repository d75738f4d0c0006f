#pragma once
// The front of the command line: its options are the window's fields, the status line
// goes to standard output, message boxes and errors to standard error, and the texts
// that repeat with a changing number become a progress bar when standard error is a
// terminal.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "line/DefaultSettings.h"
#include "line/Front.h"

namespace fenwo {

// Every setting of the window, as text, with the window's defaults.
struct TLineSettings {
  std::string port = kDefaultPort;
  std::string simulate;  // a simulated device's name instead of a port
  int deviceIndex = -1;  // the device table's row; -1 detects it (-p auto)
  std::string baud = kDefaultBaud;
  std::string bits = kDefaultBits;
  std::string drive0 = kDefaultDrive0;
  std::string drive1 = kDefaultDrive1;
  std::string receiveMask = kDefaultReceiveMask;
  std::string timeout = kDefaultTimeout;
  std::string syncKey = kDefaultSyncKey;
  std::optional<double> waitSeconds;
  bool quiet = false;
  bool ignoreChecksum = false;
  uint32_t simLatencyMs = 0;  // the simulated device's adapter latency
  bool singleRead = false;    // an upload reads each word once
  bool asIs = false;          // program a plain application without preparing it for the loader
  bool raw = false;           // program a broken record file byte for byte
};

class TCliFront final : public TFront {
 public:
  TCliFront(const TLineSettings& settings, std::string port, std::string flashSpec, std::string saveName);

  // The run's cancel flag: --wait sets it, and a cancel after sync is noted.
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

  // The chips' rows are checked against the loader's answers, and -p auto takes the
  // detected one; the rows without a safety limit are taken as they are.
  bool DetectDevice() override;
  void DeviceDetected(const TChipFacts* chip) override;
  void PrepareImage(std::string& image, int deviceIndex) override;

  // Messages of the command line itself, on standard error.
  void Error(const std::string& message);

  const std::string& LastStatus() const { return lastStatus_; }
  bool WaitExpired() const { return waitExpired_; }

 private:
  using Clock = std::chrono::steady_clock;

  void DrawBar();
  void EndBar();
  // A line of its own on standard error, unless quiet.
  void Note(const std::string& text);

  const TLineSettings& settings_;
  const std::string port_;
  const std::string flashSpec_;
  const std::string saveName_;
  const bool barOnTerminal_;
  std::atomic<bool>* cancel_ = nullptr;
  std::optional<TCheckedImage> checked_;

  std::string lastStatus_;
  std::optional<TPhase> phase_;
  bool waitExpired_ = false;
  bool cancelNoted_ = false;
  bool prepareNoted_ = false;
  Clock::time_point linkTestStart_{};

  // A series is on while its texts follow each other within one phase.
  bool seriesOn_ = false;
  TPhase seriesPhase_ = TPhase::Waiting;
  Clock::time_point lastSeriesPrint_{};
  Clock::time_point lastDraw_{};
  bool barShown_ = false;

  TPhase progressPhase_ = TPhase::Programming;
  bool progressStarted_ = false;
  uint32_t done_ = 0;
  uint32_t startDone_ = 0;
  uint32_t total_ = 0;
  Clock::time_point progressStart_{};
};

}  // namespace fenwo
