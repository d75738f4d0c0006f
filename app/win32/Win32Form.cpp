// The Win32 view: the window and its controls made, and the fields, the device type's
// items, the check boxes and the enabled states the core reads and sets.

#include "app/win32/Win32Form.h"

#ifdef _WIN32

// The core's headers come first: windows.h's macros (MessageBox, LoadImage) would
// rename their names.
#include "app/WindowCore.h"
#include "form/FormTexts.h"
#include "line/DefaultSettings.h"
#include "app/win32/Win32FormParts.h"

#include <algorithm>

namespace fenwo::win32 {

namespace {

// Ties the core's field names to control identifiers, so that FieldText and SetFieldText can share
// one lookup. The 0 at the end is reached only by a value outside the enumeration and matches no
// identifier in TControlId, whose values start at 100.
int FieldId(TField field) {
  switch (field) {
    case TField::Edit1: return kIdEdit1;
    case TField::Edit2: return kIdEdit2;
    case TField::comdevice: return kIdcomdevice;
    case TField::combaud: return kIdcombaud;
    case TField::combits: return kIdcombits;
    case TField::drivemask0: return kIddrivemask0;
    case TField::drivemask1: return kIddrivemask1;
    case TField::receivebitno: return kIdreceivebitno;
    case TField::timeoutv: return kIdtimeoutv;
    case TField::Edit3: return kIdEdit3;
  }
  return 0;
}

int CheckId(TCheck box) {
  switch (box) {
    case TCheck::CheckBox2: return kIdCheckBox2;
    case TCheck::uploadb: return kIduploadb;
    case TCheck::asIs: return kIdasIs;
  }
  return kIduploadb;
}

// The length is only a first estimate, so the text is cut to what was really copied. The extra
// character is for the terminator GetWindowTextW writes: "ab" needs a buffer of 3 and is cut back
// to 2, and an empty field gives an empty string.
std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return Utf8FromWide(text);
}

}  // namespace

// The core is handed a view that has no window yet: the form and its controls exist only after
// Create.
TWin32Form::TWin32Form() : state_(std::make_unique<TState>()), core_(std::make_unique<TFormCore>(*this)) {
  ConnectWindowCore(*core_);
}

// The order matters. The core goes first, while the view it was given is still whole; then the
// window with its child controls; and the fonts last, since the controls hold them until they are
// destroyed.
TWin32Form::~TWin32Form() {
  core_.reset();
  if (form_ != nullptr) DestroyWindow(form_);
  if (state_->font) DeleteObject(state_->font);
  if (state_->statusFont) DeleteObject(state_->statusFont);
  if (state_->statusBrush) DeleteObject(state_->statusBrush);
}

// GetDlgItem looks among direct children only. That works for the radio buttons too, because
// CreateControls gives each control the form as its parent, not the group box drawn around it.
HWND TWin32Form::Control(int id) const { return GetDlgItem(form_, id); }

// Each step needs the one before: the window gives the DPI, the DPI the fonts, and the fonts go
// into the controls as they are made. False, with the system's reason in error, when the class or
// the window cannot be made.
bool TWin32Form::Create(HINSTANCE instance, int show, std::string& error) {
  state_->instance = instance;
  // Registers the progress bar and tooltip classes; without it CreateControls could not count on
  // making those two.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = reinterpret_cast<WNDPROC>(&TWin32Form::FormProc);
  windowClass.hInstance = instance;
  windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // A system colour as a class background is given as its index plus one, so that index 0 is not
  // taken for no brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kFormClass;
  // A class already registered in this process is no failure: a second form uses it as it is.
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    error = WindowsErrorText(GetLastError());
    return false;
  }
  const DWORD style = WS_OVERLAPPEDWINDOW;
  // The size here is provisional, since the DPI is known only once the window exists. The window
  // is made hidden, so the correction below is never seen. The last argument hands this object to
  // the window procedure with the creation messages.
  form_ = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES, kFormClass, Wide(kFormCaption).c_str(), style,
                          CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr, instance, this);
  if (form_ == nullptr) {
    error = WindowsErrorText(GetLastError());
    return false;
  }
  state_->dpi = DpiOf(form_);
  MakeFonts();
  CreateControls();
  // The layout's place and client size at this monitor's DPI.
  const int scaledWidth = MulDiv(kClientWidth, static_cast<int>(state_->dpi), 96);
  // 96 DPI is the layout's own scale: at 144 DPI a length of 100 becomes 150.
  const int scaledHeight = MulDiv(kClientHeight, static_cast<int>(state_->dpi), 96);
  RECT outer{0, 0, scaledWidth, scaledHeight};
  // Grows the client rectangle by the frame and caption. Its left and top turn negative, so the
  // outer size is taken as a difference. The styles must be the ones the window was made with.
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES);
  // At the layout's place, moved into the monitor's work area where it would stick out.
  const int outerWidth = outer.right - outer.left, outerHeight = outer.bottom - outer.top;
  int left = MulDiv(kFormLeft, static_cast<int>(state_->dpi), 96);
  int top = MulDiv(kFormTop, static_cast<int>(state_->dpi), 96);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromPoint(POINT{left, top}, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& work = monitor.rcWork;
    // The lower bound is applied last, so a window wider than the work area keeps its left edge
    // visible. With a work area from 0 to 1366 and a width of 600, a left of 900 becomes 766; with
    // a work area only 500 wide it becomes 0.
    left = std::max(static_cast<int>(work.left), std::min(left, static_cast<int>(work.right) - outerWidth));
    top = std::max(static_cast<int>(work.top), std::min(top, static_cast<int>(work.bottom) - outerHeight));
  }
  SetWindowPos(form_, nullptr, left, top, outerWidth, outerHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
  ShowWindow(form_, show);
  UpdateWindow(form_);
  // Comes after showing, because activation by default puts the focus on the form itself.
  SetFocus(Control(kIdEdit1));
  return true;
}

// Makes the controls in table order, which is also the Tab order, then sets their starting states.
// Needs form_ and both fonts; the controls have no size until they are laid out.
void TWin32Form::CreateControls() {
  const auto make = [&](const TControlRow& row) {
    const wchar_t* windowClass = WC_BUTTONW;
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    switch (row.kind) {
      case TKind::Group: style |= BS_GROUPBOX; break;
      case TKind::Label:
        windowClass = WC_STATICW;
        // SS_NOTIFY lets a label receive the mouse, which its tip depends on; SS_NOPREFIX shows an
        // ampersand as typed.
        style |= SS_LEFT | SS_NOPREFIX | SS_NOTIFY;
        break;
      case TKind::Edit:
        windowClass = WC_EDITW;
        style |= ES_AUTOHSCROLL;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case TKind::Button: style |= BS_PUSHBUTTON; break;
      case TKind::SpeedButton: style |= BS_PUSHBUTTON; break;
      case TKind::PortButton: style |= BS_OWNERDRAW; break;
      case TKind::Check: style |= BS_AUTOCHECKBOX; break;
      case TKind::Radio: style |= BS_AUTORADIOBUTTON; break;
      case TKind::Status:
        windowClass = WC_STATICW;
        style |= SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX;
        break;
      case TKind::Bar: windowClass = PROGRESS_CLASSW; break;
      case TKind::Choice:
        windowClass = WC_COMBOBOXW;
        style |= CBS_DROPDOWNLIST | WS_VSCROLL;
        break;
      case TKind::Details:
        windowClass = WC_STATICW;
        style |= SS_LEFT | SS_NOPREFIX | SS_NOTIFY | SS_EDITCONTROL;
        break;
    }
    if (row.tabStop) style |= WS_TABSTOP;
    // A group box ends the arrow keys' group before it, so that they never land on it.
    if (row.group || row.kind == TKind::Group) style |= WS_GROUP;
    // For a child window the menu argument carries the control's identifier, the one Control()
    // looks up.
    HWND control = CreateWindowExW(exStyle, windowClass, Wide(row.text).c_str(), style, 0, 0, 0, 0, form_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), state_->instance, nullptr);
    SendMessageW(control, WM_SETFONT,
                 reinterpret_cast<WPARAM>(row.kind == TKind::Status ? state_->statusFont : state_->font), FALSE);
    return control;
  };
  for (const TControlRow& row : ControlRows()) {
    make(row);
    if (row.id == kIdRadioGroup1) {
      // The device type's items, one column below its caption; arrow keys move between
      // them, Tab enters at the chosen one. "detect from the loader" comes first.
      make(TControlRow{kIdRadioGroup1Detect, TKind::Radio, kDetectItemText, kR1x + kItemLeft, kR1y + kItemTop, 257 - 10,
                       kItemHeight, TAnchor::Stretch, true, true});
      for (size_t i = 0; i < kItems; ++i) {
        // Row i gets identifier kIdRadioGroup1Item0 + i, so row 0 is 151 and row 6 is 157. An
        // eighth row would collide with kIdRadioGroup1Detect, 158. The place is i + 1 because the
        // detect item has the first slot. Only that item starts a group, so all the radio buttons
        // exclude one another.
        const TControlRow item{kIdRadioGroup1Item0 + static_cast<int>(i),
                               TKind::Radio,
                               DeviceTable[i].itemText,
                               kR1x + kItemLeft,
                               kR1y + kItemTop + static_cast<int>(i + 1) * kItemHeight,
                               257 - 10,
                               kItemHeight,
                               TAnchor::Stretch,
                               false,
                               false};
        make(item);
      }
    }
  }
  for (const char* text : kResetChoiceTexts) {
    SendMessageW(Control(kIdcomreset), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
  }
  // Only after the texts are added: an entry that is not in the list cannot be selected.
  SetResetChoice(TResetLine::None);
  EnableWindow(Control(kIdEdit2), FALSE);
  EnableWindow(Control(kIdSpeedButton2), FALSE);
  SetItemIndex(kDetectItem);
  SetStatusColour(clBtnFace);
  // BarProc gets the address of the flag, not its value, and reads it at each paint, so SetBar
  // only has to change it. state_ must therefore outlive the bar.
  SetWindowSubclass(Control(kIdProgressBar1), &BarProc, 1, reinterpret_cast<DWORD_PTR>(&state_->barFailed));
  SendMessageW(Control(kIdProgressBar1), PBM_SETRANGE32, 0, 1);

  // Tips: the length label's whole error, the details' whole text.
  state_->tips =
      CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form_, nullptr, state_->instance, nullptr);
  SendMessageW(state_->tips, TTM_SETMAXTIPWIDTH, 0, 500);
  for (int id : {static_cast<int>(kIdLabel4), static_cast<int>(kIdstatdetails), static_cast<int>(kIdcomdeviceList),
                 static_cast<int>(kIdcomreset), static_cast<int>(kIdSpeedButton1), static_cast<int>(kIdSpeedButton2)}) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tool is named by its window handle, and the tooltip watches that window's mouse messages
    // itself, so the message loop need not pass them on.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = form_;
    tool.uId = reinterpret_cast<UINT_PTR>(Control(id));
    // The text is asked of the form each time a tip is due, so tips that change later need no new
    // registration.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(state_->tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  // Edits hold the window's own texts; the flash field takes long specifications.
  SendMessageW(Control(kIdEdit1), EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
}

std::string TWin32Form::FieldText(TField field) { return WindowText(Control(FieldId(field))); }

// A single-line edit reports this to the form as a change, just as it does when the user types.
void TWin32Form::SetFieldText(TField field, const std::string& text) {
  SetWindowTextW(Control(FieldId(field)), Wide(text).c_str());
}

// The radio buttons themselves hold the choice. With no row checked, the answer is the detect
// item.
int TWin32Form::ItemIndex() {
  for (size_t i = 0; i < kItems; ++i) {
    if (SendMessageW(Control(kIdRadioGroup1Item0 + static_cast<int>(i)), BM_GETCHECK, 0, 0) == BST_CHECKED) {
      return static_cast<int>(i);
    }
  }
  return kDetectItem;
}

void TWin32Form::SetItemIndex(int index) {
  // A row of the device table, else "detect from the loader".
  const bool row = index >= 0 && index < static_cast<int>(kItems);
  // One turn more than there are rows: the last is the detect item, chosen for any index outside
  // the table. Each button is set explicitly, as BM_SETCHECK does not clear the others in the
  // group.
  for (size_t i = 0; i <= kItems; ++i) {
    const bool detect = i == kItems;
    HWND item = Control(detect ? kIdRadioGroup1Detect : kIdRadioGroup1Item0 + static_cast<int>(i));
    const bool chosen = detect ? !row : static_cast<int>(i) == index;
    SendMessageW(item, BM_SETCHECK, chosen ? BST_CHECKED : BST_UNCHECKED, 0);
    // Tab enters the group at the chosen item.
    LONG_PTR style = GetWindowLongPtrW(item, GWL_STYLE);
    style = chosen ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
    SetWindowLongPtrW(item, GWL_STYLE, style);
  }
}

bool TWin32Form::Checked(TCheck box) {
  const int id = CheckId(box);
  return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Setting the mark this way sends the form no click notification.
void TWin32Form::SetChecked(TCheck box, bool checked) {
  const int id = CheckId(box);
  SendMessageW(Control(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The numbers are positions in the list filled from kResetChoiceTexts. No selection counts as
// None.
TResetLine TWin32Form::ResetChoice() {
  switch (SendMessageW(Control(kIdcomreset), CB_GETCURSEL, 0, 0)) {
    case 1: return TResetLine::Dtr;
    case 2: return TResetLine::Rts;
    default: break;
  }
  return TResetLine::None;
}

void TWin32Form::SetResetChoice(TResetLine line) {
  // The enumeration's value serves as the list position, so it must agree with the positions
  // ResetChoice reads: 1 for Dtr, 2 for Rts.
  SendMessageW(Control(kIdcomreset), CB_SETCURSEL, static_cast<WPARAM>(line), 0);
}

void TWin32Form::SetEnabled(TControl control, bool enabled) {
  int id = kIdButton1;
  switch (control) {
    case TControl::Edit2: id = kIdEdit2; break;
    case TControl::SpeedButton2: id = kIdSpeedButton2; break;
    case TControl::Button1: id = kIdButton1; break;
  }
  HWND window = Control(id);
  // A disabled control that holds the focus leaves the keyboard with none: it moves on
  // to the next control first (Arm to Cancel).
  if (!enabled && GetFocus() == window) {
    // Searched while the control is still enabled and in the Tab order. The search returns the
    // same control when there is no other; then the form takes the focus.
    HWND next = GetNextDlgTabItem(form_, window, FALSE);
    SetFocus(next != nullptr && next != window ? next : form_);
    SendMessageW(window, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  }
  // A focus remembered for later must not name a control that can no longer take it.
  if (!enabled && state_->focusBefore == window) state_->focusBefore = nullptr;
  EnableWindow(window, enabled ? TRUE : FALSE);
}

}  // namespace fenwo::win32

#endif
