// The writer thread of an output queue: it takes the lines in order and writes each
// with the system's plain write, so that no lock of the C library's streams is held
// while a write waits.

#include "platform/OutputQueue.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fenwo {

namespace {

// Writes all of text, or returns false when the stream refuses it.
bool WriteAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
#ifdef _WIN32
    const int n = _write(fd, text.data() + at, static_cast<unsigned>(text.size() - at));
#else
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct TOutputQueue::TState {
  explicit TState(int f) : fd(f) {}
  const int fd;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  size_t queuedBytes = 0;
  uint64_t dropped = 0;
  uint64_t written = 0;  // lines the writer has finished with
  bool writing = false;  // the writer holds a line it took off the queue

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return !lines.empty(); });
      std::string line = std::move(lines.front());
      lines.pop_front();
      queuedBytes -= line.size();
      writing = true;
      lock.unlock();
      const bool ok = WriteAll(fd, line);
      lock.lock();
      writing = false;
      if (!ok) ++dropped;
      ++written;
      changed.notify_all();
    }
  }
};

TOutputQueue& TOutputQueue::StandardError() {
  static TOutputQueue* queue = new TOutputQueue(2);
  return *queue;
}

TOutputQueue::TOutputQueue(int fd) : state_(new TState(fd)) {
  std::thread([state = state_] { state->Run(); }).detach();
}

bool TOutputQueue::Put(std::string line, bool kept) {
  std::lock_guard lock(state_->mutex);
  if (!kept && state_->queuedBytes + line.size() > kRoomBytes) {
    ++state_->dropped;
    return false;
  }
  state_->queuedBytes += line.size();
  state_->lines.push_back(std::move(line));
  state_->changed.notify_all();
  return true;
}

uint64_t TOutputQueue::Dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

bool TOutputQueue::Drain(std::chrono::milliseconds stall) {
  std::unique_lock lock(state_->mutex);
  for (;;) {
    if (state_->lines.empty() && !state_->writing) return true;
    const uint64_t before = state_->written;
    if (!state_->changed.wait_for(lock, stall, [&] { return state_->written != before; })) return false;
  }
}

}  // namespace fenwo
