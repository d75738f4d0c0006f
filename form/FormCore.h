#pragma once
// The window's logic without a toolkit: every handler of the form, the run's front, the
// details kept of a run, and what the settings keep. A view (form/FormView.h) draws the
// controls and calls the handlers below for what the user does; the core reads and sets
// the controls through the view only. The core is the front the download run talks to.
//
// Every handler catches what would escape it and shows it in the error box, as the
// toolkit's default report did: no exception leaves a public call of the core (a Win32
// window procedure must not be crossed by one).

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "form/FormView.h"
#include "form/PortOffer.h"
#include "form/SettingsStore.h"
#include "form/WindowRunReport.h"
#include "line/Front.h"

namespace fenwo {

class TFormCore : public TFront {
 public:
  // The view must outlive the core.
  explicit TFormCore(TFormView& view);
  ~TFormCore() override;
  TFormCore(const TFormCore&) = delete;
  TFormCore& operator=(const TFormCore&) = delete;

  // ---- the handlers, by the controls' names; the view calls them for the user's acts.

  void SpeedButton1Click();  // browse for the flash file (open dialog, then Edit1)
  void SpeedButton2Click();  // browse for the EE file (open dialog, then Edit2 only)
  void CheckBox2Click();     // CheckBox2 was toggled: the EE row follows it
  void Edit1Change();        // Edit1's text changed, by any means: measure it
  void Button1Click();       // "Arm": the run, from the checks before it to its end
  void Button2Click();       // "Cancel": sets FCancel, nothing else
  void Button3Click();       // "default": the default sync key into Edit3

  // The button of the device name field: the chooser of the ports present; the one
  // chosen goes into the field.
  void PortListClick();
  // The device name field took the focus: the ports present are offered for typing.
  void PortFieldFocused();
  // Reads the ports present (PortLister), offers their paths for typing and returns
  // them. Raises what PortLister raises.
  std::vector<TPortOffer> OfferPorts();

  // Files dragged over the window (local paths, UTF-8): whether a drop would be taken
  // (one of them is a file, not a folder), and the drop itself: the first file goes
  // into the flash field (the same file again is measured again). True when taken.
  bool Droppable(const std::vector<std::string>& paths) const;
  bool DropFiles(const std::vector<std::string>& paths);

  // The user (or a signal) asks the window to close. True: it may close now, and the
  // settings have been saved where KeepSettingsIn said. False during a run: the run is
  // asked to stop where it can, and once it has ended the core calls the view's Close,
  // whose close asks here again.
  bool CloseQuery();

  // ---- settings between starts

  // Sets every remembered field from store, each value checked as a typed one is (one
  // Note names those refused, which keep the window's default); the flash field last,
  // which measures it.
  void RestoreSettings(const TSettingsStore& store);
  // Writes every remembered field into store and saves it; a failed save is told in a
  // Note. False when it failed.
  bool SaveSettings(TSettingsStore& store);
  // Restores from store now and saves to it when the window closes.
  void KeepSettingsIn(std::unique_ptr<TSettingsStore> store);
  // For this start only: the port and the device type point at a simulated device; the
  // stored ones are not replaced by these unless the user changes them.
  void PointAtSimulatedDevice(const std::string& path, int row);

  // ---- state

  bool RunActive() const { return runActive_; }
  TDownloadRun& Run() { return FRun; }
  TColor StatusColour() const { return statusColour_; }
  const TBar& Bar() const { return bar_; }
  const TRunTrace& Trace() const { return trace_; }

  // The ports the chooser offers (app/PortsOffered in the program); none unless set. It
  // may raise with the system's reason, which the error box shows. noPortsText is the
  // chooser's one entry when there are none.
  std::function<std::vector<TPortOffer>()> PortLister;
  std::string noPortsText = "no serial ports found";

  // Why the flash file, as its one read at Arm found it, gives nothing to program, in
  // a few words ("\"x.bin\" is an empty file"), or an empty text when it holds bytes;
  // for the details of "Nothing to program" (app/PreRunChecks in the program). Unless
  // set, an empty image gets a plain sentence.
  std::function<std::string(const TFlashFile& file)> NothingToProgramReason;

  // Why a flash file that read is not programmed as it stands, in the command line's
  // words, with the file's name in front (app/PreRunChecks in the program): record text
  // that does not read as records (its text would go in as raw bytes), data beyond
  // flash. The core refuses such a file in the length label and at Arm, before the port
  // opens; unless set, with a plain sentence.
  std::function<std::string(const TFlashFile& file)> FlashFileRefusal;

  // Prepares the image for the device table's row as `program` does (app/DeviceImage in
  // the program): a plain avr-gcc application gets the loader's jump at word 0, unless
  // asIs; detected says the row is the chip the loader answered as. Returns what was done
  // (empty: nothing) and raises, with what to do, for an image the row cannot take. The
  // image goes as it is unless set.
  // spans gets the prepared application's own parts (left empty: all of the image).
  std::function<std::string(std::string& image, std::vector<TImageSpan>& spans, int row, bool asIs, bool detected)>
      PrepareApplication;

  // Called once a run has ended (tests and the screenshot of a run wait for it).
  std::function<void()> onRunEnded;
  // Called at every progress report of a run.
  std::function<void(TPhase, uint32_t, uint32_t)> onProgress;

  // ---- the front (line/Front.h)

  std::string SettingText(TSetting setting) override;
  int DeviceIndex() override;
  bool UploadChecked() override;
  void SetStatusText(const std::string& text) override;
  void SetStatusColour(TColor colour) override;
  void SetArmEnabled(bool enabled) override;
  void ProcessMessages() override;
  void MessageBox(const std::string& text, const std::string& caption, TIcon icon) override;
  void ShowException(const std::exception& error) override;
  bool ChecksumPrompt(int mode) override;
  bool AskSaveFileName(std::string& fileName) override;
  void Progress(TPhase phase, uint32_t done, uint32_t total) override;
  const TCheckedImage* CheckedImage() override { return checked_ ? &*checked_ : nullptr; }
  void Phase(TPhase phase) override;
  void SetProgressText(const std::string& text) override;
  void PortFailed(const std::string& text, const std::string& caption, const std::string& reason) override;
  bool DetectDevice() override;
  void DeviceDetected(const TDeviceProfile* chip) override;
  void ReportFailure(const TRunReport& report) override;
  bool KeepRowUndetected() override { return true; }
  void PrepareImage(std::string& image, int deviceIndex, std::vector<TImageSpan>& spans) override;
  void Waiting(uint32_t elapsedMs) override;
  TResetLine ResetLine() override { return view_.ResetChoice(); }

 private:
  template <class F>
  void Guarded(F&& handler);
  void Measure();
  void SetFlashText(const std::string& text);
  void ShowFlashUsed(size_t length);
  std::string RefusalOf(const TFlashFile& file) const;
  void ShowRefusal(const std::string& text, const std::string& name);
  void ShowBar();
  void ResetBar();
  void EndOfRun(bool ran);
  void CheckFields();
  void CheckBeforeWriting();
  void SetDetails(const std::string& text);
  std::string DialogStart() const;

  TFormView& view_;
  TDownloadRun FRun;
  std::optional<TCheckedImage> checked_;  // loaded at Arm, for the run's length
  std::string emptyReason_;               // why checked_'s image is empty, from the read at Arm
  TColor statusColour_ = clBtnFace;
  TBar bar_;
  bool runActive_ = false;
  bool closePending_ = false;
  bool inEdit1Change_ = false;
  bool edit1ChangedAgain_ = false;
  bool settingFlash_ = false;
  TRunTrace trace_;
  std::string details_;                    // what the details line shows
  int64_t waitedSecond_ = -1;              // the last second of the wait the details line showed
  std::unique_ptr<TSettingsStore> store_;  // saved to when the window closes
  std::string simulatedPort_;              // what PointAtSimulatedDevice put into comdevice
  int simulatedRow_ = -1;                  // and into RadioGroup1
};

template <class F>
void TFormCore::Guarded(F&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    ShowException(std::runtime_error("An unknown error occurred."));
  }
}

}  // namespace fenwo
