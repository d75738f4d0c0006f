// The serial device on POSIX termios (one of the port's devices, platform/SerialBackend.h).
//
// The descriptor stays non-blocking for its whole life; every wait is a poll() bounded
// by the time limit of the transfer, measured on the monotonic clock from the moment
// the transfer began, and cut into slices when someone may ask the transfer to stop. The
// terminal's settings as they were found at open are put back at close, as terminal
// programs do, so that the port is left as it was.

#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/serial.h>
#include <sys/sysmacros.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fstream>

#include "platform/PortList.h"
#include "platform/SerialBackend.h"
#include "platform/SerialPortSpeed.h"

namespace fenwo {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// ---- Which terminals are taken: serial devices and pseudo-terminals only.

constexpr const char* kNameTheSerialPort = "; name the serial port the device is wired to, for example /dev/ttyUSB0";
constexpr const char* kThisTerminal = "the terminal this program runs in, not a serial port";
constexpr const char* kSystemConsole = "the system console, not a serial port";
constexpr const char* kPseudoTerminalMaster =
    "the pseudo-terminal master, not a serial port (each open of it makes a new pseudo-terminal; a simulated "
    "device prints the /dev/pts/N it serves)";

#if defined(__linux__)

// Whether the device is one the kernel writes its messages to (a serial console, for
// example), by the device numbers of the names it lists as active consoles.
bool CarriesTheSystemConsole(dev_t device) {
  std::ifstream active("/sys/class/tty/console/active");
  std::string name;
  while (active >> name) {
    if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
    std::ifstream numbers("/sys/class/tty/" + name + "/dev");
    unsigned ma = 0, mi = 0;
    char colon = 0;
    if (numbers >> ma >> colon >> mi && colon == ':' && makedev(ma, mi) == device) return true;
  }
  return false;
}

// Why a terminal with these device numbers is not taken; nullptr when it is. By number,
// not by name: any node of these devices, wherever it lies and however it is called.
const char* RefusalOfDevice(dev_t device) {
  const unsigned ma = major(device);
  const unsigned mi = minor(device);
  if (ma == 5 && mi == 0) return kThisTerminal;
  if (ma == 5 && mi == 1) return kSystemConsole;
  if (ma == 5 && mi == 2) return kPseudoTerminalMaster;                   // /dev/ptmx, /dev/pts/ptmx
  if (ma == 4 && mi < 64) return "a virtual console, not a serial port";  // 64 on: ttyS
  if (CarriesTheSystemConsole(device))
    return "the port of the system console (kernel messages go out on it), not free for the "
           "device";
  return nullptr;
}

#else

const char* RefusalOfName(const std::string& path) {
  if (path == "/dev/tty") return kThisTerminal;
  if (path == "/dev/console") return kSystemConsole;
  if (path == "/dev/ptmx") return kPseudoTerminalMaster;
  return nullptr;
}

#endif

// Before the device is opened (opening a serial port raises its modem lines): the
// terminals named by path that are refused whatever they are used for. Empty when the
// path may be opened, also when it names nothing (the open then says why).
std::string RefusalBeforeOpen(const std::string& path) {
#if defined(__linux__)
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  const char* refusal = RefusalOfDevice(st.st_rdev);
#else
  const char* refusal = RefusalOfName(path);
#endif
  return refusal != nullptr ? refusal : std::string();
}

}  // namespace

std::string PortRefusal(const std::string& path) { return RefusalBeforeOpen(path); }

namespace {

// Once open, before any setting changes: the device itself (the path may have changed
// since it was looked at), and any path to the terminal this process runs in (its
// pseudo-terminal under another name, /proc/self/fd/0, ...), which names this session.
std::string RefusalOfOpenTerminal(int fd) {
#if defined(__linux__)
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
    if (const char* refusal = RefusalOfDevice(st.st_rdev)) return refusal;
  }
#endif
  const pid_t session = tcgetsid(fd);
  if (session != -1 && session == getsid(0)) return kThisTerminal;
  return {};
}

// ---- The terminal as it was found, to be put back.

// What putting a terminal back needs, in the slots a handler that ends the process walks.
struct TFoundTerminal {
  serial_detail::TSavedSettings settings;
  std::atomic<bool> lowLatencySet{false};  // this port switched the driver's flag on
};

using TSlots = TPutBackSlots<int, TFoundTerminal>;
using TFound = TSlots::TSlot;
TSlots gFound;

// ---- Low latency.

// Asks the driver to hand received characters on at once: ftdi_sio then runs the
// adapter's latency timer at 1 ms instead of 16. A driver without the flag (a
// pseudo-terminal has none) or one that refuses it leaves the port as it is.
void AskForLowLatency(int fd, TFoundTerminal& found) {
#if defined(__linux__)
  if (found.lowLatencySet.load()) return;
  serial_struct s{};
  if (ioctl(fd, TIOCGSERIAL, &s) != 0 || (s.flags & ASYNC_LOW_LATENCY) != 0) return;
  s.flags |= ASYNC_LOW_LATENCY;
  if (ioctl(fd, TIOCSSERIAL, &s) == 0) found.lowLatencySet.store(true);
#else
  (void)fd;
  (void)found;
#endif
}

// Async-signal-safe.
void DropLowLatency(int fd) {
#if defined(__linux__)
  serial_struct s{};
  if (ioctl(fd, TIOCGSERIAL, &s) != 0) return;
  s.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
  ioctl(fd, TIOCSSERIAL, &s);
#else
  (void)fd;
#endif
}

// Leaves the terminal as it was found. What is still queued belongs to a run that has
// ended: it is dropped, so that nothing goes out or is read at the restored settings.
// Async-signal-safe. Failures are of no use to anyone here (a terminal that hung up
// has no settings left to put back).
void PutBack(int fd, const TFoundTerminal& found) {
  tcflush(fd, TCIOFLUSH);
  if (found.lowLatencySet.load()) DropLowLatency(fd);
  serial_detail::RestoreSettings(fd, found.settings);
}

// ---- The line settings: one function per setting to put it into the record, one to
// say whether the device took it.

struct TRate {
  uint32_t baud;
  speed_t code;
};

// The rates termios names by a constant; any other goes through the arbitrary-rate
// interface where the kernel has one.
constexpr TRate kStandardRates[] = {
    {50, B50},           {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},         {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},       {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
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

// Speed: a rate with a constant goes into the record; any other is set after the
// record, through the arbitrary-rate interface. No separate input rate: an arbitrary
// input rate left from an earlier setting would otherwise stay when a standard rate is
// set. Gives the standard rate, or nullptr.
const TRate* PutSpeed(termios& t, uint32_t baud) {
#ifdef CIBAUD
  t.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
#endif
  const TRate* standard = FindStandardRate(baud);
  if (standard != nullptr) {
    cfsetispeed(&t, standard->code);
    cfsetospeed(&t, standard->code);
  }
  return standard;
}

// A rate the device reports back counts as taken when it lies within 2% of the one
// asked for, the tolerance the kernel itself uses when it names a rate.
bool SpeedMatches(uint32_t got, uint32_t wanted) {
  const uint64_t diff = got > wanted ? got - wanted : wanted - got;
  return diff * 50 <= wanted;
}

bool SpeedTaken(int fd, const termios& got, uint32_t baud, const TRate* standard) {
  uint32_t inSpeed = 0, outSpeed = 0;
  if (serial_detail::ReadSpeed(fd, inSpeed, outSpeed))
    return SpeedMatches(outSpeed, baud) && SpeedMatches(inSpeed, baud);
  return standard != nullptr && cfgetospeed(&got) == standard->code;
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
bool OnPseudoTerminal(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && IsPseudoTerminal(st);
}

// Character size (SizeFlag's, or 8 bits on a pseudo-terminal).
void PutCharacterSize(termios& t, tcflag_t size) {
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  t.c_cflag |= size;
}

bool CharacterSizeTaken(const termios& got, tcflag_t size) { return (got.c_cflag & CSIZE) == size; }

// No parity (neither generated nor checked) and one stop bit. A character that arrives
// with a framing error reads as 0 rather than being dropped (IGNPAR stays off), so
// every later character keeps its position.
void PutNoParityOneStopBit(termios& t) {
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB);
  t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK);
}

bool NoParityOneStopBitTaken(const termios& got) { return (got.c_cflag & (PARENB | CSTOPB)) == 0; }

// No flow control: neither RTS/CTS nor XON/XOFF; the line carries every byte value.
void PutNoFlowControl(termios& t) {
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
}

bool NoFlowControlTaken(const termios& got) {
  return (got.c_cflag & CRTSCTS) == 0 && (got.c_iflag & (IXON | IXOFF | IXANY)) == 0;
}

// The receiver on, the modem status lines ignored (a missing carrier must not block
// the port), and DTR dropped at the last close (HUPCL).
void PutReceiverOn(termios& t) { t.c_cflag |= CLOCAL | CREAD | HUPCL; }

bool ReceiverOnTaken(const termios& got) { return (got.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD); }

// Raw mode: plain binary characters, no translation, no echo, no signals, no line
// editing; a read takes what has come.
void PutRawMode(termios& t) {
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

bool RawModeTaken(const termios& got) {
  return (got.c_iflag & (ISTRIP | ICRNL | INLCR | IGNCR)) == 0 && (got.c_oflag & OPOST) == 0 &&
         (got.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0;
}

// The text for the first setting the device did not take, as read back; empty when it
// took them all. (tcsetattr succeeds when any part of a change was made.)
std::string FirstSettingNotTaken(int fd, const termios& got, tcflag_t size, uint8_t byteSize, uint32_t baud,
                                 const TRate* standard) {
  if (!RawModeTaken(got)) return "the device kept a translation, echo or line editing on";
  if (!CharacterSizeTaken(got, size)) return "the device did not take " + std::to_string(byteSize) + " data bits";
  if (!NoParityOneStopBitTaken(got)) return "the device did not take no parity and one stop bit";
  if (!NoFlowControlTaken(got)) return "the device kept flow control (RTS/CTS or XON/XOFF) on";
  if (!ReceiverOnTaken(got)) return "the device did not switch its receiver on with the modem status lines ignored";
  if (!SpeedTaken(fd, got, baud, standard))
    return "the device did not take the rate of " + std::to_string(baud) + " baud";
  return {};
}

// Modem lines: DTR and RTS on while the port is open. A pseudo-terminal has no modem
// lines and refuses the call; that is no reason to refuse the port. Empty on success.
std::string RaiseModemLines(int fd) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIS, &lines) == 0 || errno == ENOTTY || errno == EINVAL) return {};
#ifdef EOPNOTSUPP
  if (errno == EOPNOTSUPP) return {};
#endif
  return "cannot raise DTR and RTS: " + ErrnoText(errno);
}

enum class TWaitEnd { Ready, Deadline, Cancelled, Failed };

// Waits until fd is ready for events, the transfer's deadline has passed, or its cancel
// check asks to stop (a signal that wakes the poll has the check asked at once). Failed,
// with error saying why, when the poll fails or the device hung up.
TWaitEnd WaitFor(int fd, short events, TTransferWait& wait, std::string& error) {
  for (;;) {
    uint32_t ms = 0;
    const TWaitStep step = wait.Next(ms);
    if (step == TWaitStep::Deadline) return TWaitEnd::Deadline;
    if (step == TWaitStep::Cancelled) return TWaitEnd::Cancelled;
    pollfd pfd{fd, events, 0};
    const int pr = poll(&pfd, 1, static_cast<int>(ms));
    if (pr < 0) {
      if (errno != EINTR) {
        error = "poll failed: " + ErrnoText(errno);
        return TWaitEnd::Failed;
      }
      wait.Interrupted();
      continue;
    }
    if (pr > 0) {
      if ((pfd.revents & events) == 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        error = "the device hung up";
        return TWaitEnd::Failed;
      }
      return TWaitEnd::Ready;
    }
  }
}

// A terminal opened and checked, on its non-blocking descriptor.
class TPosixSerial final : public TSerialBackend {
 public:
  // found: the slot that holds the terminal as found; own, where every static slot was
  // taken, the port's own slot, which found then points to.
  TPosixSerial(int fd, TFound& found, std::unique_ptr<TFound> own) : fd_(fd), own_(std::move(own)), found_(found) {}
  ~TPosixSerial() override { Close(); }

  // Nothing to set up: on Linux the kernel sizes the terminal's queues itself, and its
  // input queue is larger than any batch the line exchanges while a pump runs.

  bool SetCommState(uint32_t baudRate, uint8_t byteSize, uint8_t& characterBits, std::string& error) override;
  bool SetModemLine(TModemLine line, bool on, std::string& error) override;
  bool Read(uint8_t* data, size_t n, size_t& count, uint32_t limitMs, const std::function<bool()>& cancelled,
            std::string& error) override;
  bool Write(const uint8_t* data, size_t n, size_t& count, uint32_t limitMs, const std::function<bool()>& cancelled,
             std::string& error) override;
  void Close() override;

 private:
  int fd_;
  std::unique_ptr<TFound> own_;
  TFound& found_;  // the terminal as it was found
};

bool TPosixSerial::SetCommState(uint32_t baudRate, uint8_t byteSize, uint8_t& characterBits, std::string& error) {
  const int fd = fd_;
  serial_detail::TSavedSettings before;
  termios t{};
  if (!serial_detail::SaveSettings(fd, before) || tcgetattr(fd, &t) != 0) {
    error = "cannot read the line settings: " + ErrnoText(errno);
    return false;
  }
  // A pseudo-terminal is given the 8 bits it always holds: its characters are bytes,
  // and the device behind it sees the size it was told by other means.
  const tcflag_t size = OnPseudoTerminal(fd) ? CS8 : SizeFlag(byteSize);
  PutRawMode(t);
  PutCharacterSize(t, size);
  PutNoParityOneStopBit(t);
  PutNoFlowControl(t);
  PutReceiverOn(t);
  const TRate* standard = PutSpeed(t, baudRate);

  std::string refused;
  termios got{};
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    refused = "the device refused the line settings: " + ErrnoText(errno);
  } else if (standard == nullptr && !serial_detail::SetArbitrarySpeed(fd, baudRate)) {
    refused = "the device refused the rate of " + std::to_string(baudRate) + " baud";
  } else if (tcgetattr(fd, &got) != 0) {
    refused = "cannot read the line settings back: " + ErrnoText(errno);
  } else {
    refused = FirstSettingNotTaken(fd, got, size, byteSize, baudRate, standard);
  }
  if (refused.empty()) refused = RaiseModemLines(fd);
  if (!refused.empty()) {
    serial_detail::RestoreSettings(fd, before);  // nothing half set
    error = refused;
    return false;
  }
  AskForLowLatency(fd, found_.saved);
  characterBits = OnPseudoTerminal(fd) ? 8 : byteSize;
  return true;
}

bool TPosixSerial::SetModemLine(TModemLine line, bool on, std::string& error) {
  int bits = line == TModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
  const char* name = line == TModemLine::Dtr ? "DTR" : "RTS";
  if (errno == ENOTTY || errno == EINVAL) {
    error = std::string("the port has no ") + name + " line (a pseudo-terminal has no modem lines)";
  } else {
    error = std::string("cannot turn ") + name + (on ? " on: " : " off: ") + ErrnoText(errno);
  }
  return false;
}

bool TPosixSerial::Read(uint8_t* data, size_t n, size_t& count, uint32_t limitMs,
                        const std::function<bool()>& cancelled, std::string& error) {
  TTransferWait wait(limitMs, cancelled);
  while (count < n) {
    const ssize_t r = ::read(fd_, data + count, n - count);
    if (r > 0) {
      count += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) {
      error = "the device hung up";
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = "read failed: " + ErrnoText(errno);  // EIO: the device went away
      return false;
    }
    const TWaitEnd end = WaitFor(fd_, POLLIN, wait, error);
    if (end == TWaitEnd::Failed) return false;
    if (end != TWaitEnd::Ready) break;
  }
  return true;
}

bool TPosixSerial::Write(const uint8_t* data, size_t n, size_t& count, uint32_t limitMs,
                         const std::function<bool()>& cancelled, std::string& error) {
  TTransferWait wait(limitMs, cancelled);
  while (count < n) {
    const ssize_t r = ::write(fd_, data + count, n - count);
    if (r > 0) {
      count += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = "write failed: " + ErrnoText(errno);
      return false;
    }
    const TWaitEnd end = WaitFor(fd_, POLLOUT, wait, error);
    if (end == TWaitEnd::Failed) return false;
    if (end != TWaitEnd::Ready) break;
  }
  return true;
}

void TPosixSerial::Close() {
  if (fd_ < 0) return;
  PutBack(fd_, found_.saved);
  TSlots::Release(found_);
  // Exclusive use is a flag of the terminal, not of this descriptor: clear it, or the
  // next open fails while anyone else (a simulator, say) still holds the terminal.
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also releases the lock
  fd_ = -1;
}

}  // namespace

std::unique_ptr<TSerialBackend> OpenSystemSerial(const std::string& path, std::string& error) {
  std::string refusal = RefusalBeforeOpen(path);
  if (!refusal.empty()) {
    error = path + ": " + refusal + kNameTheSerialPort;
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + ErrnoText(errno);
    return nullptr;
  }
  const auto fail = [&](std::string why) {
    error = path + ": " + std::move(why);
    ::close(fd);
    return nullptr;
  };
  if (!isatty(fd)) return fail("not a serial device");
  refusal = RefusalOfOpenTerminal(fd);
  if (!refusal.empty()) return fail(refusal + kNameTheSerialPort);
  serial_detail::TSavedSettings settings;
  if (!serial_detail::SaveSettings(fd, settings)) return fail("cannot read the line settings: " + ErrnoText(errno));
  // Exclusive use, as with share mode 0 on Windows. TIOCEXCL makes every later open
  // fail with EBUSY, except for root, which it lets through; the advisory lock also
  // stops a second open by root and by any program that takes the same lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return fail("held by another program");
  if (ioctl(fd, TIOCEXCL) != 0) return fail("cannot be opened exclusively: " + ErrnoText(errno));
  TFound* found = gFound.Claim();
  std::unique_ptr<TFound> own;
  if (found == nullptr) {
    own = std::make_unique<TFound>();
    own->taken.store(true);
    found = own.get();
  }
  found->saved.settings = settings;
  found->saved.lowLatencySet.store(false);
  TSlots::Publish(*found, fd);  // from here on a signal puts it back
  return std::make_unique<TPosixSerial>(fd, *found, std::move(own));
}

void PutBackAllSystemSerialBeforeExit() {
  gFound.ForEachLive([](int fd, const TFoundTerminal& found) {
    PutBack(fd, found);
    ioctl(fd, TIOCNXCL);
  });
}

}  // namespace fenwo
