#include "form/FormCore.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>

#include "fileformatreader/fileformatreader.h"
#include "form/FormFiles.h"
#include "form/FormTexts.h"
#include "form/SettingKeys.h"
#include "line/DefaultSettings.h"
#include "line/SettingChecks.h"

namespace fenwo {

namespace {

TField FieldOf(TSetting setting) {
  switch (setting) {
    case TSetting::Edit1: return TField::Edit1;
    case TSetting::comdevice: return TField::comdevice;
    case TSetting::combaud: return TField::combaud;
    case TSetting::combits: return TField::combits;
    case TSetting::drivemask0: return TField::drivemask0;
    case TSetting::drivemask1: return TField::drivemask1;
    case TSetting::receivebitno: return TField::receivebitno;
    case TSetting::timeoutv: return TField::timeoutv;
    case TSetting::Edit3: return TField::Edit3;
  }
  return TField::Edit1;
}

// "2 of 5" in the bar's texts.
std::string Of(uint32_t done, uint32_t total) { return std::to_string(done) + " of " + std::to_string(total); }

}  // namespace

TFormCore::TFormCore(TFormView& view) : view_(view), FRun(*this) {}

TFormCore::~TFormCore() = default;

// ---- the handlers

void TFormCore::SpeedButton1Click() {
  Guarded([this] {
    std::string name;
    if (!view_.RunFileDialog(TFileDialog::Open, name)) return;
    // Choosing the same file again reads it again: it may have been rebuilt meanwhile.
    SetFlashText(name);
  });
}

void TFormCore::SpeedButton2Click() {
  Guarded([this] {
    std::string name;
    if (view_.RunFileDialog(TFileDialog::Open, name)) view_.SetFieldText(TField::Edit2, name);
  });
}

void TFormCore::CheckBox2Click() {
  Guarded([this] {
    const bool on = view_.Checked(TCheck::CheckBox2);
    view_.SetEnabled(TControl::Edit2, on);
    view_.SetEnabled(TControl::SpeedButton2, on);
  });
}

void TFormCore::Edit1Change() {
  // The core's own set of the field measures once, after the set.
  if (settingFlash_) return;
  Guarded([this] { Measure(); });
}

void TFormCore::SetFlashText(const std::string& text) {
  settingFlash_ = true;
  try {
    view_.SetFieldText(TField::Edit1, text);
  } catch (...) {
    settingFlash_ = false;
    throw;
  }
  settingFlash_ = false;
  Measure();
}

void TFormCore::Measure() {
  // The error box and the checksum prompt run modal loops; a change of the field that
  // arrives while one is up is measured once this one is done, never inside it.
  if (inEdit1Change_) {
    edit1ChangedAgain_ = true;
    return;
  }
  inEdit1Change_ = true;
  // Whatever leaves the loop, the next change is measured again.
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{inEdit1Change_};
  do {
    edit1ChangedAgain_ = false;
    std::string spec;
    try {
      spec = view_.FieldText(TField::Edit1);
      if (checked_) {
        // During a run the image loaded at Arm is the one programmed: this load only
        // compares with it (without asking about checksums again), and a file that no
        // longer gives it ends the run before anything is written.
        size_t length = 0;
        const bool same = LoadsAsChecked(spec, *checked_, &length);
        if (!same) FRun.FlashFileChanged();
        ShowFlashUsed(length);
      } else {
        const std::string image = LoadImage(spec, [this](int mode) { return ChecksumPrompt(mode); });
        ShowFlashUsed(image.size());
      }
    } catch (const std::exception& error) {
      if (checked_) FRun.FlashFileChanged();
      // A fill form being typed does not convert on most keys; a box for each would
      // take the next key. The label says what is wrong until the text converts; Arm
      // still shows the box. The label sits below the field, so the file's name before
      // a load error goes (the tip keeps the whole message).
      std::string text = error.what();
      const std::string named = "\"" + ResolveFileName(spec) + "\": ";
      if (text.size() > named.size() && text.compare(0, named.size(), named) == 0) text.erase(0, named.size());
      view_.SetLengthText(text, true, error.what());
    }
  } while (edit1ChangedAgain_);
}

void TFormCore::ShowFlashUsed(size_t length) {
  view_.SetLengthText(std::to_string(length) + kFlashUsedSuffix, false, "");
}

void TFormCore::ShowBar() { view_.SetBar(bar_); }

void TFormCore::ResetBar() {
  const bool failed = bar_.failed;
  bar_ = TBar();
  bar_.failed = failed;
  ShowBar();
}

void TFormCore::CheckFields() {
  // Every field the run reads, checked as the command line checks its options, before
  // the port is opened: a value the run would refuse only later (the sync key, once the
  // wait has begun) or take as it should not (a negative baud rate) ends here.
  for (const TSetting setting : kCheckedSettings) {
    const std::string text = view_.FieldText(FieldOf(setting));
    if (const std::string problem = SettingProblem(setting, text); !problem.empty()) {
      throw std::runtime_error(std::string(SettingCaption(setting)) + ": " + problem + ".");
    }
  }
}

void TFormCore::Button1Click() {
  if (runActive_) return;  // Arm is disabled during a run; this guards a direct call too
  runActive_ = true;
  trace_ = TRunTrace();
  bar_ = TBar();
  ShowBar();
  view_.SetDetails(std::string());
  // The flash file is loaded once, here, and what the run programs is this image: the
  // checksum question comes now, and a file changed later (a build that runs while the
  // loader is awaited) ends the run instead of being programmed unseen. A
  // specification that does not load ends here, before the port is opened, and so does
  // Cancel in the checksum question: it stops, as the question says, rather than have
  // the file's text taken as the image. So does a field the run could not take.
  Guarded([this] {
    trace_.port = view_.FieldText(TField::comdevice);
    CheckFields();
    TCheckedImage checked;
    checked.image = LoadImage(view_.FieldText(TField::Edit1), [this, &checked](int mode) {
      checked.checksumAnswer = ChecksumPrompt(mode);
      return *checked.checksumAnswer;
    });
    if (checked.checksumAnswer == false) {
      throw EWindowStop(
          kAbortedText, clBtnFace,
          "Cancel in the checksum question stopped the run before the port was opened; nothing was written.");
    }
    ShowFlashUsed(checked.image.size());
    checked_ = std::move(checked);
    // An image that holds nothing to program stops here, before the port opens; the
    // check before the first page catches an upload unticked while the loader is awaited.
    if (!view_.Checked(TCheck::uploadb)) {
      try {
        CheckBeforeWriting();
      } catch (...) {
        checked_.reset();
        throw;
      }
    }
  });
  const bool ran = checked_.has_value();
  if (ran) Guarded([this] { FRun.Button1Click(); });
  checked_.reset();
  runActive_ = false;
  // Whatever happened, a run that is over leaves Arm usable.
  Guarded([this] { view_.SetEnabled(TControl::Button1, true); });
  Guarded([this, ran] { EndOfRun(ran); });
  if (closePending_) {
    closePending_ = false;
    Guarded([this] { view_.Close(); });
  }
}

void TFormCore::EndOfRun(bool ran) {
  // A run that did not begin ended at Arm: its load raised (and was shown), or the
  // window stopped it.
  const TRunEnd end = ran ? FRun.LastEnd() : TRunEnd::Error;
  const bool failed = trace_.stop ? trace_.stop->Colour() == clLightRed : RunFailed(end);
  if (failed) {
    bar_.failed = true;
    bar_.maximum = 1;
    bar_.value = 1;
    if (trace_.stop)
      bar_.text = kBarStoppedText;
    else if (trace_.phase)
      bar_.text = std::string(PhaseName(*trace_.phase)) + " failed";
    else
      bar_.text = kBarFailedText;
    ShowBar();
  }
  view_.SetDetails(RunEndDetails(end, trace_, view_.ItemIndex()));
  if (onRunEnded) onRunEnded();
}

void TFormCore::CheckBeforeWriting() {
  // What the run programs is the image loaded at Arm; a file changed since is the
  // run's own to find.
  if (!checked_) return;
  std::string reason;
  if (NothingToProgramReason) {
    reason = NothingToProgramReason(view_.FieldText(TField::Edit1), checked_->image);
  } else if (checked_->image.empty()) {
    reason = "the flash file specification gives no bytes";
  }
  if (!reason.empty()) throw EWindowStop(kNothingToProgramText, clLightRed, "Nothing was written: " + reason + ".");
}

void TFormCore::Button2Click() { FRun.FCancel = true; }

void TFormCore::Button3Click() {
  Guarded([this] { view_.SetFieldText(TField::Edit3, kDefaultSyncKey); });
}

// ---- ports offered

std::vector<TPortOffer> TFormCore::OfferPorts() {
  std::vector<TPortOffer> ports;
  if (PortLister) ports = PortLister();
  std::vector<std::string> paths;
  paths.reserve(ports.size());
  for (const TPortOffer& port : ports) paths.push_back(port.path);
  view_.OfferPortPaths(paths);
  return ports;
}

void TFormCore::PortFieldFocused() {
  Guarded([this] { OfferPorts(); });
}

void TFormCore::PortListClick() {
  Guarded([this] {
    const std::vector<TPortOffer> ports = OfferPorts();
    const std::string current = view_.FieldText(TField::comdevice);
    std::vector<TPortItem> items;
    items.reserve(ports.size());
    for (const TPortOffer& port : ports) {
      std::string text = port.path;
      if (!port.description.empty()) text += "    " + port.description;
      items.push_back({port.path, text, port.path == current});
    }
    const int chosen = view_.ChoosePort(items, noPortsText);
    if (chosen >= 0 && chosen < static_cast<int>(items.size())) {
      view_.SetFieldText(TField::comdevice, items[static_cast<size_t>(chosen)].path);
    }
  });
}

// ---- files dropped

bool TFormCore::Droppable(const std::vector<std::string>& paths) const {
  return std::any_of(paths.begin(), paths.end(), IsFile);
}

bool TFormCore::DropFiles(const std::vector<std::string>& paths) {
  const auto file = std::find_if(paths.begin(), paths.end(), IsFile);
  if (file == paths.end()) return false;
  // The same file dropped again is read again, as when it is chosen again.
  Guarded([this, &file] { SetFlashText(*file); });
  return true;
}

// ---- closing

bool TFormCore::CloseQuery() {
  if (runActive_) {
    // The run owns the port and may be writing flash: ask it to stop where it can
    // (while it waits for the loader) and close once it has taken its end.
    FRun.FCancel = true;
    closePending_ = true;
    return false;
  }
  if (store_) Guarded([this] { SaveSettings(*store_); });
  return true;
}

// ---- the front

std::string TFormCore::SettingText(TSetting setting) {
  return SettingDigits(setting, view_.FieldText(FieldOf(setting)));
}

int TFormCore::DeviceIndex() { return view_.ItemIndex(); }

bool TFormCore::UploadChecked() { return view_.Checked(TCheck::uploadb); }

void TFormCore::SetStatusText(const std::string& text) { view_.SetStatusText(text); }

void TFormCore::SetStatusColour(TColor colour) {
  statusColour_ = colour;
  view_.SetStatusColour(colour);
}

void TFormCore::SetArmEnabled(bool enabled) { view_.SetEnabled(TControl::Button1, enabled); }

void TFormCore::ProcessMessages() { view_.ProcessMessages(); }

void TFormCore::MessageBox(const std::string& text, const std::string& caption, TIcon icon) {
  if (runActive_) trace_.box = text;
  TBox box;
  box.text = text;
  box.caption = caption;
  box.icon = icon;
  view_.ShowBox(box);
}

void TFormCore::ShowException(const std::exception& error) {
  if (const auto* stop = dynamic_cast<const EWindowStop*>(&error)) {
    // The window's own end of a run: the status line says it, the details follow.
    trace_.stop = *stop;
    SetStatusText(stop->what());
    SetStatusColour(stop->Colour());
    return;
  }
  if (runActive_) trace_.error = error.what();
  try {
    MessageBox(error.what(), kFormCaption, TIcon::Error);
  } catch (...) {
    // A view that cannot show the box has nothing better to offer.
  }
}

bool TFormCore::ChecksumPrompt(int mode) {
  // No owner window: the reader asks on its own account.
  TBox box;
  box.text = ChecksumPromptText(mode);
  box.caption = kChecksumCaption;
  box.icon = TIcon::Warning;
  box.buttons = TButtons::OkCancel;
  box.defaultAnswer = TAnswer::Ok;
  box.owned = false;
  return view_.ShowBox(box) == TAnswer::Ok;
}

bool TFormCore::AskSaveFileName(std::string& fileName) {
  std::string name;
  if (!view_.RunFileDialog(TFileDialog::Save, name) || name.empty()) return false;
  // The file is Intel HEX: a name typed without a suffix gets .hex, as the dialog's
  // own default suffix would give. A file of that name is not replaced unasked.
  const std::string suffixed = WithSaveSuffix(name);
  if (suffixed != name && FileExists(suffixed)) {
    TBox box;
    box.text = "\"" + suffixed + "\" already exists.\nReplace it?";
    box.caption = kFormCaption;
    box.icon = TIcon::Warning;
    box.buttons = TButtons::YesNo;
    box.defaultAnswer = TAnswer::No;
    if (view_.ShowBox(box) != TAnswer::Yes) return false;
  }
  fileName = suffixed;
  trace_.savedTo = fileName;
  return true;
}

void TFormCore::Phase(TPhase phase) {
  trace_.phase = phase;
  switch (phase) {
    case TPhase::Waiting: ResetBar(); break;
    case TPhase::LinkTest:
      // The link test's time counts down in its status texts; the bar shows it.
      bar_.maximum = static_cast<uint32_t>(LinkTestMs);
      bar_.value = 0;
      bar_.text = "link test: " + Of(0, static_cast<uint32_t>(LinkTestMs)) + " ms";
      ShowBar();
      break;
    case TPhase::Programming: CheckBeforeWriting(); break;
    case TPhase::HealthCheck:
    case TPhase::Verify:
    case TPhase::Upload: break;
  }
}

void TFormCore::SetProgressText(const std::string& text) {
  SetStatusText(text);
  const std::string_view prefix = kLinkTestPrefix;
  if (trace_.phase != TPhase::LinkTest || text.compare(0, prefix.size(), prefix) != 0) return;
  int left = 0;
  const char* first = text.data() + prefix.size();
  if (std::from_chars(first, text.data() + text.size(), left).ec != std::errc()) return;
  const int elapsed = std::clamp(LinkTestMs - left, 0, LinkTestMs);
  trace_.done = static_cast<uint32_t>(elapsed);
  trace_.total = static_cast<uint32_t>(LinkTestMs);
  bar_.maximum = static_cast<uint32_t>(LinkTestMs);
  bar_.value = static_cast<uint32_t>(elapsed);
  bar_.text = "link test: " + Of(bar_.value, bar_.maximum) + " ms";
  ShowBar();
}

void TFormCore::PortFailed(const std::string& text, const std::string& caption, const std::string& reason) {
  trace_.portReason = reason;
  TFront::PortFailed(text, caption, reason);
}

bool TFormCore::DetectDevice() {
  // Every row: a chip's row must be the chip that answers; a row without a safety limit
  // is taken as it says, on any loader but a chip whose pages are of another size.
  return true;
}

void TFormCore::DeviceDetected(const TDeviceProfile* chip) {
  trace_.detectedRow = chip == nullptr ? -1 : DeviceIndexOf(chip->name);
}

// Kept for the details below the status line once the run has ended.
void TFormCore::ReportFailure(const TRunReport& report) { trace_.report = report; }

void TFormCore::Progress(TPhase phase, uint32_t done, uint32_t total) {
  // The link test's time shows from its status texts (SetProgressText).
  if (phase == TPhase::LinkTest) return;
  if (phase == TPhase::Programming) {
    trace_.writing = true;
    trace_.written = done;
  }
  trace_.done = done;
  trace_.total = total;
  bar_.maximum = std::max(std::max(total, done), 1u);
  bar_.value = std::min(done, bar_.maximum);
  bar_.text = std::string(PhaseName(phase)) + ": " + Of(done, total) + " bytes";
  ShowBar();
  if (onProgress) onProgress(phase, done, total);
}

}  // namespace fenwo
