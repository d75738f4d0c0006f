// The Win32 view's window procedure and message pumps: what the user does goes to the
// core's handlers; the colours, tips, drops, focus, sizes and DPI changes of the window.

#include "app/win32/Win32Form.h"

#ifdef _WIN32

// The core's headers come first: windows.h's macros (MessageBox, LoadImage) would
// rename their names.
#include "form/FormTexts.h"
#include "app/win32/Win32FormParts.h"

#include <exception>
#include <vector>

namespace fenwo::win32 {

// GetMessageW gives 0 for WM_QUIT, which ends the loop. The exit status is that message's wParam:
// 0, as WM_DESTROY posts it.
int TWin32Form::MessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // A message the dialog manager took (Tab, arrow keys) is already dispatched, so it must not be
    // dispatched again below. form_ is null once the window is destroyed.
    if (form_ != nullptr && IsDialogMessageW(form_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

// The system calls a plain function, so the object travels in the window's user data: WM_NCCREATE
// stores it, and each later message finds it there and goes on to Handle.
intptr_t TWin32Form::FormProc(HWND window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // Set here already, because Handle and Layout use form_ for messages that arrive before the
    // window's creation has returned.
    static_cast<TWin32Form*>(create->lpCreateParams)->form_ = window;
  }
  auto* form = reinterpret_cast<TWin32Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages, such as the first WM_GETMINMAXINFO, come before WM_NCCREATE, when no object is
  // known yet.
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

// Notification codes mean something only together with the kind of control, so the edit fields are
// settled by id first; what is left counts only as a click.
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
      // lParam is the handle of the control that sent it; a command without one, as from a menu or
      // an accelerator, is dropped.
      if (lParam != 0) Command(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      HWND control = reinterpret_cast<HWND>(lParam);
      const int id = GetDlgCtrlID(control);
      if (id == kIdstatlabel) {
        // The text's background and the returned brush must have the same colour, or the letters
        // stand in boxes of another shade.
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
        // idFrom is read as a window handle, so each tool has to be registered by its handle
        // (TTF_IDISHWND), not by a number.
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom));
        // Static because the tooltip reads the text after this handler has returned. A control not
        // named below leaves it empty.
        static std::wstring shown;
        shown.clear();
        if (id == kIdLabel4) shown = state_->lengthTip;
        if (id == kIdstatdetails) shown = state_->detailsTip;
        if (id == kIdcomdeviceList) shown = L"Serial ports present";
        if (id == kIdcomreset) shown = Wide(kResetTip);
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
        // The length leaves out the closing null: a path of 8 characters needs a buffer of 9, and
        // the resize cuts the null off again.
        std::wstring path(length + 1, L'\0');
        DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        paths.push_back(Utf8FromWide(path));
      }
      // The paths are copied by now, so the drop's memory is released before the core starts work
      // that may take long or throw.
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
        // Returning here keeps DefWindowProcW from giving the focus to the form itself.
        return 0;
      }
      break;
    case WM_SIZE: Layout(); return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      // The smallest client area grows with the DPI: at 144, 589 x 491 becomes 884 x 737. The
      // frame is then added, since the limit is for the whole window.
      RECT outer{0, 0, MulDiv(kClientWidth, static_cast<int>(state_->dpi), 96),
                 MulDiv(kClientHeight, static_cast<int>(state_->dpi), 96)};
      AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(form_, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongPtrW(form_, GWL_EXSTYLE)));
      limits->ptMinTrackSize.x = outer.right - outer.left;
      limits->ptMinTrackSize.y = outer.bottom - outer.top;
      return 0;
    }
    case 0x02E0: {  // WM_DPICHANGED: the window moved to a monitor of another DPI
      // The new DPI must be stored first: the fonts, the smallest size and the layout are all
      // computed from it.
      state_->dpi = HIWORD(wParam);
      MakeFonts();
      // MakeFonts has deleted the old fonts, so every child needs its new one before it draws
      // again.
      for (HWND child = GetWindow(form_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        const bool status = GetDlgCtrlID(child) == kIdstatlabel;
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(status ? state_->statusFont : state_->font), TRUE);
      }
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(form_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      // SetWindowPos brings WM_SIZE only when the size changes; the places must follow the new DPI
      // in any case.
      Layout();
      return 0;
    }
    case WM_CLOSE:
      // When the core refuses, the window stays: returning 0 keeps the default handling from
      // destroying it.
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

// Empties the queue without waiting, so a long run can call it between steps. A click dispatched
// here reaches the core's handlers before this call returns.
void TWin32Form::ProcessMessages() {
  // The run's pump: the keys go through the dialog manager here too (Tab, Enter, Escape).
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // PeekMessageW has taken WM_QUIT off the queue; unless it is posted again, MessageLoop would
      // wait for ever.
      PostQuitMessage(static_cast<int>(message.wParam));  // for the loop once the run has ended
      return;
    }
    if (form_ != nullptr && IsDialogMessageW(form_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TWin32Form::Close() {
  // Posted, not sent: the handler that calls this finishes first, and the close then passes
  // CloseQuery like the user's own.
  if (form_ != nullptr) PostMessageW(form_, WM_CLOSE, 0, 0);
}

}  // namespace fenwo::win32

#endif
