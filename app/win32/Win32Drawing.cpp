// What the Win32 view draws itself: the status line's colour, the length label, the
// progress bar with its text (and in the failed colour), the details line, and the
// window drawn into a BMP file.

#include "app/win32/Win32Form.h"

#ifdef _WIN32

// The core's headers come first: windows.h's macros (MessageBox, LoadImage) would
// rename their names.
#include "form/FormTexts.h"
#include "app/win32/Win32FormParts.h"

#include <algorithm>
#include <cstdio>

namespace fenwo::win32 {

namespace {

COLORREF ToColorRef(TColor colour) {
  return colour == clBtnFace ? GetSysColor(COLOR_BTNFACE) : static_cast<COLORREF>(colour & 0xFFFFFF);
}

}  // namespace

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
