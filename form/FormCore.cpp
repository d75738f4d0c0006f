#include "form/FormCore.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "fileformatreader/fileformatreader.h"
#include "form/FormFiles.h"
#include "form/FormTexts.h"
#include "form/SettingKeys.h"
#include "line/DefaultSettings.h"
#include "line/Line.h"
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

// Where the open dialog starts: the flash file named in the field, or the folder it
// names when the file is not there (yet); empty when the field names no folder there.
std::string TFormCore::DialogStart() const {
  const std::string name = ResolveFileName(view_.FieldText(TField::Edit1));
  if (name.empty() || name.find('$') != std::string::npos) return {};
  if (IsFile(name)) return name;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(FormPath(name), error).parent_path();
  if (error || !std::filesystem::is_directory(folder, error)) return {};
  return FormPathText(folder);
}

void TFormCore::SpeedButton1Click() {
  Guarded([this] {
    std::string name = DialogStart();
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
    // The row only names a file; the run never reads it.
    if (on) {
      SetDetails(kNoEepromText);
    } else if (details_ == kNoEepromText) {
      SetDetails(std::string());
    }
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
        // The one read Arm makes too: record text that does not read as records is no
        // raw image, and neither is data beyond flash; the label says why.
        const TFlashFile file = ReadFlashFile(spec, [this](int mode) { return ChecksumPrompt(mode); });
        if (const std::string refusal = RefusalOf(file); !refusal.empty()) {
          ShowRefusal(refusal, file.name);
        } else {
          ShowFlashUsed(file.image.size());
        }
      }
    } catch (const std::exception& error) {
      if (checked_) FRun.FlashFileChanged();
      // A fill form being typed does not convert on most keys; a box for each would
      // take the next key. The label says what is wrong until the text converts; Arm
      // still shows the box.
      ShowRefusal(error.what(), ResolveFileName(spec));
    }
  } while (edit1ChangedAgain_);
}

void TFormCore::ShowFlashUsed(size_t length) {
  view_.SetLengthText(std::to_string(length) + kFlashUsedSuffix, false, "");
}

std::string TFormCore::RefusalOf(const TFlashFile& file) const {
  if (!file.broken && file.records.beyondFlashAt < 0) return {};
  if (FlashFileRefusal) return FlashFileRefusal(file);
  return "\"" + file.name + "\" " +
         (file.broken ? "holds record text that does not read as records" : "holds data beyond flash");
}

void TFormCore::ShowRefusal(const std::string& text, const std::string& name) {
  // The label sits below the field, so the file's name in front of the reason goes (the
  // tip keeps the whole message).
  std::string shown = text;
  for (const std::string& named : {"\"" + name + "\": ", "\"" + name + "\" "}) {
    if (!name.empty() && shown.size() > named.size() && shown.compare(0, named.size(), named) == 0) {
      shown.erase(0, named.size());
      break;
    }
  }
  view_.SetLengthText(shown, true, text);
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
  waitedSecond_ = -1;
  bar_ = TBar();
  ShowBar();
  SetDetails(std::string());
  // The status line's text of the run before goes (back to the window's first one): a
  // run that ends before the wait (a port that does not open) must not leave "aborted"
  // of the last one standing.
  Guarded([this] {
    SetStatusText(kStatusAtStart);
    if (statusColour_ != clBtnFace) SetStatusColour(clBtnFace);
  });
  // The flash file is loaded once, here, and what the run programs is this image: the
  // checksum question comes now, and a file changed later (a build that runs while the
  // loader is awaited) ends the run instead of being programmed unseen. A
  // specification that does not load ends here, before the port is opened, and so does
  // Cancel in the checksum question: it stops, as the question says, rather than have
  // the file's text taken as the image. So does a field the run could not take.
  // An upload reads the device, not the flash file: it loads nothing, and neither a
  // checksum question nor a file that does not load stands in its way.
  bool ready = false;
  Guarded([this, &ready] {
    trace_.port = view_.FieldText(TField::comdevice);
    CheckFields();
    if (view_.Checked(TCheck::uploadb)) {
      ready = true;
      return;
    }
    TCheckedImage checked;
    TFlashFile file = ReadFlashFile(
        view_.FieldText(TField::Edit1),
        [this, &checked](int mode) {
          checked.checksumAnswer = ChecksumPrompt(mode);
          return *checked.checksumAnswer;
        },
        [this](const std::string& note) { trace_.loadNotes.push_back(note); });
    if (checked.checksumAnswer == false) {
      throw EWindowStop(
          kAbortedText, clBtnFace,
          "Cancel in the checksum question stopped the run before the port was opened; nothing was written.");
    }
    // What the command line refuses without --raw, the window refuses: it has no way to
    // take record text byte for byte.
    if (const std::string refusal = RefusalOf(file); !refusal.empty()) {
      ShowRefusal(refusal, file.name);
      throw std::runtime_error(refusal + ".");
    }
    emptyReason_.clear();
    if (file.image.empty()) {
      if (NothingToProgramReason) emptyReason_ = NothingToProgramReason(file);
      if (emptyReason_.empty()) emptyReason_ = "the flash file specification gives no bytes";
    }
    checked.image = std::move(file.image);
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
    ready = true;
  });
  const bool ran = ready;
  if (ran) Guarded([this] { FRun.Button1Click(); });
  // The run's own count of what it programmed: a prepared application's bytes, and its
  // pages where the others were left out (the bar counts whole pages).
  const TRunReport& account = FRun.Report();
  if (account.bytes > 0) trace_.written = account.bytes;
  trace_.pages = account.pages < account.imagePages ? account.pages : 0;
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
  // The row the run used: the one it took after the link test, else the chip found.
  // A wrong device is told against the row chosen.
  int row = ran ? FRun.Report().deviceIndex : -1;
  if (end == TRunEnd::WrongDevice) {
    row = view_.ItemIndex();
  } else if (row < 0) {
    row = trace_.detectedRow >= 0 ? trace_.detectedRow : view_.ItemIndex();
  }
  // How the run ended comes first; what it found out on the way follows.
  SetDetails(JoinDetails(RunEndDetails(end, trace_, row), RunFacts(trace_)));
  if (onRunEnded) onRunEnded();
}

void TFormCore::CheckBeforeWriting() {
  // What the run programs is the image loaded at Arm; a file changed since is the
  // run's own to find.
  if (!checked_) return;
  if (!checked_->image.empty()) return;
  throw EWindowStop(kNothingToProgramText, clLightRed, "Nothing was written: " + emptyReason_ + ".");
}

void TFormCore::SetDetails(const std::string& text) {
  details_ = text;
  view_.SetDetails(text);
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
    case TPhase::HealthCheck:
      // The loader has answered: the wait's seconds go.
      SetDetails(RunFacts(trace_));
      break;
    case TPhase::LinkTest:
      // The link test's time counts down in its status texts; the bar shows it.
      bar_.maximum = static_cast<uint32_t>(LinkTestMs);
      bar_.value = 0;
      bar_.text = "link test: " + Of(0, static_cast<uint32_t>(LinkTestMs)) + " ms";
      ShowBar();
      break;
    case TPhase::Programming: CheckBeforeWriting(); break;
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
  // A port that does not open: which ones there are, for the details.
  if (text == kCannotOpenText && PortLister) {
    try {
      std::vector<std::string> paths;
      for (const TPortOffer& port : PortLister()) paths.push_back(port.path);
      trace_.portsPresent = std::move(paths);
    } catch (const std::exception&) {
      // Without the list the details name the port and the reason only.
    }
  }
  TFront::PortFailed(text, caption, reason);
}

bool TFormCore::DetectDevice() {
  // "detect from the loader" finds the chip; a chip's row must be the chip that answers;
  // a row without a safety limit is taken as it says, on any loader but a chip whose
  // pages are of another size.
  return true;
}

void TFormCore::DeviceDetected(const TDeviceProfile* chip) {
  trace_.detectedRow = chip == nullptr ? -1 : DeviceIndexOf(chip->name);
  trace_.detectionRan = true;
  SetDetails(RunFacts(trace_));
}

void TFormCore::PrepareImage(std::string& image, int deviceIndex, std::vector<TImageSpan>& spans) {
  if (view_.Checked(TCheck::uploadb) || !PrepareApplication) return;
  const bool detected = view_.ItemIndex() < 0;
  const std::string note = PrepareApplication(image, spans, deviceIndex, view_.Checked(TCheck::asIs), detected);
  if (note.empty() || note == trace_.prepared) return;
  trace_.prepared = note;
  SetDetails(RunFacts(trace_));
}

void TFormCore::Waiting(uint32_t elapsedMs) {
  const int64_t second = elapsedMs / 1000;
  if (second == waitedSecond_) return;
  waitedSecond_ = second;
  std::string text = "Waited " + std::to_string(second) + " s for the loader.";
  if (elapsedMs >= kWaitingHintMs) {
    std::string hint = WaitingHint(view_.FieldText(TField::combaud),
                                   view_.FieldText(TField::combits) + "-bit characters (Bits)", trace_.port);
    hint[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(hint[0])));
    text += " " + hint + ".";
  }
  SetDetails(text);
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
