#pragma once
// A pseudo-terminal for tests of the serial line: the test holds the master side and
// plays the device; the code under test opens SlavePath() like any serial device.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <string>

namespace fenwo {

class TPseudoTerminal {
 public:
  // keepSlave: hold a descriptor of the slave side too, as a simulator does, so the
  // terminal lives on when the port under test closes it.
  explicit TPseudoTerminal(bool keepSlave = true) {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
      throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    path_ = name;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!keepSlave) CloseSlave();
  }
  ~TPseudoTerminal() {
    CloseMaster();
    CloseSlave();
  }
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  const std::string& SlavePath() const { return path_; }
  int Master() const { return master_; }
  int Slave() const { return slave_; }

  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void CloseSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

  // Writes every byte to the master side (the device's transmitter).
  void Feed(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t r = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (r > 0) {
        done += static_cast<size_t>(r);
      } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
      } else {
        throw std::runtime_error(std::string("write to master: ") + std::strerror(errno));
      }
    }
  }

  // Reads from the master side until n bytes came or ms passed.
  std::string Collect(size_t n, int ms) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (got.size() < n) {
      const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - got.size()));
      if (r > 0) {
        got.append(buf, static_cast<size_t>(r));
        continue;
      }
      if (r < 0 && errno != EAGAIN && errno != EINTR) break;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{master_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// How many descriptors this process holds, to show that nothing was left open.
inline int OpenDescriptorCount() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;  // counts ".", ".." and the directory's own descriptor: constant offsets
}

}  // namespace fenwo
