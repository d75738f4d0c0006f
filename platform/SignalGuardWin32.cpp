// The guards on the console's control handler: the twin of the POSIX signals' unit.
// Windows calls the handler on a thread of its own for Ctrl-C and Ctrl-Break, and for the
// console window's closing (the terminal that hangs up), the user's logging off and the
// system's shutting down; it ends the process when no handler takes the event. A broken
// pipe raises nothing here: a write to a pipe whose reader went away only fails.

#include "platform/SignalGuard.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/SignalGuardCommon.h"

namespace fenwo {

using namespace signal_detail;

namespace {

// What Windows itself ends a process with that Ctrl-C stops.
constexpr UINT kStoppedByControlC = 0xC000013AU;

// After a closing console has cancelled the run, how long the run is given to end on its
// own: Windows ends the process itself a few seconds after the event (5 s by default).
constexpr DWORD kClosingGraceMs = 4000;

// Ending now, as the request would have without the guard, after the exit work.
[[noreturn]] void EndNow() {
  RunExitWork();
  ExitProcess(kStoppedByControlC);
}

BOOL WINAPI OnControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The first request is the window's Cancel; one that finds the flag set already
      // ends the program.
      if (TakeStopRequest() == TStopRequest::Cancel) return TRUE;
      EndNow();
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The console goes away and nobody is left to ask twice; Windows ends the process
      // once this handler returns. The run is cancelled and given the time there is to
      // end as it would (its own exit ends this thread too); what is left ends now.
      if (TakeStopRequest() == TStopRequest::Cancel) Sleep(kClosingGraceMs);
      EndNow();
    default: return FALSE;
  }
}

}  // namespace

namespace signal_detail {

// A console or a file takes the note at once. A pipe could hold the handler's thread in
// the write, and the program would never end: it gets none (the exit status tells).
void WriteStopNoteNow(const char* text, size_t size) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE || GetFileType(err) == FILE_TYPE_PIPE) return;
  DWORD written = 0;
  WriteFile(err, text, static_cast<DWORD>(size), &written, nullptr);
}

}  // namespace signal_detail

struct TInterruptGuard::TSaved {
  std::atomic<bool>* flag = nullptr;
  bool installed = false;
};

TInterruptGuard::TInterruptGuard(std::atomic<bool>& cancel) : saved_(std::make_unique<TSaved>()) {
  saved_->flag = ExchangeCancelFlag(&cancel);
  // Handlers are called last added first; nested guards add it once each and share the
  // one flag pointer, so the innermost guard's flag holds.
  saved_->installed = SetConsoleCtrlHandler(&OnControlEvent, TRUE) != 0;
}

TInterruptGuard::~TInterruptGuard() {
  if (saved_->installed) SetConsoleCtrlHandler(&OnControlEvent, FALSE);
  ExchangeCancelFlag(saved_->flag);
}

struct TBrokenPipeGuard::TSaved {};

TBrokenPipeGuard::TBrokenPipeGuard() : saved_(std::make_unique<TSaved>()) {}

TBrokenPipeGuard::~TBrokenPipeGuard() = default;

}  // namespace fenwo
