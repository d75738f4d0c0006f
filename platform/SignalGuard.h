#pragma once
// What the program does while a run goes on when it is asked to stop, or when the reader
// of its output goes away. POSIX signals here; on Windows the console's control handler
// is to take their place behind the same two guards.

#include <atomic>
#include <memory>

namespace fenwo {

// While it lives, a request to stop the program (Ctrl-C, a terminal that hangs up, a
// plain kill) sets cancel, exactly as the window's Cancel does. A second request, or any
// request while cancel is already set, ends the program at once, as the request would
// have without the guard: a pass of the waiting loop lasts as long as the read limit,
// which the user may have set to minutes, and once the device is being written the run
// does not look at the flag at all. Guards nest; the innermost one holds.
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
