#pragma once
// What the program does while a run goes on when it is asked to stop, or when the reader
// of its output goes away. POSIX signals; on Windows the console's control handler takes
// their place behind the same two guards.

#include <atomic>
#include <memory>

namespace fenwo {

// While it lives, a request to stop the program (Ctrl-C, a terminal that hangs up, a
// plain kill) sets cancel, exactly as the window's Cancel does: a run that waits for the
// loader ends "aborted" (its reads look at the flag between slices), a run that writes
// the device goes on to its end. A second request, or any request while cancel is
// already set, ends the program at once, as the request would have without the guard,
// after the exit hooks below have run. A hang-up is the exception: it is told more than
// once (by the terminal and by the shell that passes it on to its jobs) and nobody is
// left to ask twice, so once the flag is set a further hang-up changes nothing. Guards
// nest; the innermost one holds.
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

// Work that must be done however the program ends, also when a stop request ends it at
// once: removing a temporary file that a save has not renamed into place yet, say. The
// hook runs inside the signal handler, so it may only call async-signal-safe functions
// (unlink, close, write). Hooks run in the order they were added. Adding one that is
// there already does nothing; false when every place is taken (kMaxSignalExitHooks).
using TSignalExitHook = void (*)();
constexpr int kMaxSignalExitHooks = 4;
bool AddSignalExitHook(TSignalExitHook hook);
void RemoveSignalExitHook(TSignalExitHook hook);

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
