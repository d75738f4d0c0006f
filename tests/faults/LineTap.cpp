#include "tests/faults/LineTap.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace fenwo {

namespace {

constexpr uint64_t kSlot = 24;
// How long the host is left waiting before the plug is pulled: long enough for it to be
// inside its read, below the shortest read limit of a run (50 ms); and inside its write,
// far below the write limit (6000 ms).
constexpr int64_t kUnplugDelayNs = 20'000'000;
constexpr int64_t kUnplugWritingDelayNs = 200'000'000;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("line tap: " + what + ": " + std::strerror(errno));
}

void MakeRaw(int fd, int bits) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  t.c_cflag |= (bits == 5 ? CS5 : bits == 6 ? CS6 : bits == 7 ? CS7 : CS8) | CLOCAL | CREAD;
  tcsetattr(fd, TCSANOW, &t);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes what the descriptor takes now; the rest stays queued.
void WriteSome(int fd, std::string& queue) {
  while (!queue.empty() && fd >= 0) {
    const ssize_t w = ::write(fd, queue.data(), queue.size());
    if (w > 0) {
      queue.erase(0, static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    return;  // EAGAIN: later; anything else: the other side is gone
  }
}

}  // namespace

TLineTap::TLineTap(const std::string& devicePath, TSimDevice& device, int bits)
    : device_(device), dataMask_(static_cast<uint8_t>((1u << bits) - 1)) {
  char name[PATH_MAX] = {};
  if (openpty(&hostMaster_, &hostSlave_, name, nullptr, nullptr) != 0) Fail("openpty");
  hostPath_ = name;
  MakeRaw(hostSlave_, bits);
  fcntl(hostMaster_, F_SETFD, FD_CLOEXEC);
  fcntl(hostSlave_, F_SETFD, FD_CLOEXEC);
  fcntl(hostMaster_, F_SETFL, fcntl(hostMaster_, F_GETFL) | O_NONBLOCK);

  device_fd_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device_fd_ < 0) Fail("cannot open " + devicePath);
  MakeRaw(device_fd_, bits);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  thread_ = std::thread([this] { Serve(); });
}

TLineTap::~TLineTap() {
  stopping_ = true;
  const char one = 1;
  (void)!::write(wakeWrite_, &one, 1);
  if (thread_.joinable()) thread_.join();
  CloseFd(hostMaster_);
  CloseFd(hostSlave_);
  CloseFd(device_fd_);
  CloseFd(wakeRead_);
  CloseFd(wakeWrite_);
}

uint64_t TLineTap::HostSlots() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hostChars_ / kSlot;
}

void TLineTap::Arm(const TFault& fault) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
    resetDone_ = false;
    fired_ = false;
    unplugAtNs_ = -1;
    if (fault.kind == TKind::UnplugWriting) {
      // The host's characters stop going out, as on a line held by flow control, so the
      // host's next write waits; then the line goes away under it.
      tcflow(hostSlave_, TCOOFF);
      unplugAtNs_ = NowNs() + kUnplugWritingDelayNs;
      fired_ = true;
    }
  }
  const char one = 1;
  (void)!::write(wakeWrite_, &one, 1);
}

int TLineTap::DescriptorsOnHostPath() const {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    char link[PATH_MAX];
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = ::readlink(path.c_str(), link, sizeof link - 1);
    if (len <= 0) continue;
    link[len] = '\0';
    if (hostPath_ == link) ++n;
  }
  closedir(d);
  return n;
}

void TLineTap::Serve() {
  try {
    ServeLoop();
  } catch (...) {
    // Nothing more passes; the run sees a dead line and its test says so.
  }
}

void TLineTap::PullPlug() {
  // The host notices only the master's close: everything else is done by then.
  CloseFd(hostSlave_);
  unplugged_ = true;
  CloseFd(hostMaster_);
}

void TLineTap::ServeLoop() {
  char buffer[4096];
  while (!stopping_) {
    int64_t waitNs = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (unplugAtNs_ >= 0 && !unplugged_) {
        const int64_t now = NowNs();
        if (now >= unplugAtNs_) {
          PullPlug();
        } else {
          waitNs = unplugAtNs_ - now;
        }
      }
      Route();
      WriteSome(device_fd_, toDevice_);
      if (!unplugged_) WriteSome(hostMaster_, toHost_);
    }

    pollfd fds[3] = {};
    fds[0] = {wakeRead_, POLLIN, 0};
    const bool hostOpen = !unplugged_;
    fds[1] = {hostOpen ? hostMaster_ : -1, static_cast<short>(POLLIN | (toHost_.empty() ? 0 : POLLOUT)), 0};
    fds[2] = {device_fd_, static_cast<short>(POLLIN | (toDevice_.empty() ? 0 : POLLOUT)), 0};
    const int timeoutMs = waitNs < 0 ? 200 : static_cast<int>(waitNs / 1'000'000) + 1;
    const int ready = ::poll(fds, 3, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) {
      while (::read(wakeRead_, buffer, sizeof buffer) > 0) {}
    }
    if (hostOpen && (fds[1].revents & POLLIN)) {
      const ssize_t n = ::read(hostMaster_, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        HostCharacters(buffer, static_cast<size_t>(n));
      }
    } else if (hostOpen && (fds[1].revents & (POLLHUP | POLLERR))) {
      // No host holds the terminal (before its open, after its close): look again soon.
      ::poll(nullptr, 0, 5);
    }
    bool deviceFailed = false;
    if (fds[2].revents & POLLIN) {
      const ssize_t n = ::read(device_fd_, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        DeviceEcho(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        deviceFailed = true;
      }
    } else if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      deviceFailed = true;
    }
    if (deviceFailed) {
      // The device side went away (the simulator stopped): from now on nothing comes
      // back, as on a line whose device was pulled off.
      std::lock_guard<std::mutex> lock(mutex_);
      CloseFd(device_fd_);
      toDevice_.clear();
      deviceGone_ = true;
    }
  }
}

void TLineTap::HostCharacters(const char* data, size_t n) {
  pending_.append(data, n);
  hostChars_ += n;
}

// Sends the host's characters on, in order, as the armed fault has them go.
void TLineTap::Route() {
  while (!pending_.empty()) {
    const uint64_t i = routed_;
    const uint64_t slot = i / kSlot;
    const uint64_t inSlot = i % kSlot;
    uint8_t c = static_cast<uint8_t>(pending_.front());
    const TKind kind = fault_.kind;
    const uint64_t after = (fault_.slot + 1) * kSlot;  // first character past the fault's slot

    if (kind == TKind::Unplug && slot >= fault_.slot) {
      // The host's batch goes nowhere and no echo comes: the host waits in its read until
      // the plug is pulled.
      if (unplugAtNs_ < 0) {
        unplugAtNs_ = NowNs() + kUnplugDelayNs;
        fired_ = true;
      }
      pending_.erase(0, 1);
      ++routed_;
      continue;
    }
    if ((kind == TKind::DeviceStop || (kind == TKind::DeviceReset && !resetDone_)) && i >= after) {
      // Everything before must have reached the device and come back first. (Once the
      // device has been reset, the characters flow on as on a wire again: held one by
      // one they would come slower than the line's pace.)
      if (deviceEchoes_ < deviceSent_) return;
      if (kind == TKind::DeviceReset && !resetDone_) {
        device_.Reset();
        resetDone_ = true;
        fired_ = true;
      }
      if (kind == TKind::DeviceStop) {
        fired_ = true;
        // A device that stopped leaves the line alone: the host reads its own characters.
        ++echoes_;
        toHost_.push_back(static_cast<char>(c & dataMask_));
        pending_.erase(0, 1);
        ++routed_;
        continue;
      }
    }
    if (kind == TKind::FlipToDevice && slot == fault_.slot && inSlot == static_cast<uint64_t>(23 - fault_.bit)) {
      c ^= 1;  // the bit the device takes from a character is its data bit 0
      fired_ = true;
    }
    if (device_fd_ >= 0) {
      toDevice_.push_back(static_cast<char>(c));
      ++deviceSent_;
    }
    pending_.erase(0, 1);
    ++routed_;
  }
}

void TLineTap::DeviceEcho(const char* data, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    uint8_t echo = static_cast<uint8_t>(data[k]);
    const uint64_t e = echoes_++;
    ++deviceEchoes_;
    if (fault_.kind == TKind::FlipToHost && e / kSlot == fault_.slot &&
        e % kSlot == static_cast<uint64_t>(23 - fault_.bit)) {
      echo ^= 0x02;  // an answer bit is data bit 1 of the echo, held low for a 1
      fired_ = true;
    }
    toHost_.push_back(static_cast<char>(echo));
  }
}

}  // namespace fenwo
