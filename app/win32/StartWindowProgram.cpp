#include "app/win32/StartWindowProgram.h"

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/Win32Text.h"

namespace fenwo {

namespace {

// This program's own path, whatever its length.
std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The command line after the program's name, as the system split it off: a quoted name
// ends at the next quote, an unquoted one at the first blank or tab.
std::wstring ArgumentsAsTyped() {
  const wchar_t* line = GetCommandLineW();
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int StartWindowProgram() {
  const std::wstring own = OwnPath();
  const size_t slash = own.find_last_of(L"\\/");
  const std::wstring program =
      (slash == std::wstring::npos ? std::wstring() : own.substr(0, slash + 1)) + kWindowProgramName;
  std::wstring line = L"\"" + program + L"\"";
  const std::wstring arguments = ArgumentsAsTyped();
  if (!arguments.empty()) line += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr,
                 "fenwo-loader: cannot start the window, %s: %s\n"
                 "The commands program, upload, image, devices and ports work without it: see --help.\n",
                 Utf8FromWide(program).c_str(), WindowsErrorText(error).c_str());
    return 2;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

}  // namespace fenwo

#endif
