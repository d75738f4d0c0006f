#pragma once
// A view of the form with no window: every field a string, every control a flag, every
// modal part answered from the test's queue and recorded. The core under test is the
// form's logic as every real view draws it.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "form/FormCore.h"
#include "form/FormTexts.h"
#include "form/FormView.h"
#include "line/DefaultSettings.h"

namespace fenwo {

class TFakeView : public TFormView {
 public:
  TFakeView() {
    fields[TField::Edit1] = "Edit1";
    fields[TField::Edit2] = "Edit1";
    fields[TField::comdevice] = kDefaultPort;
    fields[TField::combaud] = kDefaultBaud;
    fields[TField::combits] = kDefaultBits;
    fields[TField::drivemask0] = kDefaultDrive0;
    fields[TField::drivemask1] = kDefaultDrive1;
    fields[TField::receivebitno] = kDefaultReceiveMask;
    fields[TField::timeoutv] = kDefaultTimeout;
    fields[TField::Edit3] = kDefaultSyncKey;
    enabled[TControl::Edit2] = false;
    enabled[TControl::SpeedButton2] = false;
    enabled[TControl::Button1] = true;
  }

  // Set before the core's handlers are called; the view calls Edit1Change on every
  // change of Edit1, as the toolkits do.
  TFormCore* core = nullptr;

  std::map<TField, std::string> fields;
  int itemIndex = kDetectItem;  // a new window's choice
  std::map<TCheck, bool> checks{{TCheck::CheckBox2, false}, {TCheck::uploadb, false}, {TCheck::asIs, false}};
  std::map<TControl, bool> enabled;
  TResetLine reset = TResetLine::None;
  std::string status = kStatusAtStart;
  TColor colour = clBtnFace;
  std::string length = kLengthAtStart;
  bool lengthError = false;
  std::string lengthTip;
  TBar bar;
  std::string details;
  std::vector<std::string> notes;
  bool closed = false;

  // What was shown: every status text, every Arm state, every box and dialog.
  std::vector<std::string> statusTexts;
  std::vector<bool> armStates;
  std::vector<TBox> boxes;
  std::vector<TFileDialog> dialogs;
  std::vector<std::string> dialogStarts;  // the name each dialog was given to start from
  std::vector<std::vector<TPortItem>> portMenus;
  std::vector<std::string> portMenuEmptyTexts;
  std::vector<std::string> offeredPaths;

  // Answers: the next box's (OK, Yes where none is queued... see Answer), the next
  // dialogs' (a name, or nullopt for Cancel; none queued: Cancel), the port chooser's.
  std::function<TAnswer(const TBox&)> answerBox;
  std::deque<std::optional<std::string>> dialogAnswers;
  int portChoice = -1;
  // Called at every pump, before anything else.
  std::function<void()> onPump;

  std::string FieldText(TField field) override { return fields[field]; }
  void SetFieldText(TField field, const std::string& text) override {
    const bool changed = fields[field] != text;
    fields[field] = text;
    if (field == TField::Edit1 && changed && core != nullptr) core->Edit1Change();
  }
  int ItemIndex() override { return itemIndex; }
  void SetItemIndex(int index) override { itemIndex = index >= 0 && index < 7 ? index : kDetectItem; }
  bool Checked(TCheck box) override { return checks[box]; }
  void SetChecked(TCheck box, bool checked) override { checks[box] = checked; }
  TResetLine ResetChoice() override { return reset; }
  void SetResetChoice(TResetLine line) override { reset = line; }
  void SetEnabled(TControl control, bool on) override {
    if (control == TControl::Button1) armStates.push_back(on);
    enabled[control] = on;
  }
  void SetStatusText(const std::string& text) override {
    status = text;
    statusTexts.push_back(text);
  }
  void SetStatusColour(TColor c) override { colour = c; }
  void SetLengthText(const std::string& text, bool error, const std::string& tip) override {
    length = text;
    lengthError = error;
    lengthTip = tip;
  }
  void SetBar(const TBar& b) override { bar = b; }
  void SetDetails(const std::string& text) override { details = text; }
  TAnswer ShowBox(const TBox& box) override {
    boxes.push_back(box);
    if (answerBox) return answerBox(box);
    return box.buttons == TButtons::YesNo ? TAnswer::Yes : TAnswer::Ok;
  }
  bool RunFileDialog(TFileDialog dialog, std::string& fileName) override {
    dialogs.push_back(dialog);
    dialogStarts.push_back(fileName);
    if (dialogAnswers.empty()) return false;
    const std::optional<std::string> answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    if (!answer) return false;
    fileName = *answer;
    return true;
  }
  int ChoosePort(const std::vector<TPortItem>& items, const std::string& emptyText) override {
    portMenus.push_back(items);
    portMenuEmptyTexts.push_back(emptyText);
    return portChoice;
  }
  void OfferPortPaths(const std::vector<std::string>& paths) override { offeredPaths = paths; }
  void ProcessMessages() override {
    if (onPump) onPump();
  }
  void Close() override { closed = core == nullptr || core->CloseQuery(); }
  void Note(const std::string& text) override { notes.push_back(text); }

  // The user types text into a field.
  void Type(TField field, const std::string& text) { SetFieldText(field, text); }
};

// A core on a fake view, wired as a view wires it.
struct TFakeForm {
  TFakeView view;
  TFormCore core{view};
  TFakeForm() { view.core = &core; }
};

}  // namespace fenwo
