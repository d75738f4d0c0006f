// The simulated device loader served on the master side of a pseudo-terminal.
//
// One thread stands in for the microcontroller. It reads what the host writes in
// chunks, runs every character through the loader (TSimLoader) and writes the echoes
// of a chunk back in one write, so that long batches cost a few system calls. With
// pacing, each echo is held back until the moment its character would have finished on
// a real line at the host's baud rate and character size, the characters of a chunk
// following one another without gaps from the moment they came. With a latency, the
// paced echo then passes a USB-serial adapter's receive path (TEchoLatency).
//
// The terminal itself is the endpoint's (TPtyEndpoint): it lets go of the line each time
// the last host has closed it; the device then takes what that host still wrote and
// forgets the echo it kept for it.

#include "sim/SimDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <time.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/SerialPort.h"
#include "sim/PtyEndpoint.h"
#include "sim/SimFlashImage.h"
#include "sim/SimLatency.h"
#include "sim/SimLoader.h"
#include "sim/SimProfiles.h"

namespace fenwo {

namespace {

constexpr size_t kChunk = 16384;           // the most read from the host at once
constexpr size_t kMaxPendingEcho = 65536;  // stop reading while this much echo waits
constexpr int64_t kQuietNs = 10'000'000;   // how long to wait when the master fails

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class TPtySimDevice final : public TSimDevice {
 public:
  TPtySimDevice(const TSimOptions& options, const TDeviceProfile& profile, std::vector<uint8_t> flash)
      : pace_(options.pace || options.latencyMs > 0),
        fixedBits_(options.bits),
        loader_(profile, std::move(flash), options.faults) {
    latency_ = MakeEchoLatency(options.latencyMs, options.packet);
    MakeWakePipe();
    thread_ = std::thread([this] { Serve(); });
  }

  ~TPtySimDevice() override { Stop(); }

  const std::string& SlavePath() const override { return pty_.SlavePath(); }

  std::vector<uint8_t> Flash() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return loader_.Flash();
  }
  uint32_t FlashSize() const override { return loader_.Profile().flashBytes; }
  uint32_t PageSizeWords() const override { return loader_.Profile().pageSize; }

  void Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    loader_.Reset();
  }

  uint64_t WordsFramed() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return loader_.WordsFramed();
  }

  void Stop() override {
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (stopped_) return;
    stopped_ = true;
    const char one = 1;
    while (::write(wakeWriter_.Get(), &one, 1) < 0 && errno == EINTR) {}
    if (thread_.joinable()) thread_.join();
    pty_.Close();
    wake_.Close();
    wakeWriter_.Close();
  }

 private:
  void MakeWakePipe();
  void Serve();
  void ServeLoop();
  ssize_t ReadHost(int64_t now, bool echo);
  void WriteDue(int64_t now);
  void HostGone(int64_t now);
  void Unplug();
  bool EchoPending() const { return outHead_ < out_.size(); }
  void DropEcho();

  const bool pace_;
  const int fixedBits_;
  TPtyEndpoint pty_;
  TFd wake_, wakeWriter_;  // a pipe: Stop() writes, the serving thread wakes

  mutable std::mutex mutex_;  // guards loader_
  TSimLoader loader_;

  std::mutex stopMutex_;
  bool stopped_ = false;
  std::thread thread_;

  // Used by the serving thread only.
  std::vector<uint8_t> chunk_ = std::vector<uint8_t>(kChunk);
  std::vector<uint8_t> out_;               // echo not yet written
  std::vector<int64_t> due_;               // with pacing: when each echo may go out
  std::unique_ptr<TEchoLatency> latency_;  // holds the last echoes of out_ (due: never yet)
  size_t outHead_ = 0;
  int64_t lineFreeNs_ = 0;  // with pacing: when the line's last character ends
  bool writeBlocked_ = false;
  int64_t masterQuietUntil_ = 0;
  bool unplugPending_ = false;
};

void TPtySimDevice::MakeWakePipe() {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error(SystemError("cannot make a pipe"));
  wake_.Reset(pipeFds[0]);
  wakeWriter_.Reset(pipeFds[1]);
  fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
  fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
}

void TPtySimDevice::Serve() {
#if defined(__linux__)
  // Pacing needs wake-ups at the microsecond, not at the default slack of 50 us.
  if (pace_) prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif
  try {
    ServeLoop();
  } catch (...) {
    // Out of memory in the device thread: the device falls silent, the host times out.
  }
}

void TPtySimDevice::ServeLoop() {
  for (;;) {
    int64_t now = NowNs();
    if (pty_.Master() >= 0) WriteDue(now);
    if (unplugPending_ && !EchoPending()) {
      Unplug();
      return;
    }

    pollfd fds[3] = {};
    nfds_t count = 0;
    fds[count++] = {wake_.Get(), POLLIN, 0};
    const nfds_t masterIndex = count;
    short masterEvents = 0;
    const bool masterQuiet = now < masterQuietUntil_;
    if (!masterQuiet && !unplugPending_ && out_.size() - outHead_ < kMaxPendingEcho) {
      masterEvents |= POLLIN;
    }
    if (writeBlocked_) masterEvents |= POLLOUT;
    fds[count++] = {masterEvents != 0 ? pty_.Master() : -1, masterEvents, 0};
    const nfds_t notifyIndex = count;
    const bool watching = pty_.Watch() >= 0;
    if (watching) fds[count++] = {pty_.Watch(), POLLIN, 0};

    int64_t waitNs = -1;
    if (masterQuiet) waitNs = masterQuietUntil_ - now;
    if (EchoPending() && !writeBlocked_) {
      int64_t nextDue = pace_ ? due_[outHead_] : now;
      if (latency_) nextDue = std::min(nextDue, latency_->NextNs());
      const int64_t untilDue = std::max<int64_t>(0, nextDue - now);
      waitNs = waitNs < 0 ? untilDue : std::min(waitNs, untilDue);
    }
    timespec timeout{};
    if (waitNs >= 0) {
      timeout.tv_sec = static_cast<time_t>(waitNs / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(waitNs % 1'000'000'000);
    }
    const int ready = ppoll(fds, count, waitNs >= 0 ? &timeout : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;  // Stop()
    now = NowNs();

    const short masterRevents = fds[masterIndex].revents;
    if (masterRevents & POLLOUT) writeBlocked_ = false;
    if (masterRevents & POLLIN) {
      ReadHost(now, true);
    } else if (masterRevents & (POLLHUP | POLLERR)) {
      // Nobody on the slave side: look again a little later instead of spinning.
      masterQuietUntil_ = now + kQuietNs;
    }
    if (watching && fds[notifyIndex].revents != 0) pty_.HostEvents([&] { HostGone(now); });
  }
}

// Returns how many characters came (0 when none did).
ssize_t TPtySimDevice::ReadHost(int64_t now, bool echo) {
  const ssize_t n = ::read(pty_.Master(), chunk_.data(), chunk_.size());
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (n <= 0) {
    // EIO while no host holds the slave open (or any other failure): poll gently.
    masterQuietUntil_ = now + kQuietNs;
    return 0;
  }
  TPtyLineSettings line;
  if (!pty_.HostSettings(line)) line = TPtyLineSettings{8, 0};
  const int bits = fixedBits_ != 0 ? fixedBits_ : line.bits;
  const uint8_t dataMask = static_cast<uint8_t>((1u << bits) - 1);
  const bool paced = pace_ && line.baud > 0;
  const int64_t charNs = paced ? CharacterTimeNs(line.baud, bits) : 0;

  std::lock_guard<std::mutex> lock(mutex_);
  for (ssize_t i = 0; i < n; ++i) {
    int64_t t = now;
    if (paced) {
      lineFreeNs_ = std::max(lineFreeNs_, now) + charNs;
      t = lineFreeNs_;
    }
    const uint8_t e = loader_.Character(chunk_[static_cast<size_t>(i)], t, dataMask);
    if (echo) {
      out_.push_back(e);
      if (latency_) {
        latency_->Take(t);
        due_.push_back(TEchoLatency::kNever);
      } else if (pace_) {
        due_.push_back(t);
      }
    }
    if (loader_.UnplugRequested()) {
      unplugPending_ = true;  // the rest of the chunk never reaches the device
      break;
    }
  }
  return n;
}

void TPtySimDevice::WriteDue(int64_t now) {
  if (latency_) {
    latency_->Settle(now, [this](size_t n, int64_t at) {
      const size_t first = out_.size() - latency_->Held();
      std::fill_n(due_.begin() + static_cast<std::ptrdiff_t>(first), n, at);
    });
  }
  if (!EchoPending() || writeBlocked_) return;
  size_t end = out_.size();
  if (pace_) {
    end = outHead_;
    while (end < out_.size() && due_[end] <= now) ++end;
  }
  if (end > outHead_) {
    const ssize_t written = ::write(pty_.Master(), out_.data() + outHead_, end - outHead_);
    if (written > 0) {
      outHead_ += static_cast<size_t>(written);
      if (outHead_ < end) writeBlocked_ = true;  // the host's input queue is full
    } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
      writeBlocked_ = errno == EAGAIN;
    } else {
      // The host is gone; what it did not take is lost, as on a wire.
      DropEcho();
    }
  }
  if (outHead_ == out_.size()) {
    out_.clear();
    due_.clear();
    outHead_ = 0;
  } else if (outHead_ >= kChunk) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outHead_));
    if (pace_) due_.erase(due_.begin(), due_.begin() + static_cast<std::ptrdiff_t>(outHead_));
    outHead_ = 0;
  }
}

void TPtySimDevice::HostGone(int64_t now) {
  // What the host wrote before it closed still reaches the loader; its echo has nobody
  // to go to.
  for (int i = 0; i < 64 && !unplugPending_; ++i) {
    if (ReadHost(now, false) == 0) break;
  }
  DropEcho();
  writeBlocked_ = false;
}

void TPtySimDevice::DropEcho() {
  out_.clear();
  due_.clear();
  outHead_ = 0;
  if (latency_) latency_->Clear();
}

void TPtySimDevice::Unplug() { pty_.Close(); }

}  // namespace

std::unique_ptr<TSimDevice> TSimDevice::Start(const TSimOptions& options) {
  const TDeviceProfile& profile = SimDeviceNamed(options.device);
  ValidateSimOptions(options);
  std::vector<uint8_t> flash = SimFlashFromSpecification(profile, options.flashSpec);
  return std::make_unique<TPtySimDevice>(options, profile, std::move(flash));
}

}  // namespace fenwo
