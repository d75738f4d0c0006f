#pragma once
// What the form's logic (TFormCore) needs of a window: the fields and controls it reads
// and sets, the status line, the progress bar and the details line, the modal parts, the
// pump and the close. A view draws them with its toolkit (Qt 6 Widgets on Linux, the
// Win32 controls on Windows) and calls the core's handlers for what the user does; it
// decides nothing itself. Every call is made on the user-interface thread; none raises.
// Texts are UTF-8 throughout.
//
// Kept free of any toolkit and of windows.h, whose macros rename common words (no member
// here is named MessageBox, LoadImage, ...).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "line/Front.h"

namespace fenwo {

// The edit fields, by their designer names.
enum class TField {
  Edit1,         // flash file specification
  Edit2,         // EE file name (only enabled, disabled and filled)
  comdevice,     // serial device path
  combaud,       // baud rate, decimal
  combits,       // data bits per character, decimal
  drivemask0,    // character for a 0 bit, hexadecimal
  drivemask1,    // character for a 1 bit, hexadecimal
  receivebitno,  // receive mask, hexadecimal
  timeoutv,      // read timeout in milliseconds, decimal
  Edit3,         // sync key, hexadecimal
};

// The check boxes.
enum class TCheck {
  CheckBox2,  // enables the EE row
  uploadb,    // "Upload, DO NOT program"
  asIs,       // "program the image as it is": a plain application is not prepared for the loader
};

// RadioGroup1's first item, "detect from the loader", above the device table's rows:
// the run finds the chip. ItemIndex() gives it as this; the rows follow as the table's
// indexes (so item k + 1 on screen is row k). A new window starts on it.
inline constexpr int kDetectItem = -1;
inline constexpr const char* kDetectItemText = "detect from the loader";
inline constexpr const char* kAsIsText = "program as it is";
inline constexpr const char* kAsIsTip =
    "Program the image as it is: a plain avr-gcc application is not prepared for the loader";

// The modem line a run pulses to reset the chip into its loader while it waits (comreset,
// "Reset" in the Port group, as --reset does): its entries, in TResetLine's order.
inline constexpr const char* kResetLabelText = "Reset";
inline constexpr std::array<const char*, 3> kResetChoiceTexts = {"none", "DTR", "RTS"};
inline constexpr const char* kResetTip =
    "Pulse this modem line while waiting for the loader: a 100 nF capacitor from it to RESET resets the chip";

// The controls whose enabled state the form sets.
enum class TControl {
  Edit2,         // the EE file name
  SpeedButton2,  // browse for the EE file
  Button1,       // "Arm": disabled for the whole of a run. A view whose toolkit loses the
                 // keyboard focus with a disabled control moves it on first.
};

// The progress bar: value of maximum (maximum at least 1), the text drawn on it, and
// whether it shows a failed run (kFailedBarColour instead of the system's colour).
struct TBar {
  uint32_t value = 0;
  uint32_t maximum = 1;
  std::string text;
  bool failed = false;
};

// A message box's buttons and the answer given.
enum class TButtons { Ok, OkCancel, YesNo };
enum class TAnswer { Ok, Cancel, Yes, No };

// What Escape (or closing a box by its frame) answers for these buttons.
constexpr TAnswer EscapeAnswer(TButtons buttons) {
  switch (buttons) {
    case TButtons::Ok: return TAnswer::Ok;
    case TButtons::OkCancel: return TAnswer::Cancel;
    case TButtons::YesNo: return TAnswer::No;
  }
  return TAnswer::Cancel;
}

struct TBox {
  std::string text;
  std::string caption;
  TIcon icon = TIcon::Error;
  TButtons buttons = TButtons::Ok;
  TAnswer defaultAnswer = TAnswer::Ok;  // what Enter gives; Escape gives Cancel or No (OK for Ok)
  // Over the window (modal to it); false: on its own account, with no owner (the HEX
  // reader's checksum question, which the reader asks, not the window).
  bool owned = true;
};

// The two file dialogs. Their filters and the save dialog's default suffix are the
// form's (kOpenFilters, kSaveFilters, kSaveSuffix in form/FormTexts.h); a view sets them
// up once and keeps each dialog between uses (so it opens where it was last).
enum class TFileDialog {
  Open,  // OpenDialog1: shared by both browse buttons; an existing file
  Save,  // SaveDialog1: the upload's file; a name that may not exist yet
};

// One entry of the port chooser (the menu below the device name field).
struct TPortItem {
  std::string path;  // what the field gets when it is chosen
  std::string text;  // the entry's text: the path and a few words on the port
  bool current;      // the field holds this path now (drawn checked)
};

class TFormView {
 public:
  virtual ~TFormView() = default;

  // An edit field's text, and setting it. Setting Edit1 may or may not fire the view's
  // change notification (Qt's setText does, WM_SETTEXT does): the core measures the
  // field itself after it sets it and ignores a notification that comes from its own set.
  virtual std::string FieldText(TField field) = 0;
  virtual void SetFieldText(TField field, const std::string& text) = 0;

  // RadioGroup1's choice: a row of the device table, or kDetectItem (also when none is
  // chosen); kDetectItem or an index out of range chooses "detect from the loader".
  virtual int ItemIndex() = 0;
  virtual void SetItemIndex(int index) = 0;

  // A check box's state, and setting it (the core sets only uploadb, which has no
  // handler; a view may or may not call CheckBox2Click when CheckBox2 is set).
  virtual bool Checked(TCheck box) = 0;
  virtual void SetChecked(TCheck box, bool checked) = 0;

  virtual void SetEnabled(TControl control, bool enabled) = 0;

  // comreset's choice, and setting it.
  virtual TResetLine ResetChoice() = 0;
  virtual void SetResetChoice(TResetLine line) = 0;

  // The status line: its text, centred, and its background, 0x00BBGGRR or clBtnFace
  // (the system's button face).
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetStatusColour(TColor colour) = 0;

  // Label4, the flash image's length: its text, drawn in kErrorTextColour when error,
  // and the tip shown when the pointer rests on it (empty: none). An error text may be
  // longer than the label's line: the view wraps it into the room below or cuts it.
  virtual void SetLengthText(const std::string& text, bool error, const std::string& tip) = 0;

  // The progress bar, as a whole.
  virtual void SetBar(const TBar& bar) = 0;

  // The details line below the bar: what went wrong where (empty: nothing to say).
  virtual void SetDetails(const std::string& text) = 0;

  // A modal message box; returns the button pressed (closing the box by its frame gives
  // Cancel, No or Ok, as Escape does).
  virtual TAnswer ShowBox(const TBox& box) = 0;

  // A modal file dialog: true and the name the user confirmed, false when cancelled.
  // The save dialog's own default suffix may be applied or not; the core adds it.
  // fileName on entry: a file whose folder the dialog starts in, that file chosen
  // (empty: where the dialog was last).
  virtual bool RunFileDialog(TFileDialog dialog, std::string& fileName) = 0;

  // The port chooser below the device name field, modal: the index of the entry chosen
  // in items, or -1 when it was closed without a choice. With no items it shows
  // emptyText as its one disabled entry.
  virtual int ChoosePort(const std::vector<TPortItem>& items, const std::string& emptyText) = 0;

  // The ports that typing in the device name field may complete to (a view without
  // completion ignores it).
  virtual void OfferPortPaths(const std::vector<std::string>& /*paths*/) {}

  // Handles pending window events once (the run's pumps): the user's clicks and keys,
  // repainting. The core's handlers may run inside it.
  virtual void ProcessMessages() = 0;

  // Closes the window (after a close that had to wait for a run's end). The view then
  // asks the core again (TFormCore::CloseQuery), which now agrees.
  virtual void Close() = 0;

  // A word for the user outside the window, where nothing in it can show it (the
  // window's settings file was ignored, or could not be saved as it closed): the
  // terminal that started it, or wherever the toolkit keeps such notes.
  virtual void Note(const std::string& text) = 0;
};

}  // namespace fenwo
