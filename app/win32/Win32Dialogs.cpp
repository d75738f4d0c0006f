// The Win32 view's modal parts: the message boxes, the open and save dialogs, the port
// chooser, and the note outside the window.

#include "app/win32/Win32Form.h"

#ifdef _WIN32

// The core's headers come first: windows.h's macros (MessageBox, LoadImage) would
// rename their names.
#include "form/FormTexts.h"
#include "app/win32/Win32FormParts.h"

#include <algorithm>
#include <vector>

namespace fenwo::win32 {

namespace {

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
  return EscapeAnswer(box.buttons);
}

bool TWin32Form::RunFileDialog(TFileDialog dialog, std::string& fileName) {
  const bool open = dialog == TFileDialog::Open;
  static const std::wstring openFilters = FilterList(kOpenFilters);
  static const std::wstring saveFilters = FilterList(kSaveFilters);
  std::wstring& last = open ? state_->openName : state_->saveName;
  // The core's start (a file, or a folder) where it gives one, else where the dialog was.
  const std::wstring start = Wide(fileName);
  const DWORD startKind = start.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(start.c_str());
  const bool startFolder = startKind != INVALID_FILE_ATTRIBUTES && (startKind & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::wstring& first = start.empty() ? last : startFolder ? std::wstring() : start;
  std::vector<wchar_t> buffer(32768, L'\0');
  std::copy(first.begin(), first.begin() + static_cast<ptrdiff_t>(std::min(first.size(), buffer.size() - 1)),
            buffer.begin());
  const std::wstring suffix = Wide(kSaveSuffix);
  OPENFILENAMEW choice{};
  choice.lStructSize = sizeof choice;
  choice.hwndOwner = form_;
  choice.lpstrFilter = open ? openFilters.c_str() : saveFilters.c_str();
  choice.nFilterIndex = 1;
  choice.lpstrFile = buffer.data();
  choice.nMaxFile = static_cast<DWORD>(buffer.size());
  if (startFolder) choice.lpstrInitialDir = start.c_str();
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

void TWin32Form::Note(const std::string& text) {
  // No terminal: the note goes into a box of its own over the window.
  MessageBoxW(form_, Wide(text).c_str(), Wide(kFormCaption).c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace fenwo::win32

#endif
