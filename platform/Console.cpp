#include "platform/Console.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#else
#include <unistd.h>
#endif

namespace fenwo {

#ifdef _WIN32

namespace {

// The console as it was found, put back at exit: it outlives the program.
UINT gFoundOutputCodePage = 0;
DWORD gFoundErrorMode = 0;
HANDLE gErrorConsole = nullptr;

void PutBackCodePage() {
  if (gFoundOutputCodePage != 0) SetConsoleOutputCP(gFoundOutputCodePage);
}

void PutBackErrorMode() {
  if (gErrorConsole != nullptr) SetConsoleMode(gErrorConsole, gFoundErrorMode);
}

}  // namespace

bool StandardErrorIsTerminal() {
  const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (!SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  if (gErrorConsole == nullptr) {
    gErrorConsole = h;
    gFoundErrorMode = mode;
    std::atexit(&PutBackErrorMode);
  }
  return true;
}

void UseUtf8Console() {
  const UINT found = GetConsoleOutputCP();
  if (found == 0 || found == CP_UTF8) return;  // no console, or UTF-8 already
  if (!SetConsoleOutputCP(CP_UTF8)) return;
  gFoundOutputCodePage = found;
  std::atexit(&PutBackCodePage);
}

#else

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void UseUtf8Console() {}

#endif

}  // namespace fenwo
