#pragma once
// What the units of the Win32 view share: windows.h, the layout's sizes at 96 pixels
// per inch, the table of controls, and the view's own state. Only the view's units
// (app/win32/Win32*.cpp) include it, after the core's headers (windows.h's macros
// rename common names).

#ifdef _WIN32

#include <cstddef>
#include <span>
#include <string>

#include "app/win32/ControlIds.h"
#include "app/win32/Win32Form.h"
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

namespace fenwo::win32 {

// The client area the controls' places were laid out for, at 96 pixels per inch.
inline constexpr int kClientWidth = 589;
inline constexpr int kClientHeight = 491;
inline constexpr int kFormLeft = 192;
inline constexpr int kFormTop = 107;

// How a control follows the form's width: not at all, its right edge with the form's
// (anchored left and right), or its place (anchored top and right).
enum class TAnchor { None, Stretch, Right };

enum class TKind { Group, Label, Edit, Button, SpeedButton, PortButton, Check, Radio, Status, Bar, Details, Choice };

// A choice (a drop-down list) is placed as high as its list when dropped; it draws its
// closed part as high as its font needs.
inline constexpr int kChoiceDropHeight = 100;

struct TControlRow {
  int id;
  TKind kind;
  const char* text;
  int left, top, width, height;  // in the form's client area, at 96 pixels per inch
  TAnchor anchor;
  bool tabStop;
  bool group;  // the first of a group of controls (arrow keys stay inside)
};

// The device type's group and its items, one column below its caption:
inline constexpr int kR1x = 320, kR1y = 128;
// "detect from the loader" and the seven rows below it.
inline constexpr int kItemTop = 14, kItemHeight = 22, kItemLeft = 8;
inline constexpr size_t kItems = 7;

// Every control but the radio items, in the order of the tab key (Win32Layout.cpp).
std::span<const TControlRow> ControlRows();

inline std::wstring Wide(const std::string& text) { return WideFromUtf8(text); }

// The window's DPI: GetDpiForWindow where the system has it (Windows 10 on), else the
// screen's.
UINT DpiOf(HWND window);

// The progress bar's subclass procedure (Win32Drawing.cpp); its reference data points
// at TState::barFailed.
LRESULT CALLBACK BarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR failedFlag);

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

}  // namespace fenwo::win32

#endif
