// The serial device on POSIX termios.
//
// The descriptor stays non-blocking for its whole life; every wait is a poll() bounded
// by the time limit of the transfer, measured on the monotonic clock from the moment
// the transfer began, and cut into slices when someone may ask the transfer to stop.

#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/SerialPortSpeed.h"

namespace fenwo {

namespace {

using Clock = std::chrono::steady_clock;

struct TRate {
  uint32_t baud;
  speed_t code;
};

// The rates termios names by a constant; any other goes through the arbitrary-rate
// interface where the kernel has one.
constexpr TRate kStandardRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

const TRate* FindStandardRate(uint32_t baud) {
  for (const TRate& r : kStandardRates)
    if (r.baud == baud) return &r;
  return nullptr;
}

tcflag_t SizeFlag(uint8_t byteSize) {
  switch (byteSize) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// A pseudo-terminal has no character framing: Linux keeps 8 data bits for it whatever
// is asked, and the C library then reports any other size as refused.
bool IsPseudoTerminal(int fd) {
#if defined(__linux__)
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return (m >= 136 && m <= 143) || m == 3;  // Unix98 slaves, legacy BSD slaves
#else
  (void)fd;
  return false;
#endif
}

// A rate the device reports back counts as taken when it lies within 2% of the one
// asked for, the tolerance the kernel itself uses when it names a rate.
bool SpeedMatches(uint32_t got, uint32_t wanted) {
  const uint64_t diff = got > wanted ? got - wanted : wanted - got;
  return diff * 50 <= wanted;
}

// Milliseconds left until deadline, rounded up, for poll().
int RemainingMs(Clock::time_point now, Clock::time_point deadline) {
  using namespace std::chrono;
  const auto left = duration_cast<milliseconds>(deadline - now + microseconds(999)).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

std::string ErrnoText(int err) { return std::strerror(err); }

enum class TWaitEnd { Ready, Deadline, Cancelled, Failed };

// The waits of one transfer, all bounded by the deadline its limit set when it began.
// With a cancel check the waits go in slices: the check is asked once a slice has passed
// since it was last asked, and at once when a signal woke the wait, so that a stop
// request ends the transfer within a slice however long its limit is. A transfer whose
// waits all end within the first slice never asks.
class TTransferWait {
 public:
  TTransferWait(uint32_t limitMs, const std::function<bool()>& cancelled)
      : deadline_(Clock::now() + std::chrono::milliseconds(limitMs)),
        nextCheck_(Clock::now() + kSlice),
        cancelled_(cancelled) {}

  // Waits until fd is ready for events (revents then says how), the deadline has passed,
  // or the check asks to stop. Failed leaves poll's errno.
  TWaitEnd Wait(int fd, short events, short& revents) {
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline_) return TWaitEnd::Deadline;
      auto until = deadline_;
      if (cancelled_) {
        if (interrupted_ || now >= nextCheck_) {
          interrupted_ = false;
          if (cancelled_()) return TWaitEnd::Cancelled;
          nextCheck_ = Clock::now() + kSlice;
          continue;
        }
        until = std::min(until, nextCheck_);
      }
      pollfd pfd{fd, events, 0};
      const int pr = poll(&pfd, 1, RemainingMs(now, until));
      if (pr < 0) {
        if (errno != EINTR) return TWaitEnd::Failed;
        interrupted_ = true;
        continue;
      }
      if (pr > 0) {
        revents = pfd.revents;
        return TWaitEnd::Ready;
      }
    }
  }

 private:
  static constexpr auto kSlice = std::chrono::milliseconds(TSerialPort::CancelSliceMs);
  const Clock::time_point deadline_;
  Clock::time_point nextCheck_;
  const std::function<bool()>& cancelled_;
  bool interrupted_ = false;
};

}  // namespace

struct TSerialPort::Impl {
  int fd = -1;
  TCommTimeouts timeouts;
};

TSerialPort::TSerialPort() : impl_(new Impl) {}

TSerialPort::~TSerialPort() {
  CloseHandle();
  delete impl_;
}

bool TSerialPort::IsOpen() const { return impl_->fd >= 0; }

bool TSerialPort::Open(const std::string& path) {
  CloseHandle();
  lastError_.clear();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    lastError_ = path + ": " + ErrnoText(errno);
    return false;
  }
  if (!isatty(fd)) {
    lastError_ = path + ": not a serial device";
    ::close(fd);
    return false;
  }
  // Exclusive use, as with share mode 0 on Windows. TIOCEXCL makes every later open
  // fail with EBUSY, except for root, which it lets through; the advisory lock also
  // stops a second open by root and by any program that takes the same lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    lastError_ = path + ": held by another program";
    ::close(fd);
    return false;
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    lastError_ = path + ": cannot be opened exclusively: " + ErrnoText(errno);
    ::close(fd);
    return false;
  }
  impl_->fd = fd;
  impl_->timeouts = TCommTimeouts{};
  return true;
}

void TSerialPort::SetupComm(uint32_t /*inQueue*/, uint32_t /*outQueue*/) {
  // Nothing to do: on Linux the kernel sizes the terminal's queues itself, and its
  // input queue is larger than any batch the line exchanges while a pump runs.
}

bool TSerialPort::SetCommState(uint32_t baudRate, uint8_t byteSize) {
  if (!IsOpen()) {
    lastError_ = "the port is not open";
    return false;
  }
  if (byteSize < 5 || byteSize > 8) {
    lastError_ = "a character size of " + std::to_string(byteSize) + " bits is not supported (5 to 8)";
    return false;
  }
  if (baudRate == 0) {
    lastError_ = "a baud rate of 0 is not a rate (it would hang up the line)";
    return false;
  }
  const int fd = impl_->fd;
  // A pseudo-terminal is given the 8 bits it always holds: its characters are bytes,
  // and the device behind it sees the size it was told by other means.
  const tcflag_t size = IsPseudoTerminal(fd) ? CS8 : SizeFlag(byteSize);
  termios t {};
  if (tcgetattr(fd, &t) != 0) {
    lastError_ = "cannot read the line settings: " + ErrnoText(errno);
    return false;
  }
  // Plain binary characters: no translation, no echo, no signals, no line editing.
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  // A character that arrives with a framing error reads as 0 rather than being
  // dropped (IGNPAR stays off), so every later character keeps its position.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= size | CLOCAL | CREAD | HUPCL;  // HUPCL: DTR drops at close
#ifdef CIBAUD
  // No separate input rate: an arbitrary input rate left from an earlier setting
  // would otherwise stay when a standard rate is set.
  t.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
#endif
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  const TRate* standard = FindStandardRate(baudRate);
  if (standard != nullptr) {
    cfsetispeed(&t, standard->code);
    cfsetospeed(&t, standard->code);
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    lastError_ = "the device refused the line settings: " + ErrnoText(errno);
    return false;
  }
  if (standard == nullptr && !serial_detail::SetArbitrarySpeed(fd, baudRate)) {
    lastError_ = "the device refused the rate of " + std::to_string(baudRate) + " baud";
    return false;
  }

  // tcsetattr succeeds when any part of the change was made, so read back what the
  // device took.
  termios b {};
  if (tcgetattr(fd, &b) != 0) {
    lastError_ = "cannot read the line settings back: " + ErrnoText(errno);
    return false;
  }
  const bool framingOk = (b.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
                         (b.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD) &&
                         (b.c_cflag & CSIZE) == size;
  const bool rawOk = (b.c_iflag & (IXON | IXOFF | IXANY | ISTRIP | ICRNL | INLCR | IGNCR)) == 0 &&
                     (b.c_oflag & OPOST) == 0 && (b.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0;
  if (!framingOk || !rawOk) {
    lastError_ = "the device did not take " + std::to_string(byteSize) +
                 " data bits, no parity, one stop bit, no flow control";
    return false;
  }
  uint32_t inSpeed = 0, outSpeed = 0;
  bool speedOk;
  if (serial_detail::ReadSpeed(fd, inSpeed, outSpeed)) {
    speedOk = SpeedMatches(outSpeed, baudRate) && SpeedMatches(inSpeed, baudRate);
  } else {
    speedOk = standard != nullptr && cfgetospeed(&b) == standard->code;
  }
  if (!speedOk) {
    lastError_ = "the device did not take the rate of " + std::to_string(baudRate) + " baud";
    return false;
  }

  // DTR and RTS on while the port is open. A pseudo-terminal has no modem lines and
  // refuses the call; that is no reason to refuse the port.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL
#ifdef EOPNOTSUPP
      && errno != EOPNOTSUPP
#endif
  ) {
    lastError_ = "cannot raise DTR and RTS: " + ErrnoText(errno);
    return false;
  }
  return true;
}

bool TSerialPort::SetCommTimeouts(const TCommTimeouts& timeouts) {
  if (!IsOpen()) {
    lastError_ = "the port is not open";
    return false;
  }
  impl_->timeouts = timeouts;
  return true;
}

bool TSerialPort::ReadFile(void* buffer, size_t n, size_t& count) {
  count = 0;
  if (!IsOpen()) {
    lastError_ = "the port is not open";
    return false;
  }
  const int fd = impl_->fd;
  auto* p = static_cast<unsigned char*>(buffer);
  TTransferWait wait(impl_->timeouts.ReadTotalTimeoutConstant, cancelled_);
  while (count < n) {
    const ssize_t r = ::read(fd, p + count, n - count);
    if (r > 0) {
      count += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) {
      lastError_ = "the device hung up";
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      lastError_ = "read failed: " + ErrnoText(errno);  // EIO: the device went away
      return false;
    }
    short revents = 0;
    const TWaitEnd end = wait.Wait(fd, POLLIN, revents);
    if (end == TWaitEnd::Deadline || end == TWaitEnd::Cancelled) break;
    if (end == TWaitEnd::Failed) {
      lastError_ = "poll failed: " + ErrnoText(errno);
      return false;
    }
    if ((revents & POLLIN) == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      lastError_ = "the device hung up";
      return false;
    }
  }
  return true;
}

bool TSerialPort::WriteFile(const void* buffer, size_t n, size_t& count) {
  count = 0;
  if (!IsOpen()) {
    lastError_ = "the port is not open";
    return false;
  }
  const int fd = impl_->fd;
  const auto* p = static_cast<const unsigned char*>(buffer);
  TTransferWait wait(impl_->timeouts.WriteTotalTimeoutConstant, cancelled_);
  while (count < n) {
    const ssize_t r = ::write(fd, p + count, n - count);
    if (r > 0) {
      count += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      lastError_ = "write failed: " + ErrnoText(errno);
      return false;
    }
    short revents = 0;
    const TWaitEnd end = wait.Wait(fd, POLLOUT, revents);
    if (end == TWaitEnd::Deadline || end == TWaitEnd::Cancelled) break;
    if (end == TWaitEnd::Failed) {
      lastError_ = "poll failed: " + ErrnoText(errno);
      return false;
    }
    if ((revents & POLLOUT) == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      lastError_ = "the device hung up";
      return false;
    }
  }
  return true;
}

void TSerialPort::CloseHandle() {
  if (impl_->fd < 0) return;
  // Exclusive use is a flag of the terminal, not of this descriptor: clear it, or the
  // next open fails while anyone else (a simulator, say) still holds the terminal.
  ioctl(impl_->fd, TIOCNXCL);
  ::close(impl_->fd);  // also releases the lock
  impl_->fd = -1;
}

}  // namespace fenwo
