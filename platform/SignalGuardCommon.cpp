// The signal guards as every system has them; the system's calls are in SignalGuard.cpp
// (POSIX) and SignalGuardWin32.cpp (Win32).

#include "platform/SignalGuardCommon.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/FileSave.h"
#include "platform/SerialPort.h"
#include "platform/SignalGuard.h"

namespace fenwo {

namespace {

std::atomic<std::atomic<bool>*> gCancelFlag{nullptr};

// The stop note in two buffers: the front fills the one the handler does not read, then
// points the handler at it, so that a handler that comes in the middle of a change reads
// the note before it whole.
struct TStopNote {
  char text[kStopNoteRoom] = {};
  std::atomic<size_t> size{0};
};
std::array<TStopNote, 2> gStopNotes;
std::atomic<int> gStopNoteShown{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free &&
                  std::atomic<size_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler reads and stores these");

}  // namespace

namespace signal_detail {

// Setting the flag and learning its former value is one atomic step, so two requests arriving
// together cannot both come back as Cancel.
TStopRequest TakeStopRequest() {
  std::atomic<bool>* flag = gCancelFlag.load();
  if (flag == nullptr) return TStopRequest::Unguarded;
  // The first request is the window's Cancel.
  return flag->exchange(true) ? TStopRequest::Again : TStopRequest::Cancel;
}

// Returns the flag held before, which a guard keeps and hands back here when it ends; that is how
// guards nest.
std::atomic<bool>* ExchangeCancelFlag(std::atomic<bool>* cancel) { return gCancelFlag.exchange(cancel); }

void RunExitWork() {
  TSerialPort::PutBackAllBeforeExit();
  RemovePendingSaveTemp();
  const TStopNote& note = gStopNotes[static_cast<size_t>(gStopNoteShown.load())];
  if (const size_t size = note.size.load(); size > 0) WriteStopNoteNow(note.text, size);
}

}  // namespace signal_detail

void SetStopNote(std::string_view text) {
  const int next = 1 - gStopNoteShown.load();
  TStopNote& note = gStopNotes[static_cast<size_t>(next)];
  const size_t size = std::min(text.size(), kStopNoteRoom);
  if (size > 0) std::memcpy(note.text, text.data(), size);
  note.size.store(size);
  gStopNoteShown.store(next);
}

}  // namespace fenwo
