#pragma once
// What the program does while a run goes on when it is asked to stop, or when the reader
// of its output goes away. POSIX signals; on Windows the console's control handler takes
// their place behind the same two guards.

#include <atomic>
#include <memory>
#include <string_view>

namespace fenwo {

// While it lives, a request to stop the program (Ctrl-C, Ctrl-\, a terminal that hangs
// up, a plain kill) sets cancel, exactly as the window's Cancel does: a run that waits for
// the loader ends "aborted" (its reads look at the flag between slices), a run that
// writes the device goes on to its end. A second request, or any request while cancel is
// already set, ends the program at once, as the request would have without the guard,
// after the exit work: every open serial port's settings put back, a save's temporary
// file removed, the stop note below written. A hang-up is the exception: it is told more
// than once (by the terminal and by the shell that passes it on to its jobs) and nobody
// is left to ask twice, so once the flag is set a further hang-up changes nothing. Guards
// nest; the innermost one holds. The same guard serves every front: the command line
// hands it its run's cancel flag, the window a flag of its own that closes it.
class TInterruptGuard {
 public:
  explicit TInterruptGuard(std::atomic<bool>& cancel);
  ~TInterruptGuard();
  TInterruptGuard(const TInterruptGuard&) = delete;
  TInterruptGuard& operator=(const TInterruptGuard&) = delete;

 private:
  struct TSaved;
  std::unique_ptr<TSaved> saved_;
};

// What the program says on standard error should a stop request end it at once: where
// a write it leaves incomplete stood ("the flash is incomplete"), as the front words it,
// line end included. Empty: nothing. Kept where the handler can read it without a lock;
// a text above kStopNoteRoom bytes is cut there. It is written only when standard error
// takes it at once, so that a reader who stopped reading cannot hold the end up.
constexpr size_t kStopNoteRoom = 1024;
void SetStopNote(std::string_view text);

// While it lives, a reader of the output that goes away (| head) does not end the
// program half way through the pages: the output is then lost, the run and its exit
// status are not.
class TBrokenPipeGuard {
 public:
  TBrokenPipeGuard();
  ~TBrokenPipeGuard();
  TBrokenPipeGuard(const TBrokenPipeGuard&) = delete;
  TBrokenPipeGuard& operator=(const TBrokenPipeGuard&) = delete;

 private:
  struct TSaved;
  std::unique_ptr<TSaved> saved_;
};

}  // namespace fenwo
