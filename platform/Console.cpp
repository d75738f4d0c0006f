#include "platform/Console.h"

#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

#include "platform/Win32Text.h"
#else
#include <fcntl.h>

#include <cerrno>
#endif

namespace fenwo {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StandardOutputReaderRunsApart() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
#ifdef S_ISSOCK
  if (S_ISSOCK(st.st_mode)) return true;
#endif
  return S_ISFIFO(st.st_mode);
}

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

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // Without the wide command line, the narrow arguments are taken as they stand.
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8FromWide(wide[i], std::wcslen(wide[i])));
  // The pointers and their strings are one block, freed once the texts are copied.
  LocalFree(wide);
  return args;
}

void KeepStandardStreamsOpen() {}

// Whether the console really erases with the sequence: one that takes the mode and
// still shows the sequence as text (wine's) moves the cursor over it. The probe's cells
// are blanked again and the cursor put back.
bool ConsoleErasesWithSequence(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO before{}, after{};
  if (!GetConsoleScreenBufferInfo(console, &before)) return false;
  DWORD written = 0;
  if (!WriteConsoleW(console, L"\x1b[K", 3, &written, nullptr)) return false;
  if (!GetConsoleScreenBufferInfo(console, &after)) return false;
  const bool moved =
      after.dwCursorPosition.X != before.dwCursorPosition.X || after.dwCursorPosition.Y != before.dwCursorPosition.Y;
  if (moved && after.dwCursorPosition.Y == before.dwCursorPosition.Y) {
    DWORD blanked = 0;
    FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(after.dwCursorPosition.X - before.dwCursorPosition.X),
                                before.dwCursorPosition, &blanked);
    SetConsoleCursorPosition(console, before.dwCursorPosition);
  }
  return !moved;
}

bool StandardErrorIsTerminal() {
  // Asked once: the probe writes to the console.
  static const bool terminal = [] {
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
      if (!SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
      gErrorConsole = h;
      gFoundErrorMode = mode;
      std::atexit(&PutBackErrorMode);
    }
    if (ConsoleErasesWithSequence(h)) return true;
    // Plain lines then, and the console as it was found.
    if (gErrorConsole != nullptr) SetConsoleMode(h, mode);
    return false;
  }();
  return terminal;
}

void UseUtf8Console() {
  const UINT found = GetConsoleOutputCP();
  if (found == 0 || found == CP_UTF8) return;  // no console, or UTF-8 already
  if (!SetConsoleOutputCP(CP_UTF8)) return;
  gFoundOutputCodePage = found;
  std::atexit(&PutBackCodePage);
}

#else

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void KeepStandardStreamsOpen() {
  // open takes the lowest free descriptor, so going upwards puts each replacement in its own
  // place: with 0 open and 1 closed, it returns 1.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void UseUtf8Console() {}

#endif

}  // namespace fenwo
