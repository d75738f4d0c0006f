#include "app/win32/Win32Form.h"

#ifdef _WIN32

// The core's headers come first: windows.h's macros (MessageBox, LoadImage) would
// rename their names.
#include "app/WindowCore.h"
#include "app/win32/ControlIds.h"
#include "download/DownloadRun.h"
#include "form/FormTexts.h"
#include "line/DefaultSettings.h"
#include "platform/Win32Text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#undef MessageBox
#undef LoadImage

#include <algorithm>
#include <array>
#include <cstdio>
#include <cwchar>
#include <exception>

namespace fenwo::win32 {

namespace {

// The client area the controls' places were laid out for, at 96 pixels per inch.
constexpr int kClientWidth = 589;
constexpr int kClientHeight = 491;
constexpr int kFormLeft = 192;
constexpr int kFormTop = 107;

// How a control follows the form's width: not at all, its right edge with the form's
// (anchored left and right), or its place (anchored top and right).
enum class TAnchor { None, Stretch, Right };

enum class TKind { Group, Label, Edit, Button, SpeedButton, PortButton, Check, Radio, Status, Bar, Details };

struct TControlRow {
  int id;
  TKind kind;
  const char* text;
  int left, top, width, height;  // in the form's client area, at 96 pixels per inch
  TAnchor anchor;
  bool tabStop;
  bool group;  // the first of a group of controls (arrow keys stay inside)
};

// Group origins in the form, as the layout places the controls inside them.
constexpr int kG1x = 8, kG1y = 8, kG2x = 8, kG2y = 128, kG4x = 8, kG4y = 264, kR1x = 320, kR1y = 128, kG3x = 8,
              kG3y = 328;
constexpr int kItemTop = 14, kItemHeight = 25, kItemLeft = 8;

// Every control, in the order of the tab key: Files (CheckBox2, Edit1, Edit2), the device
// type, Port (comdevice, combaud, combits, drivemask0, receivebitno, drivemask1,
// timeoutv), Download progress (Arm, Cancel, uploadb), Sync key (Edit3, default). The
// labels sit before the field they name. The radio items are made after the table.
const TControlRow kControls[] = {
    {kIdGroupBox1, TKind::Group, "Files", kG1x, kG1y, 569, 113, TAnchor::Stretch, false, false},
    {kIdLabel2, TKind::Label, "EE", kG1x + 16, kG1y + 48, 20, 13, TAnchor::None, false, false},
    {kIdCheckBox2, TKind::Check, "", kG1x + 56, kG1y + 48, 17, 17, TAnchor::None, true, true},
    {kIdLabel1, TKind::Label, "Flash", kG1x + 16, kG1y + 24, 40, 13, TAnchor::None, false, false},
    {kIdEdit1, TKind::Edit, "Edit1", kG1x + 72, kG1y + 24, 449, 21, TAnchor::Stretch, true, false},
    {kIdSpeedButton1, TKind::SpeedButton, "...", kG1x + 528, kG1y + 24, 23, 22, TAnchor::Right, false, false},
    {kIdEdit2, TKind::Edit, "Edit1", kG1x + 72, kG1y + 48, 449, 21, TAnchor::Stretch, true, false},
    {kIdSpeedButton2, TKind::SpeedButton, "...", kG1x + 528, kG1y + 48, 23, 22, TAnchor::Right, false, false},
    {kIdLabel3, TKind::Label, "Status:", kG1x + 16, kG1y + 80, 50, 13, TAnchor::None, false, false},
    // The length label takes the room to the group's right edge and a second line, for
    // an error text.
    {kIdLabel4, TKind::Label, "..........", kG1x + 72, kG1y + 80, 481, 28, TAnchor::Stretch, false, false},
    {kIdRadioGroup1, TKind::Group, "Device type (memory safety limits)", kR1x, kR1y, 257, 193, TAnchor::Stretch, false,
     false},
    {kIdGroupBox2, TKind::Group, "Port", kG2x, kG2y, 305, 129, TAnchor::None, false, false},
    {kIdLabel5, TKind::Label, "Device name", kG2x + 16, kG2y + 24, 78, 13, TAnchor::None, false, false},
    // The field leaves room at its right end for the button that lists the ports.
    {kIdcomdevice, TKind::Edit, kDefaultPort, kG2x + 96, kG2y + 24, 193 - 18, 21, TAnchor::None, true, true},
    {kIdcomdeviceList, TKind::PortButton, "", kG2x + 96 + 193 - 18, kG2y + 24, 18, 21, TAnchor::None, false, false},
    {kIdLabel6, TKind::Label, "Baud rate", kG2x + 16, kG2y + 48, 78, 13, TAnchor::None, false, false},
    {kIdcombaud, TKind::Edit, kDefaultBaud, kG2x + 96, kG2y + 48, 121, 21, TAnchor::None, true, false},
    {kIdLabel7, TKind::Label, "Bits", kG2x + 224, kG2y + 48, 22, 13, TAnchor::None, false, false},
    {kIdcombits, TKind::Edit, kDefaultBits, kG2x + 248, kG2y + 48, 41, 21, TAnchor::None, true, false},
    {kIdLabel8, TKind::Label, "Drive (0/1)", kG2x + 16, kG2y + 72, 78, 13, TAnchor::None, false, false},
    {kIddrivemask0, TKind::Edit, kDefaultDrive0, kG2x + 96, kG2y + 72, 33, 21, TAnchor::None, true, false},
    {kIdLabel9, TKind::Label, "Receive mask", kG2x + 16, kG2y + 96, 78, 13, TAnchor::None, false, false},
    {kIdreceivebitno, TKind::Edit, kDefaultReceiveMask, kG2x + 96, kG2y + 96, 33, 21, TAnchor::None, true, false},
    {kIdLabel10, TKind::Label, "/", kG2x + 136, kG2y + 72, 10, 13, TAnchor::None, false, false},
    {kIddrivemask1, TKind::Edit, kDefaultDrive1, kG2x + 152, kG2y + 72, 33, 21, TAnchor::None, true, false},
    {kIdLabel12, TKind::Label, "timeout", kG2x + 152, kG2y + 96, 38, 13, TAnchor::None, false, false},
    {kIdtimeoutv, TKind::Edit, kDefaultTimeout, kG2x + 192, kG2y + 96, 33, 21, TAnchor::None, true, false},
    {kIdGroupBox3, TKind::Group, "Download progress", kG3x, kG3y, 569, 147, TAnchor::Stretch, false, false},
    // The status line fills the group's width below its caption, 20 high.
    {kIdstatlabel, TKind::Status, kStatusAtStart, kG3x + 2, kG3y + 15, 569 - 4, 20, TAnchor::Stretch, false, false},
    {kIdButton1, TKind::Button, "Arm", kG3x + 16, kG3y + 40, 73, 25, TAnchor::None, true, true},
    {kIdButton2, TKind::Button, "Cancel", kG3x + 96, kG3y + 40, 73, 25, TAnchor::None, true, false},
    {kIduploadb, TKind::Check, "Upload, DO NOT program", kG3x + 200, kG3y + 40, 161, 17, TAnchor::None, true, false},
    {kIdProgressBar1, TKind::Bar, "", kG3x + 16, kG3y + 72, 537, 17, TAnchor::Stretch, false, false},
    {kIdstatdetails, TKind::Details, "", kG3x + 16, kG3y + 94, 537, 46, TAnchor::Stretch, false, false},
    {kIdGroupBox4, TKind::Group, "Sync key", kG4x, kG4y, 305, 57, TAnchor::None, false, false},
    {kIdEdit3, TKind::Edit, kDefaultSyncKey, kG4x + 16, kG4y + 24, 65, 21, TAnchor::None, true, true},
    {kIdButton3, TKind::Button, "default", kG4x + 216, kG4y + 24, 75, 25, TAnchor::None, true, false},
};
constexpr size_t kItems = 7;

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

std::wstring Wide(const std::string& text) { return WideFromUtf8(text); }

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return Utf8FromWide(text);
}

COLORREF ToColorRef(TColor colour) {
  return colour == clBtnFace ? GetSysColor(COLOR_BTNFACE) : static_cast<COLORREF>(colour & 0xFFFFFF);
}

// GetDpiForWindow where the system has it (Windows 10 on), else the screen's.
UINT DpiOf(HWND window) {
  using TGetDpiForWindow = UINT(WINAPI*)(HWND);
  static const auto getDpi = reinterpret_cast<TGetDpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpi != nullptr && window != nullptr) {
    const UINT dpi = getDpi(window);
    if (dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FontPresent(const wchar_t* face) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, &FontFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

// The window's face: the classic dialog face where it is there, else the nearest of the
// system's.
const wchar_t* FormFace() {
  static const wchar_t* face = [] {
    for (const wchar_t* candidate : {L"MS Sans Serif", L"Microsoft Sans Serif", L"Tahoma", L"Segoe UI"}) {
      if (FontPresent(candidate)) return candidate;
    }
    return L"MS Shell Dlg";
  }();
  return face;
}

// A file dialog's filter list: "name (patterns)\0patterns;...\0" for each, then "\0".
std::wstring FilterList(const std::vector<TFileFilter>& filters) {
  std::wstring list;
  for (const TFileFilter& filter : filters) {
    std::string patterns;
    for (const char* pattern : filter.patterns) {
      if (!patterns.empty()) patterns += ';';
      patterns += std::string(pattern) == "*" ? "*.*" : pattern;
    }
    list += Wide(FilterText(filter));
    list += L'\0';
    list += Wide(patterns);
    list += L'\0';
  }
  list += L'\0';
  return list;
}

}  // namespace

struct TWin32Form::TState {
  HINSTANCE instance = nullptr;
  UINT dpi = 96;
  HFONT font = nullptr;
  HFONT statusFont = nullptr;
  HBRUSH statusBrush = nullptr;
  COLORREF statusColour = 0;
  bool lengthError = false;
  HWND tips = nullptr;
  std::wstring lengthTip, detailsTip;
  HWND focusBefore = nullptr;  // the control that had the focus when the window was left
  bool barFailed = false;
  std::wstring openName, saveName;  // what each dialog chose last: it opens there again
};

namespace {

// The progress bar draws its text over the bar (a Win32 progress bar has none of its own).
// Failed, it is drawn here whole in the failed colour: a themed bar keeps its own colour
// whatever it is told.
LRESULT CALLBACK BarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR failedFlag) {
  if (message == WM_PAINT) {
    LRESULT result = 0;
    if (*reinterpret_cast<const bool*>(failedFlag)) {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(bar, &paint);
      RECT area;
      GetClientRect(bar, &area);
      FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
      const int low = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
      const int high = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
      const int position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
      RECT filled = area;
      InflateRect(&filled, -1, -1);
      if (high > low) {
        filled.right = filled.left + MulDiv(filled.right - filled.left, position - low, high - low);
      }
      HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(kFailedBarColour));
      FillRect(dc, &filled, brush);
      DeleteObject(brush);
      DrawEdge(dc, &area, BDR_SUNKENOUTER, BF_RECT);
      EndPaint(bar, &paint);
    } else {
      result = DefSubclassProc(bar, message, wParam, lParam);
    }
    const int length = GetWindowTextLengthW(bar);
    if (length > 0) {
      std::wstring text(static_cast<size_t>(length) + 1, L'\0');
      GetWindowTextW(bar, text.data(), length + 1);
      text.resize(static_cast<size_t>(length));
      HDC dc = GetDC(bar);
      RECT area;
      GetClientRect(bar, &area);
      const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(bar, WM_GETFONT, 0, 0)));
      SetBkMode(dc, TRANSPARENT);
      const bool failed = *reinterpret_cast<const bool*>(failedFlag);
      SetTextColor(dc, failed ? RGB(0xFF, 0xFF, 0xFF) : GetSysColor(COLOR_WINDOWTEXT));
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      SelectObject(dc, old);
      ReleaseDC(bar, dc);
    }
    return result;
  }
  if (message == WM_SETTEXT) {
    const LRESULT result = DefSubclassProc(bar, message, wParam, lParam);
    InvalidateRect(bar, nullptr, TRUE);
    return result;
  }
  return DefSubclassProc(bar, message, wParam, lParam);
}

}  // namespace

TWin32Form::TWin32Form() : state_(std::make_unique<TState>()), core_(std::make_unique<TFormCore>(*this)) {
  ConnectWindowCore(*core_);
}

TWin32Form::~TWin32Form() {
  core_.reset();
  if (form_ != nullptr) DestroyWindow(form_);
  if (state_->font) DeleteObject(state_->font);
  if (state_->statusFont) DeleteObject(state_->statusFont);
  if (state_->statusBrush) DeleteObject(state_->statusBrush);
}

HWND TWin32Form::Control(int id) const { return GetDlgItem(form_, id); }

bool TWin32Form::Create(HINSTANCE instance, int show, std::string& error) {
  state_->instance = instance;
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
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kFormClass;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    error = WindowsErrorText(GetLastError());
    return false;
  }
  const DWORD style = WS_OVERLAPPEDWINDOW;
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
  const int scaledHeight = MulDiv(kClientHeight, static_cast<int>(state_->dpi), 96);
  RECT outer{0, 0, scaledWidth, scaledHeight};
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES);
  // At the layout's place, moved into the monitor's work area where it would stick out.
  const int outerWidth = outer.right - outer.left, outerHeight = outer.bottom - outer.top;
  int left = MulDiv(kFormLeft, static_cast<int>(state_->dpi), 96);
  int top = MulDiv(kFormTop, static_cast<int>(state_->dpi), 96);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromPoint(POINT{left, top}, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& work = monitor.rcWork;
    left = std::max(static_cast<int>(work.left), std::min(left, static_cast<int>(work.right) - outerWidth));
    top = std::max(static_cast<int>(work.top), std::min(top, static_cast<int>(work.bottom) - outerHeight));
  }
  SetWindowPos(form_, nullptr, left, top, outerWidth, outerHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
  ShowWindow(form_, show);
  UpdateWindow(form_);
  SetFocus(Control(kIdEdit1));
  return true;
}

void TWin32Form::MakeFonts() {
  const int dpi = static_cast<int>(state_->dpi);
  const auto make = [&](int pixels) {
    return CreateFontW(-MulDiv(pixels, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, FormFace());
  };
  if (state_->font) DeleteObject(state_->font);
  if (state_->statusFont) DeleteObject(state_->statusFont);
  state_->font = make(11);
  state_->statusFont = make(16);
}

void TWin32Form::CreateControls() {
  const auto make = [&](const TControlRow& row) {
    const wchar_t* windowClass = WC_BUTTONW;
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    switch (row.kind) {
      case TKind::Group: style |= BS_GROUPBOX; break;
      case TKind::Label:
        windowClass = WC_STATICW;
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
      case TKind::Details:
        windowClass = WC_STATICW;
        style |= SS_LEFT | SS_NOPREFIX | SS_NOTIFY | SS_EDITCONTROL;
        break;
    }
    if (row.tabStop) style |= WS_TABSTOP;
    // A group box ends the arrow keys' group before it, so that they never land on it.
    if (row.group || row.kind == TKind::Group) style |= WS_GROUP;
    HWND control = CreateWindowExW(exStyle, windowClass, Wide(row.text).c_str(), style, 0, 0, 0, 0, form_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), state_->instance, nullptr);
    SendMessageW(control, WM_SETFONT,
                 reinterpret_cast<WPARAM>(row.kind == TKind::Status ? state_->statusFont : state_->font), FALSE);
    return control;
  };
  for (const TControlRow& row : kControls) {
    make(row);
    if (row.id == kIdRadioGroup1) {
      // The device type's items, one column below its caption; arrow keys move between
      // them, Tab enters at the chosen one.
      for (size_t i = 0; i < kItems; ++i) {
        const TControlRow item{kIdRadioGroup1Item0 + static_cast<int>(i),
                               TKind::Radio,
                               DeviceTable[i].itemText,
                               kR1x + kItemLeft,
                               kR1y + kItemTop + static_cast<int>(i) * kItemHeight,
                               257 - 10,
                               kItemHeight,
                               TAnchor::Stretch,
                               i == 0,
                               i == 0};
        make(item);
      }
    }
  }
  EnableWindow(Control(kIdEdit2), FALSE);
  EnableWindow(Control(kIdSpeedButton2), FALSE);
  SetItemIndex(kDefaultDeviceIndex);
  SetStatusColour(clBtnFace);
  SetWindowSubclass(Control(kIdProgressBar1), &BarProc, 1, reinterpret_cast<DWORD_PTR>(&state_->barFailed));
  SendMessageW(Control(kIdProgressBar1), PBM_SETRANGE32, 0, 1);

  // Tips: the length label's whole error, the details' whole text.
  state_->tips =
      CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form_, nullptr, state_->instance, nullptr);
  SendMessageW(state_->tips, TTM_SETMAXTIPWIDTH, 0, 500);
  for (int id : {static_cast<int>(kIdLabel4), static_cast<int>(kIdstatdetails), static_cast<int>(kIdcomdeviceList),
                 static_cast<int>(kIdSpeedButton1), static_cast<int>(kIdSpeedButton2)}) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = form_;
    tool.uId = reinterpret_cast<UINT_PTR>(Control(id));
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(state_->tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  // Edits hold the window's own texts; the flash field takes long specifications.
  SendMessageW(Control(kIdEdit1), EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
}

void TWin32Form::Layout() {
  RECT client;
  GetClientRect(form_, &client);
  const int dpi = static_cast<int>(state_->dpi);
  const auto scale = [dpi](int value) { return MulDiv(value, dpi, 96); };
  // The controls are placed, not laid out: narrower than the layout, nothing moves in.
  const int delta = std::max(0, static_cast<int>(client.right) - scale(kClientWidth));
  const auto place = [&](int id, int left, int top, int width, int height, TAnchor anchor) {
    int x = scale(left), w = scale(width);
    if (anchor == TAnchor::Stretch) w += delta;
    if (anchor == TAnchor::Right) x += delta;
    SetWindowPos(Control(id), nullptr, x, scale(top), w, scale(height), SWP_NOZORDER | SWP_NOACTIVATE);
  };
  for (const TControlRow& row : kControls) place(row.id, row.left, row.top, row.width, row.height, row.anchor);
  for (size_t i = 0; i < kItems; ++i) {
    place(kIdRadioGroup1Item0 + static_cast<int>(i), kR1x + kItemLeft,
          kR1y + kItemTop + static_cast<int>(i) * kItemHeight, 257 - 10, kItemHeight, TAnchor::Stretch);
  }
  InvalidateRect(form_, nullptr, TRUE);
}

int TWin32Form::MessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (form_ != nullptr && IsDialogMessageW(form_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

intptr_t TWin32Form::FormProc(HWND window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<TWin32Form*>(create->lpCreateParams)->form_ = window;
  }
  auto* form = reinterpret_cast<TWin32Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  // Nothing may leave a window procedure by an exception: the system's code between it
  // and the message loop cannot pass one on. The core catches its own; this is the
  // last edge, for the view's.
  try {
    return form->Handle(message, wParam, lParam);
  } catch (const std::exception& error) {
    MessageBoxW(window, Wide(error.what()).c_str(), Wide(kFormCaption).c_str(), MB_OK | MB_ICONERROR);
  } catch (...) {
    MessageBoxW(window, L"An unknown error occurred.", Wide(kFormCaption).c_str(), MB_OK | MB_ICONERROR);
  }
  return 0;
}

void TWin32Form::Command(int id, int code) {
  switch (id) {
    case kIdEdit1:
      if (code == EN_CHANGE) core_->Edit1Change();
      return;
    case kIdcomdevice:
      if (code == EN_SETFOCUS) core_->PortFieldFocused();
      return;
    default: break;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case kIdSpeedButton1: core_->SpeedButton1Click(); break;
    case kIdSpeedButton2: core_->SpeedButton2Click(); break;
    case kIdCheckBox2: core_->CheckBox2Click(); break;
    case kIdButton1: core_->Button1Click(); break;
    case kIdButton2: core_->Button2Click(); break;
    case kIdButton3: core_->Button3Click(); break;
    case kIdcomdeviceList: core_->PortListClick(); break;
    default: break;
  }
}

intptr_t TWin32Form::Handle(unsigned message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_COMMAND:
      if (lParam != 0) Command(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      HWND control = reinterpret_cast<HWND>(lParam);
      const int id = GetDlgCtrlID(control);
      if (id == kIdstatlabel) {
        SetBkColor(dc, state_->statusColour);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        return reinterpret_cast<intptr_t>(state_->statusBrush);
      }
      if (id == kIdLabel4 && state_->lengthError) {
        SetTextColor(dc, static_cast<COLORREF>(kErrorTextColour));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<intptr_t>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlID != kIdcomdeviceList) break;
      RECT area = item->rcItem;
      UINT state = DFCS_SCROLLCOMBOBOX;
      if ((item->itemState & ODS_SELECTED) != 0) state |= DFCS_PUSHED;
      if ((item->itemState & ODS_DISABLED) != 0) state |= DFCS_INACTIVE;
      DrawFrameControl(item->hDC, &area, DFC_SCROLL, state);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header->code == TTN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom));
        static std::wstring shown;
        shown.clear();
        if (id == kIdLabel4) shown = state_->lengthTip;
        if (id == kIdstatdetails) shown = state_->detailsTip;
        if (id == kIdcomdeviceList) shown = L"Serial ports present";
        if (id == kIdSpeedButton1 || id == kIdSpeedButton2) shown = L"Browse...";
        info->lpszText = shown.data();
        return 0;
      }
      break;
    }
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wParam);
      std::vector<std::string> paths;
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        paths.push_back(Utf8FromWide(path));
      }
      DragFinish(drop);
      core_->DropFiles(paths);
      return 0;
    }
    case WM_ACTIVATE:
      // The focus comes back to the control that had it when the window was left (a box,
      // a dialog, another program).
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(form_, focus)) state_->focusBefore = focus;
      } else if (state_->focusBefore != nullptr && IsWindowEnabled(state_->focusBefore)) {
        SetFocus(state_->focusBefore);
        return 0;
      }
      break;
    case WM_SIZE: Layout(); return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      RECT outer{0, 0, MulDiv(kClientWidth, static_cast<int>(state_->dpi), 96),
                 MulDiv(kClientHeight, static_cast<int>(state_->dpi), 96)};
      AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(form_, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongPtrW(form_, GWL_EXSTYLE)));
      limits->ptMinTrackSize.x = outer.right - outer.left;
      limits->ptMinTrackSize.y = outer.bottom - outer.top;
      return 0;
    }
    case 0x02E0: {  // WM_DPICHANGED: the window moved to a monitor of another DPI
      state_->dpi = HIWORD(wParam);
      MakeFonts();
      for (HWND child = GetWindow(form_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        const bool status = GetDlgCtrlID(child) == kIdstatlabel;
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(status ? state_->statusFont : state_->font), TRUE);
      }
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(form_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_CLOSE:
      if (core_->CloseQuery()) DestroyWindow(form_);
      return 0;
    case WM_DESTROY:
      form_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(form_, message, wParam, lParam);
}

// ---- the view

std::string TWin32Form::FieldText(TField field) { return WindowText(Control(FieldId(field))); }

void TWin32Form::SetFieldText(TField field, const std::string& text) {
  SetWindowTextW(Control(FieldId(field)), Wide(text).c_str());
}

int TWin32Form::ItemIndex() {
  for (size_t i = 0; i < kItems; ++i) {
    if (SendMessageW(Control(kIdRadioGroup1Item0 + static_cast<int>(i)), BM_GETCHECK, 0, 0) == BST_CHECKED) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void TWin32Form::SetItemIndex(int index) {
  for (size_t i = 0; i < kItems; ++i) {
    HWND item = Control(kIdRadioGroup1Item0 + static_cast<int>(i));
    const bool chosen = static_cast<int>(i) == index;
    SendMessageW(item, BM_SETCHECK, chosen ? BST_CHECKED : BST_UNCHECKED, 0);
    // Tab enters the group at the chosen item (at the first when none is).
    LONG_PTR style = GetWindowLongPtrW(item, GWL_STYLE);
    const bool stop = chosen || (index < 0 || index >= static_cast<int>(kItems) ? i == 0 : false);
    style = stop ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
    SetWindowLongPtrW(item, GWL_STYLE, style);
  }
}

bool TWin32Form::Checked(TCheck box) {
  const int id = box == TCheck::CheckBox2 ? kIdCheckBox2 : kIduploadb;
  return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TWin32Form::SetChecked(TCheck box, bool checked) {
  const int id = box == TCheck::CheckBox2 ? kIdCheckBox2 : kIduploadb;
  SendMessageW(Control(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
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
    HWND next = GetNextDlgTabItem(form_, window, FALSE);
    SetFocus(next != nullptr && next != window ? next : form_);
    SendMessageW(window, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  }
  if (!enabled && state_->focusBefore == window) state_->focusBefore = nullptr;
  EnableWindow(window, enabled ? TRUE : FALSE);
}

void TWin32Form::SetStatusText(const std::string& text) {
  HWND status = Control(kIdstatlabel);
  SetWindowTextW(status, Wide(text).c_str());
}

void TWin32Form::SetStatusColour(TColor colour) {
  const COLORREF rgb = ToColorRef(colour);
  if (state_->statusBrush == nullptr || rgb != state_->statusColour) {
    if (state_->statusBrush) DeleteObject(state_->statusBrush);
    state_->statusBrush = CreateSolidBrush(rgb);
    state_->statusColour = rgb;
  }
  HWND status = Control(kIdstatlabel);
  SetPropW(status, kStatusColourProperty, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(rgb)));
  InvalidateRect(status, nullptr, TRUE);
}

void TWin32Form::SetLengthText(const std::string& text, bool error, const std::string& tip) {
  state_->lengthError = error;
  state_->lengthTip = Wide(tip);
  HWND label = Control(kIdLabel4);
  SetWindowTextW(label, Wide(text).c_str());
  InvalidateRect(label, nullptr, TRUE);
}

void TWin32Form::SetBar(const TBar& bar) {
  HWND control = Control(kIdProgressBar1);
  const auto clamp = [](uint32_t value) { return static_cast<int>(std::min<uint32_t>(value, 0x7FFFFFFF)); };
  SendMessageW(control, PBM_SETRANGE32, 0, clamp(std::max<uint32_t>(bar.maximum, 1)));
  SendMessageW(control, PBM_SETPOS, static_cast<WPARAM>(clamp(std::min(bar.value, bar.maximum))), 0);
  state_->barFailed = bar.failed;
  SetWindowTextW(control, Wide(bar.text).c_str());  // and drawn anew
}

void TWin32Form::SetDetails(const std::string& text) {
  state_->detailsTip = Wide(text);
  SetWindowTextW(Control(kIdstatdetails), state_->detailsTip.c_str());
}

TAnswer TWin32Form::ShowBox(const TBox& box) {
  UINT flags = 0;
  switch (box.icon) {
    case TIcon::Error: flags |= MB_ICONERROR; break;
    case TIcon::Warning: flags |= MB_ICONWARNING; break;
    case TIcon::Information: flags |= MB_ICONINFORMATION; break;
  }
  switch (box.buttons) {
    case TButtons::Ok: flags |= MB_OK; break;
    case TButtons::OkCancel: flags |= MB_OKCANCEL; break;
    case TButtons::YesNo: flags |= MB_YESNO; break;
  }
  if (box.defaultAnswer == TAnswer::Cancel || box.defaultAnswer == TAnswer::No) flags |= MB_DEFBUTTON2;
  // A box on its own account has no owner, yet keeps the window's controls from being
  // used meanwhile.
  HWND owner = box.owned ? form_ : nullptr;
  if (!box.owned) flags |= MB_TASKMODAL;
  const int answer = MessageBoxW(owner, Wide(box.text).c_str(), Wide(box.caption).c_str(), flags);
  switch (answer) {
    case IDOK: return TAnswer::Ok;
    case IDYES: return TAnswer::Yes;
    case IDNO: return TAnswer::No;
    default: break;
  }
  // Escape, the close box, or no box at all: what Escape means for these buttons.
  switch (box.buttons) {
    case TButtons::Ok: return TAnswer::Ok;
    case TButtons::OkCancel: return TAnswer::Cancel;
    case TButtons::YesNo: return TAnswer::No;
  }
  return TAnswer::Cancel;
}

bool TWin32Form::RunFileDialog(TFileDialog dialog, std::string& fileName) {
  const bool open = dialog == TFileDialog::Open;
  static const std::wstring openFilters = FilterList(kOpenFilters);
  static const std::wstring saveFilters = FilterList(kSaveFilters);
  std::wstring& last = open ? state_->openName : state_->saveName;
  std::vector<wchar_t> buffer(32768, L'\0');
  std::copy(last.begin(), last.begin() + static_cast<ptrdiff_t>(std::min(last.size(), buffer.size() - 1)),
            buffer.begin());
  const std::wstring suffix = Wide(kSaveSuffix);
  OPENFILENAMEW choice{};
  choice.lStructSize = sizeof choice;
  choice.hwndOwner = form_;
  choice.lpstrFilter = open ? openFilters.c_str() : saveFilters.c_str();
  choice.nFilterIndex = 1;
  choice.lpstrFile = buffer.data();
  choice.nMaxFile = static_cast<DWORD>(buffer.size());
  choice.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (open) {
    choice.Flags |= OFN_FILEMUSTEXIST;
  } else {
    choice.Flags |= OFN_OVERWRITEPROMPT;
    choice.lpstrDefExt = suffix.c_str();
  }
  const BOOL confirmed = open ? GetOpenFileNameW(&choice) : GetSaveFileNameW(&choice);
  if (!confirmed || buffer[0] == L'\0') return false;
  last = buffer.data();
  fileName = Utf8FromWide(last);
  return true;
}

int TWin32Form::ChoosePort(const std::vector<TPortItem>& items, const std::string& emptyText) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    AppendMenuW(menu, MF_STRING | (items[i].current ? MF_CHECKED : 0), i + 1, Wide(items[i].text).c_str());
  }
  if (items.empty()) AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, Wide(emptyText).c_str());
  RECT field;
  GetWindowRect(Control(kIdcomdevice), &field);
  const int chosen = static_cast<int>(TrackPopupMenuEx(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN, field.left, field.bottom, form_, nullptr));
  DestroyMenu(menu);
  return chosen >= 1 && chosen <= static_cast<int>(items.size()) ? chosen - 1 : -1;
}

void TWin32Form::ProcessMessages() {
  // The run's pump: the keys go through the dialog manager here too (Tab, Enter, Escape).
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));  // for the loop once the run has ended
      return;
    }
    if (form_ != nullptr && IsDialogMessageW(form_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TWin32Form::Close() {
  if (form_ != nullptr) PostMessageW(form_, WM_CLOSE, 0, 0);
}

void TWin32Form::Note(const std::string& text) {
  // No terminal: the note goes into a box of its own over the window.
  MessageBoxW(form_, Wide(text).c_str(), Wide(kFormCaption).c_str(), MB_OK | MB_ICONWARNING);
}

bool TWin32Form::SaveBitmap(const std::string& fileName) {
  if (form_ == nullptr) return false;
  RedrawWindow(form_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  RECT area;
  GetWindowRect(form_, &area);
  const int width = area.right - area.left, height = area.bottom - area.top;
  // The window's own DC, whole: what it has drawn, even before the screen shows it.
  HDC screen = GetWindowDC(form_);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file keeps its rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP picture = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool saved = false;
  if (picture != nullptr) {
    const HGDIOBJ old = SelectObject(memory, picture);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    SelectObject(memory, old);
    const DWORD rowBytes = static_cast<DWORD>((width * 3 + 3) & ~3);
    const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;  // "BM"
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + imageBytes;
    info.bmiHeader.biSizeImage = imageBytes;
    if (FILE* out = _wfopen(Wide(fileName).c_str(), L"wb")) {
      saved = std::fwrite(&header, sizeof header, 1, out) == 1 &&
              std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
              std::fwrite(bits, imageBytes, 1, out) == 1;
      saved = std::fclose(out) == 0 && saved;
    }
    DeleteObject(picture);
  }
  DeleteDC(memory);
  ReleaseDC(form_, screen);
  return saved;
}

}  // namespace fenwo::win32

#endif
