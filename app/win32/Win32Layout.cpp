// The Win32 view's layout: every control's place at 96 pixels per inch, the window's
// face and fonts, and the places scaled to the monitor's DPI and the window's width.

#include "app/win32/Win32Form.h"

#ifdef _WIN32

// The core's headers come first: windows.h's macros (MessageBox, LoadImage) would
// rename their names.
#include "form/FormTexts.h"
#include "line/DefaultSettings.h"
#include "app/win32/Win32FormParts.h"

#include <algorithm>
#include <cwchar>

namespace fenwo::win32 {

namespace {

// Group origins in the form, as the layout places the controls inside them.
constexpr int kG1x = 8, kG1y = 8, kG2x = 8, kG2y = 128, kG4x = 8, kG4y = 264, kG3x = 8, kG3y = 328;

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
    // The reset line, in the room right of the drive characters.
    {kIdLabel13, TKind::Label, kResetLabelText, kG2x + 200, kG2y + 72, 28, 13, TAnchor::None, false, false},
    {kIdcomreset, TKind::Choice, "", kG2x + 232, kG2y + 72, 57, 21, TAnchor::None, true, false},
    {kIdGroupBox3, TKind::Group, "Download progress", kG3x, kG3y, 569, 147, TAnchor::Stretch, false, false},
    // The status line fills the group's width below its caption, 20 high.
    {kIdstatlabel, TKind::Status, kStatusAtStart, kG3x + 2, kG3y + 15, 569 - 4, 20, TAnchor::Stretch, false, false},
    {kIdButton1, TKind::Button, "Arm", kG3x + 16, kG3y + 40, 73, 25, TAnchor::None, true, true},
    {kIdButton2, TKind::Button, "Cancel", kG3x + 96, kG3y + 40, 73, 25, TAnchor::None, true, false},
    {kIduploadb, TKind::Check, "Upload, DO NOT program", kG3x + 200, kG3y + 40, 161, 17, TAnchor::None, true, false},
    {kIdasIs, TKind::Check, kAsIsText, kG3x + 380, kG3y + 40, 161, 17, TAnchor::None, true, false},
    {kIdProgressBar1, TKind::Bar, "", kG3x + 16, kG3y + 72, 537, 17, TAnchor::Stretch, false, false},
    {kIdstatdetails, TKind::Details, "", kG3x + 16, kG3y + 94, 537, 46, TAnchor::Stretch, false, false},
    {kIdGroupBox4, TKind::Group, "Sync key", kG4x, kG4y, 305, 57, TAnchor::None, false, false},
    {kIdEdit3, TKind::Edit, kDefaultSyncKey, kG4x + 16, kG4y + 24, 65, 21, TAnchor::None, true, true},
    {kIdButton3, TKind::Button, "default", kG4x + 216, kG4y + 24, 75, 25, TAnchor::None, true, false},
};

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

}  // namespace

std::span<const TControlRow> ControlRows() { return kControls; }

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
  for (const TControlRow& row : kControls) {
    place(row.id, row.left, row.top, row.width, row.kind == TKind::Choice ? kChoiceDropHeight : row.height, row.anchor);
  }
  place(kIdRadioGroup1Detect, kR1x + kItemLeft, kR1y + kItemTop, 257 - 10, kItemHeight, TAnchor::Stretch);
  for (size_t i = 0; i < kItems; ++i) {
    place(kIdRadioGroup1Item0 + static_cast<int>(i), kR1x + kItemLeft,
          kR1y + kItemTop + static_cast<int>(i + 1) * kItemHeight, 257 - 10, kItemHeight, TAnchor::Stretch);
  }
  InvalidateRect(form_, nullptr, TRUE);
}

}  // namespace fenwo::win32

#endif
