#pragma once
// Lines for a standard stream that a reader follows (an editor reading the progress
// stream), written by a thread of their own: a reader that stops reading holds that
// thread in its write, never the program. The queue is bounded; a line that finds it
// full is dropped and counted, so that what was lost can be said at the end.

#include <chrono>
#include <cstdint>
#include <string>

namespace fenwo {

class TOutputQueue {
 public:
  // The bound on the text waiting to be written (beyond what the stream itself holds).
  static constexpr size_t kRoomBytes = 64 * 1024;

  // Standard error's queue, started at its first use. It lives until the program ends
  // (a writer held by a reader that stopped reading is left to the end of the process).
  static TOutputQueue& StandardError();

  // Queues line (its line end included); false when it was dropped for want of room.
  // kept: queued whatever the room, for the closing line that says what was dropped.
  bool Put(std::string line, bool kept = false);

  // The lines dropped so far: for want of room, or because the stream refused them (a
  // reader that went away).
  uint64_t Dropped() const;

  // Waits until every queued line is written, as long as the writer keeps getting
  // lines out: it gives up once none has gone out for stall. True when all went out.
  bool Drain(std::chrono::milliseconds stall);

  struct TState;
  explicit TOutputQueue(int fd);
  TOutputQueue(const TOutputQueue&) = delete;
  TOutputQueue& operator=(const TOutputQueue&) = delete;

 private:
  TState* state_;  // shared with the writer thread, never freed (see StandardError)
};

}  // namespace fenwo
