#pragma once
// A front for tests: settings come from a map that starts with the window's defaults,
// and everything the run shows or asks is recorded, in order, for the test to look at.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "download/RunReport.h"
#include "line/DefaultSettings.h"
#include "line/Front.h"

namespace fenwo {

class TRecordingFront : public TFront {
 public:
  struct TBox {
    std::string text;
    std::string caption;
    TIcon icon;
  };
  struct TProgress {
    TPhase phase;
    uint32_t done;
    uint32_t total;
  };
  struct TPortFailure {
    std::string text;
    std::string caption;
    std::string reason;
  };

  static const char* PhaseName(TPhase phase) {
    switch (phase) {
      case TPhase::Waiting: return "waiting";
      case TPhase::HealthCheck: return "health";
      case TPhase::LinkTest: return "linktest";
      case TPhase::Programming: return "programming";
      case TPhase::Verify: return "verify";
      case TPhase::Upload: return "upload";
    }
    return "?";
  }

  // The window's defaults, with this platform's device path.
  static std::map<TSetting, std::string> DefaultSettings() {
    return {
        {TSetting::Edit1, ""},
        {TSetting::comdevice, kDefaultPort},
        {TSetting::combaud, kDefaultBaud},
        {TSetting::combits, kDefaultBits},
        {TSetting::drivemask0, kDefaultDrive0},
        {TSetting::drivemask1, kDefaultDrive1},
        {TSetting::receivebitno, kDefaultReceiveMask},
        {TSetting::timeoutv, kDefaultTimeout},
        {TSetting::Edit3, kDefaultSyncKey},
    };
  }

  // Inputs: change them freely, also from the hooks below.
  std::map<TSetting, std::string> settings = DefaultSettings();
  int deviceIndex = kDefaultDeviceIndex;
  bool upload = false;
  bool checksumAnswer = false;       // what ChecksumPrompt answers
  bool cancelBeforeWriting = false;  // what CancelBeforeWriting answers
  bool detectDevice = false;         // what DetectDevice answers
  bool saveConfirmed = false;        // whether AskSaveFileName confirms
  std::string saveFileName;          // the name it gives then

  // Called at every ProcessMessages, after it is counted (press Cancel from here).
  std::function<void()> onPump;
  // Called at every MessageBox, after it is recorded.
  std::function<void(const TBox&)> onMessageBox;
  // Called at every Waiting tick, after it is recorded.
  std::function<void(uint32_t)> onWaiting;
  // Called at every PrepareImage, after it is recorded (change the image, or raise).
  std::function<void(std::string&, int)> onPrepareImage;
  // What PrepareImage gives the run as the image's own spans (empty: all of it).
  std::vector<TImageSpan> preparedSpans;
  int32_t linkTestMs = LinkTestMs;          // what LinkTestLength answers
  TResetLine resetLine = TResetLine::None;  // what ResetLine answers

  // What happened.
  std::vector<std::string> statusTexts;
  // Whether the status line showed text at any time.
  bool Shown(const std::string& text) const {
    for (const std::string& t : statusTexts)
      if (t == text) return true;
    return false;
  }
  std::vector<TColor> statusColours;
  std::vector<bool> armStates;  // every SetArmEnabled, in order
  bool armEnabled = true;       // the state the last SetArmEnabled left
  int pumps = 0;
  std::vector<TBox> boxes;
  std::vector<std::string> exceptions;  // what() of every ShowException
  std::vector<int> checksumPrompts;     // the mode of every ChecksumPrompt
  int saveDialogs = 0;
  std::vector<TProgress> progress;
  std::vector<uint32_t> waitingMs;  // the elapsed time of every Waiting tick
  std::vector<TPortFailure> portFailures;
  std::vector<TRunReport> failures;  // every ReportFailure's report (in neither list below)
  // The calls for fronts that show more than the status line, one line each, in order:
  // "phase:<name>", "waiting", "progress:<name> <done>/<total>", "progress-text:<text>",
  // "port-failed:<text>|<reason>", "detected:<chip name or none>",
  // "prepare:<device index> <image bytes>". (A progress text and a port failure also go on to
  // SetStatusText and MessageBox, and so into events.)
  std::vector<std::string> steps;
  // One line per call, in order: "status:<text>", "colour:<hex>", "arm:0|1", "pump",
  // "box:<text>|<caption>", "exception:<what>", "checksum:<mode>", "save".
  std::vector<std::string> events;

  // Forgets everything recorded so far, as if no run had been made (the inputs and the
  // hooks stay). A test that makes many runs with one front calls it between them.
  virtual void Forget() {
    statusTexts.clear();
    statusColours.clear();
    armStates.clear();
    pumps = 0;
    boxes.clear();
    exceptions.clear();
    checksumPrompts.clear();
    saveDialogs = 0;
    progress.clear();
    waitingMs.clear();
    portFailures.clear();
    steps.clear();
    events.clear();
  }

  std::string SettingText(TSetting setting) override {
    auto it = settings.find(setting);
    return it == settings.end() ? std::string() : it->second;
  }
  int DeviceIndex() override { return deviceIndex; }
  bool UploadChecked() override { return upload; }

  void SetStatusText(const std::string& text) override {
    statusTexts.push_back(text);
    events.push_back("status:" + text);
  }
  void SetStatusColour(TColor colour) override {
    statusColours.push_back(colour);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(colour));
    events.push_back(std::string("colour:") + hex);
  }
  void SetArmEnabled(bool enabled) override {
    armStates.push_back(enabled);
    armEnabled = enabled;
    events.push_back(enabled ? "arm:1" : "arm:0");
  }
  void ProcessMessages() override {
    ++pumps;
    events.push_back("pump");
    if (onPump) onPump();
  }
  void MessageBox(const std::string& text, const std::string& caption, TIcon icon) override {
    boxes.push_back({text, caption, icon});
    events.push_back("box:" + text + "|" + caption);
    if (onMessageBox) onMessageBox(boxes.back());
  }
  void ShowException(const std::exception& error) override {
    exceptions.push_back(error.what());
    events.push_back(std::string("exception:") + error.what());
  }
  bool ChecksumPrompt(int mode) override {
    checksumPrompts.push_back(mode);
    events.push_back("checksum:" + std::to_string(mode));
    return checksumAnswer;
  }
  bool AskSaveFileName(std::string& fileName) override {
    ++saveDialogs;
    events.push_back("save");
    if (saveConfirmed) fileName = saveFileName;
    return saveConfirmed;
  }
  void Progress(TPhase phase, uint32_t done, uint32_t total) override {
    progress.push_back({phase, done, total});
    steps.push_back(std::string("progress:") + PhaseName(phase) + " " + std::to_string(done) + "/" +
                    std::to_string(total));
  }
  void Phase(TPhase phase) override { steps.push_back(std::string("phase:") + PhaseName(phase)); }
  void Waiting(uint32_t elapsedMs) override {
    waitingMs.push_back(elapsedMs);
    steps.push_back("waiting");
    if (onWaiting) onWaiting(elapsedMs);
  }
  void SetProgressText(const std::string& text) override {
    steps.push_back("progress-text:" + text);
    TFront::SetProgressText(text);
  }
  bool DetectDevice() override { return detectDevice; }
  void DeviceDetected(const TDeviceProfile* chip) override {
    steps.push_back(std::string("detected:") + (chip == nullptr ? "none" : chip->name));
  }
  void PrepareImage(std::string& image, int index, std::vector<TImageSpan>& spans) override {
    steps.push_back("prepare:" + std::to_string(index) + " " + std::to_string(image.size()));
    if (onPrepareImage) onPrepareImage(image, index);
    spans = preparedSpans;
  }
  int32_t LinkTestLength() override { return linkTestMs; }
  TResetLine ResetLine() override { return resetLine; }
  void PortFailed(const std::string& text, const std::string& caption, const std::string& reason) override {
    portFailures.push_back({text, caption, reason});
    steps.push_back("port-failed:" + text + "|" + reason);
    TFront::PortFailed(text, caption, reason);
  }
  bool CancelBeforeWriting() override { return cancelBeforeWriting; }
  void ReportFailure(const TRunReport& report) override { failures.push_back(report); }
};

}  // namespace fenwo
