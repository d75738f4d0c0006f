#pragma once
// A minimal host for the simulated loader: opens the slave side with plain termios,
// sends loader words as slots (0xFF for a 1 bit, 0xFE for a 0 bit) and reads answers
// out of the echo (a 1 bit where data bit 1 came back clear). Every wait is bounded.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "line/LoaderConstants.h"
#include "tests/support/LoaderSlots.h"

namespace fenwo::simtest {

constexpr int kIoTimeoutMs = 3000;

// The other loader words of a programming run (ReadWord, FillWord: LoaderSlots.h).
constexpr uint32_t kClearBufferWord = FENWO_CMD_CLEAR_BUFFER;
constexpr uint32_t kEraseWord = FENWO_CMD_ERASE;
constexpr uint32_t kWriteWord = FENWO_CMD_WRITE;

inline void WaitProgramming() { std::this_thread::sleep_for(std::chrono::microseconds(8000)); }

class TRawHost {
 public:
  explicit TRawHost(const std::string& path, int bits = 5, bool exclusive = true) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    if (exclusive) ioctl(fd_, TIOCEXCL);
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag |= bits == 5 ? CS5 : bits == 6 ? CS6 : bits == 7 ? CS7 : CS8;
    cfsetspeed(&t, B115200);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~TRawHost() { Close(); }
  TRawHost(const TRawHost&) = delete;
  TRawHost& operator=(const TRawHost&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  // The data bits of the character size the terminal reports back (a Linux
  // pseudo-terminal always reports 8, whatever was set).
  uint8_t ReportedMask() const {
    termios t{};
    tcgetattr(fd_, &t);
    switch (t.c_cflag & CSIZE) {
      case CS5: return 0x1F;
      case CS6: return 0x3F;
      case CS7: return 0x7F;
      default: return 0xFF;
    }
  }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // False when not everything could be written within the time limit.
  bool Write(const std::string& chars) {
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
    while (done < chars.size()) {
      const ssize_t n = ::write(fd_, chars.data() + done, chars.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (!WaitFor(POLLOUT, deadline)) return false;
    }
    return true;
  }

  // Up to n characters, returning early at the time limit or when the line hangs up.
  std::string Read(size_t n, int timeoutMs = kIoTimeoutMs) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (got.size() < n) {
      const ssize_t r = ::read(fd_, buffer, std::min(sizeof buffer, n - got.size()));
      if (r > 0) {
        got.append(buffer, static_cast<size_t>(r));
        continue;
      }
      if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        hungUp_ = true;
        break;
      }
      if (!WaitFor(POLLIN, deadline)) break;
    }
    return got;
  }

  std::string Exchange(const std::string& chars) {
    if (!Write(chars)) return {};
    return Read(chars.size());
  }

  // One batch; the answer decoded from every slot (the answer to word k is in k + 1).
  // A slot whose echo did not come back decodes as the characters sent, that is 0.
  std::vector<uint32_t> Batch(const std::vector<uint32_t>& words) {
    const std::string sent = Slots(words);
    std::string echo = Exchange(sent);
    lastEchoLength_ = echo.size();
    if (echo.size() < sent.size()) echo += sent.substr(echo.size());
    std::vector<uint32_t> answers;
    for (size_t k = 0; k < words.size(); ++k) answers.push_back(SlotAnswer(echo, k));
    return answers;
  }

  uint32_t Word(uint32_t word) { return Batch({word})[0]; }

  // The host's waiting loop: the key until its slot answers ready, at most tries times.
  bool Sync(int tries = 4) {
    for (int i = 0; i < tries; ++i) {
      if ((Word(FENWO_DEFAULT_SYNC_KEY) & 0xFF) == FENWO_READY_STATUS) return true;
    }
    return false;
  }

  // The words at count byte addresses from address on.
  std::vector<uint16_t> ReadWords(uint32_t address, size_t count) {
    std::vector<uint32_t> words;
    for (size_t i = 0; i <= count; ++i) words.push_back(ReadWord(address + 2 * static_cast<uint32_t>(i)));
    const std::vector<uint32_t> answers = Batch(words);
    std::vector<uint16_t> values;
    for (size_t i = 1; i <= count; ++i) values.push_back(static_cast<uint16_t>(answers[i] >> 8));
    return values;
  }

  // The two batches of one page, with the waits after each unless told otherwise.
  void ProgramPage(uint32_t index, const std::vector<uint16_t>& words, bool wait = true) {
    const uint32_t address = ReadWord(index - 2);
    std::vector<uint32_t> first = {kClearBufferWord, address};
    for (const uint16_t w : words) first.push_back(FillWord(w));
    first.push_back(address);
    first.push_back(kEraseWord);
    Batch(first);
    if (wait) WaitProgramming();
    Batch({address, kWriteWord});
    if (wait) WaitProgramming();
  }

  size_t LastEchoLength() const { return lastEchoLength_; }
  bool HungUp() const { return hungUp_; }

 private:
  bool WaitFor(short events, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{fd_, events, 0};
    const int r = poll(&fd, 1, static_cast<int>(left.count()) + 1);
    if (r > 0 && (fd.revents & (POLLHUP | POLLERR)) && !(fd.revents & events)) {
      hungUp_ = true;
      return false;
    }
    return r >= 0 || errno == EINTR;
  }

  int fd_ = -1;
  size_t lastEchoLength_ = 0;
  bool hungUp_ = false;
};

}  // namespace fenwo::simtest
