// The guards on the console's control handler: the twin of the POSIX signals' unit.
// Windows calls the handler on a thread of its own for Ctrl-C, Ctrl-Break and the
// console window's closing (the terminal that hangs up), and ends the process when no
// handler takes the event. A broken pipe raises nothing here: a write to a pipe whose
// reader went away only fails.

#include "platform/SignalGuard.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/FileSave.h"
#include "platform/SerialPort.h"

namespace fenwo {

namespace {

std::atomic<std::atomic<bool>*> gCancelFlag{nullptr};

// What Windows itself ends a process with that Ctrl-C stops.
constexpr UINT kStoppedByControlC = 0xC000013AU;

// The first request is the window's Cancel; one that finds the flag set already ends
// the program, as the request would have without the guard.
BOOL WINAPI OnControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  std::atomic<bool>* flag = gCancelFlag.load();
  if (flag != nullptr && !flag->exchange(true)) return TRUE;
  // Ending now: the port goes back to the settings it was found with, and a save in
  // progress leaves no temporary file.
  TSerialPort::PutBackAllBeforeExit();
  RemovePendingSaveTemp();
  ExitProcess(kStoppedByControlC);
}

}  // namespace

struct TInterruptGuard::TSaved {
  std::atomic<bool>* flag = nullptr;
  bool installed = false;
};

TInterruptGuard::TInterruptGuard(std::atomic<bool>& cancel) : saved_(std::make_unique<TSaved>()) {
  saved_->flag = gCancelFlag.exchange(&cancel);
  // Handlers are called last added first; nested guards add it once each and share the
  // one flag pointer, so the innermost guard's flag holds.
  saved_->installed = SetConsoleCtrlHandler(&OnControlEvent, TRUE) != 0;
}

TInterruptGuard::~TInterruptGuard() {
  if (saved_->installed) SetConsoleCtrlHandler(&OnControlEvent, FALSE);
  gCancelFlag.store(saved_->flag);
}

struct TBrokenPipeGuard::TSaved {};

TBrokenPipeGuard::TBrokenPipeGuard() : saved_(std::make_unique<TSaved>()) {}

TBrokenPipeGuard::~TBrokenPipeGuard() = default;

}  // namespace fenwo
