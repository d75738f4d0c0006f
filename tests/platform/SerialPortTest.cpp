// The serial port on a pseudo-terminal: the test holds the master side as the device.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/SerialPort.h"
#include "platform/SerialPortSpeed.h"
#include "tests/support/PortOnTerminal.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TerminalState.h"

namespace fenwo {
namespace {

using Clock = std::chrono::steady_clock;

// Runs TSerialPort against pseudo-terminals: transfers and their time limits, line settings,
// exclusive opening, putting the terminal back, and refusing terminals that are no serial port.
// The tests play the device with pty.Feed and pty.Collect, and use pty.Slave(), their own
// descriptor on the terminal, to see the settings the port made. To check that a terminal is put
// back, they read a TTerminalState before the port opens it and compare after the close. Whatever
// would end or change the test process, such as a fatal signal or a new session, happens in a
// forked child.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SerialPortTest : public TPortOnTerminal {};

TEST_F(SerialPortTest, FullReadReturnsAsSoonAsEverythingCame) {
  // The limit of 20 s is twice the bound checked below, so a read that waits it out fails clearly
  // while a slow machine still has seconds to spare.
  OpenConfigured(20000);
  pty.Feed("0123456789");
  char buf[10] = {};
  size_t count = 0;
  const auto start = Clock::now();
  ASSERT_TRUE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_LT(MsSince(start), 10000) << "the read waited for its limit although all had come";
}

TEST_F(SerialPortTest, ReadCollectsPiecesThatComeDuringTheRead) {
  OpenConfigured(20000);
  // The pause splits the ten characters into two arrivals; a read that returned with the first
  // piece would report 5.
  std::thread device([this] {
    pty.Feed("abcde");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.Feed("fghij");
  });
  char buf[10] = {};
  size_t count = 0;
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that is not yet joined,
  // and that ends the whole process through std::terminate.
  EXPECT_TRUE(port.ReadFile(buf, sizeof buf, count));
  device.join();
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(buf, count), "abcdefghij");
}

TEST_F(SerialPortTest, ShortReadReturnsAtTheLimitWithWhatCame) {
  OpenConfigured(150);
  pty.Feed("xyz");
  std::string buf = "..........";
  size_t count = 0;
  const auto start = Clock::now();
  ASSERT_TRUE(port.ReadFile(buf.data(), buf.size(), count));
  EXPECT_GE(MsSince(start), 150) << "the read gave up before its limit";
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(buf, "xyz.......") << "positions that received nothing must keep what they held";
}

TEST_F(SerialPortTest, ReadLimitOfZeroTakesWhatIsThereWithoutWaiting) {
  OpenConfigured(0);
  pty.Feed("ab");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the terminal pass it on
  char buf[8] = {};
  size_t count = 0;
  ASSERT_TRUE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_EQ(count, 2u);
  // The first read emptied the queue. An open device with nothing to give is a success with a
  // count of 0, not a failure.
  ASSERT_TRUE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_EQ(count, 0u);
}

TEST_F(SerialPortTest, MasterClosingUnderABlockedReadFailsTheRead) {
  OpenConfigured(20000);
  // The pause lets the read below block before the master goes. The next test covers a master that
  // is already closed when the call starts.
  std::thread unplug([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.CloseMaster();
  });
  char buf[10];
  size_t count = 0;
  const bool ok = port.ReadFile(buf, sizeof buf, count);
  unplug.join();
  EXPECT_FALSE(ok) << "a device that went away must fail the read, not look like a quiet line";
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(port.LastError().empty());
}

TEST_F(SerialPortTest, ReadAndWriteFailOnceTheMasterIsGone) {
  OpenConfigured(50);
  pty.CloseMaster();
  char buf[4] = {'a', 'b', 'c', 'd'};
  size_t count = 0;
  EXPECT_FALSE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_FALSE(port.WriteFile(buf, sizeof buf, count));
}

TEST_F(SerialPortTest, WriteReturnsAtItsLimitWhenTheLineDoesNotTakeEverything) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  ASSERT_TRUE(port.SetCommState(115200, 8));
  // Limits takes the read limit first and the write limit second, so 200 ms is what the write
  // below has to wait.
  ASSERT_TRUE(port.SetCommTimeouts(Limits(50, 200)));
  // Nobody reads the master: the terminal's queues fill and the write must give up.
  const std::string big(4 << 20, 'w');
  size_t count = 0;
  const auto start = Clock::now();
  // Running into the limit is a success with a partial count, so a caller has to compare count
  // with the size it asked for.
  EXPECT_TRUE(port.WriteFile(big.data(), big.size(), count));
  EXPECT_GE(MsSince(start), 200);
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, big.size());
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
  OpenConfigured(2000);
  // The 256 values include those a terminal in its usual mode acts on: 0x03 interrupts, 0x0A and
  // 0x0D get translated, 0x11 and 0x13 start and stop the flow.
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  size_t count = 0;
  ASSERT_TRUE(port.WriteFile(all.data(), all.size(), count));
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(pty.Collect(256, 2000), all) << "output translation is on";
  pty.Feed(all);
  std::string in(256, '.');
  ASSERT_TRUE(port.ReadFile(in.data(), in.size(), count));
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(in, all) << "input translation, echo or flow control is on";
  EXPECT_EQ(pty.Collect(1, 50), "") << "the terminal echoed what it received";
}

TEST_F(SerialPortTest, LineSettingsAreRawWithoutFlowControl) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  // The character size is not among the checks below, because a pseudo-terminal keeps 8 data bits
  // whatever it is asked for.
  ASSERT_TRUE(port.SetCommState(9600, 7));
  termios t{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);  // the terminal's settings, seen from the test's descriptor
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // CLOCAL makes the line ignore the carrier signal and CREAD turns the receiver on. The
  // comparison is with both bits together, so one of them alone is not enough.
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
}

TEST_F(SerialPortTest, CharacterSizesFiveToEightAreTakenOthersRefused) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  for (uint8_t bits : {5, 6, 7, 8})
    EXPECT_TRUE(port.SetCommState(115200, bits)) << int(bits) << ": " << port.LastError();
  // 4 and 9 are the nearest sizes outside the range; 0 and 255 are the ends of uint8_t.
  for (uint8_t bits : {0, 4, 9, 16, 44, 255}) {
    EXPECT_FALSE(port.SetCommState(115200, bits)) << int(bits);
    EXPECT_FALSE(port.LastError().empty());
  }
}

TEST_F(SerialPortTest, RatesStandardAndArbitrary) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  for (uint32_t baud : {300u, 9600u, 115200u, 230400u}) EXPECT_TRUE(port.SetCommState(baud, 8)) << baud;
  EXPECT_FALSE(port.SetCommState(0, 8)) << "a rate of 0 hangs up the line";
#if defined(__linux__)
  // A pseudo-terminal keeps whatever rate it is given through the arbitrary-rate interface.
  EXPECT_TRUE(port.SetCommState(250000, 8)) << port.LastError();
  EXPECT_TRUE(port.SetCommState(31250, 5)) << port.LastError();
  EXPECT_TRUE(port.SetCommState(115200, 8)) << "a standard rate after an arbitrary one";
  termios t{};
  // Read through the test's descriptor, so this is the rate the terminal holds after the change
  // back from 31250, not merely what the port reported.
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
#else
  GTEST_SKIP() << "arbitrary rates need the Linux interface";
#endif
}

TEST_F(SerialPortTest, SecondOpenOfTheSameDeviceFailsUntilTheFirstCloses) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  // Both ports live in one process here; the next test asks the same across two processes.
  TSerialPort second;
  EXPECT_FALSE(second.Open(pty.SlavePath()));
  EXPECT_FALSE(second.IsOpen());
  EXPECT_FALSE(second.LastError().empty());
  port.CloseHandle();
  // The test still holds the slave, as a simulator would: the exclusive flag must not
  // outlive the port that set it.
  EXPECT_TRUE(second.Open(pty.SlavePath())) << second.LastError();
}

TEST_F(SerialPortTest, OpenFromAnotherProcessFailsWhileHeld) {
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TSerialPort other;
    // The child answers by its exit status, 1 if the open succeeded, since a failed EXPECT in the
    // child would not reach the parent's report. _exit also skips the destructor of the child's
    // copy of port, which would act on the terminal the parent still holds.
    _exit(other.Open(pty.SlavePath()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Checked first because WEXITSTATUS has no meaning for a child that was ended by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another process opened the held device";
}

TEST(SerialPortOpen, PathsThatNameNoSerialDeviceDoNotOpen) {
  // mkstemp writes the final name over the X's, so this has to be a writable array. The result is
  // an ordinary file, which exists but is no terminal.
  char file[] = "/tmp/fenwo-serial-test-XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  // Counted once the temporary file is closed, so a descriptor left behind by one of the failed
  // opens shows as a difference at the end.
  const int before = OpenDescriptorCount();
  for (const std::string& path :
       {std::string("/nonexistent-fenwo-dir/ttyUSB0"), std::string(), std::string("/"), std::string(file)}) {
    TSerialPort port;
    EXPECT_FALSE(port.Open(path)) << path;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.LastError().empty()) << path;
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  unlink(file);
}

TEST(SerialPortOpen, CallsOnAClosedPortFail) {
  TSerialPort port;
  char buf[4] = {};
  // Starts at 7 so that the 0 expected after the read must have been written by the failing call
  // itself.
  size_t count = 7;
  EXPECT_FALSE(port.SetCommState(115200, 8));
  EXPECT_FALSE(port.SetCommTimeouts(Limits(50)));
  EXPECT_FALSE(port.ReadFile(buf, sizeof buf, count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(port.WriteFile(buf, sizeof buf, count));
  EXPECT_EQ(count, 0u);
  port.CloseHandle();  // closing twice is harmless
}

// A pseudo-terminal has no modem lines: turning one off or on says so and changes
// nothing else (the line goes on working); on a closed port it fails as every call does.
TEST_F(SerialPortTest, ModemLinesOfAPseudoTerminalAreRefusedWithTheReason) {
  OpenConfigured(200);
  for (const TModemLine line : {TModemLine::Dtr, TModemLine::Rts}) {
    for (const bool on : {false, true}) {
      EXPECT_FALSE(port.SetModemLine(line, on));
      EXPECT_NE(port.LastError().find("no modem lines"), std::string::npos) << port.LastError();
    }
  }
  size_t count = 0;
  ASSERT_TRUE(port.WriteFile("x", 1, count));
  EXPECT_EQ(count, 1u);
  TSerialPort closed;
  EXPECT_FALSE(closed.SetModemLine(TModemLine::Dtr, false));
}

TEST(SerialPortOpen, ClosingReleasesTheDescriptor) {
  TPseudoTerminal pty;
  // Counted after the pseudo-terminal is made, because that holds descriptors of its own; the open
  // port may add exactly one.
  const int before = OpenDescriptorCount();
  {
    TSerialPort port;
    ASSERT_TRUE(port.Open(pty.SlavePath()));
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

// ---- The terminal as it was found.

// Starting settings a terminal may hold when the port opens it, each with the line the
// port is then asked for. (A pseudo-terminal always keeps 8 data bits and no parity, so
// a start of 7 bits with parity cannot be made on one; two stop bits and flow control
// can.)
struct TStartCase {
  // Becomes the end of the test's name, as in .../RawAt9600, so it must be unique in the table and
  // hold only letters, digits and underscores.
  const char* name;
  // Brings the terminal behind fd into its starting state. It returns nothing; a failed ASSERT
  // inside is noticed by ASSERT_NO_FATAL_FAILURE in the test.
  void (*prepare)(int fd);
  // Differs from the starting rate in each case, so the test can demand that SetCommState changed
  // something.
  uint32_t baud;
  uint8_t bits;
};

// gtest finds this function through the argument's namespace and prints the name in its messages
// instead of the bytes of the struct.
void PrintTo(const TStartCase& c, std::ostream* os) { *os << c.name; }

// A failed ASSERT returns only from Apply, so the lambda that called it goes on to its next
// statement; the failure is still recorded for the test to see.
void Apply(int fd, const termios& t) { ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0) << std::strerror(errno); }

// Lambdas without captures convert to the plain function pointer in prepare. Each one reads the
// terminal's present settings first and alters only what its case is about.
const TStartCase kStartCases[] = {
    {"CanonicalWithEcho",
     [](int fd) {
       termios t{};
       ASSERT_EQ(tcgetattr(fd, &t), 0);
       t.c_iflag |= ICRNL | IXON;
       t.c_oflag |= OPOST | ONLCR;
       t.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
       cfsetspeed(&t, B38400);
       Apply(fd, t);
     },
     115200, 5},
    {"RawAt9600",
     [](int fd) {
       termios t{};
       ASSERT_EQ(tcgetattr(fd, &t), 0);
       cfmakeraw(&t);
       cfsetspeed(&t, B9600);
       Apply(fd, t);
     },
     250000, 8},  // an arbitrary rate on a standard one
    {"TwoStopBitsFlowControlNoHangupAt230400",
     [](int fd) {
       termios t{};
       ASSERT_EQ(tcgetattr(fd, &t), 0);
       t.c_cflag |= CSTOPB | CRTSCTS;
       // The port turns CLOCAL on, so only a terminal that starts without it can show whether the
       // close turns it off again.
       t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CLOCAL);
       t.c_iflag |= IXON | IXOFF | IGNPAR;
       // VMIN and VTIME are kept in c_cc, apart from the flags and rates, and have to be put back
       // as well. VTIME counts tenths of a second, so 7 is 0.7 s.
       t.c_cc[VMIN] = 0;
       t.c_cc[VTIME] = 7;
       t.c_cc[VINTR] = 3;
       cfsetspeed(&t, B230400);
       Apply(fd, t);
     },
     9600, 7},
    {"ArbitraryRate31250",
     [](int fd) {
       termios t{};
       ASSERT_EQ(tcgetattr(fd, &t), 0);
       cfmakeraw(&t);
       Apply(fd, t);
       // Has to come after Apply: t still carries the earlier standard rate, and setting it later
       // would replace 31250.
       ASSERT_TRUE(serial_detail::SetArbitrarySpeed(fd, 31250)) << std::strerror(errno);
     },
     115200, 6},  // a standard rate on an arbitrary one
};

// Holds no port and no terminal of its own, because each case must prepare its terminal before a
// port opens it.
class SerialPortPutsBack : public ::testing::TestWithParam<TStartCase> {};

TEST_P(SerialPortPutsBack, SettingsReadBackAfterCloseAreThoseFoundAtOpen) {
  const TStartCase& c = GetParam();
  TPseudoTerminal pty;
  ASSERT_NO_FATAL_FAILURE(c.prepare(pty.Slave()));
  // Read back from the terminal rather than taken from what prepare asked for, since a
  // pseudo-terminal does not keep every setting it is given.
  const TTerminalState before = ReadTerminalState(pty.Slave());
  {
    TSerialPort port;
    ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
    EXPECT_EQ(ReadTerminalState(pty.Slave()), before) << "opening alone changed a setting";
    ASSERT_TRUE(port.SetCommState(c.baud, c.bits)) << port.LastError();
    ASSERT_TRUE(port.SetCommTimeouts(Limits(500)));
    EXPECT_FALSE(ReadTerminalState(pty.Slave()) == before) << "the port set nothing";
    size_t count = 0;
    ASSERT_TRUE(port.WriteFile("\xFE\xFF", 2, count));
    EXPECT_EQ(pty.Collect(2, 2000), "\xFE\xFF");
    const std::string unread = "\x1E\x1F left unread\n";
    pty.Feed(unread);
    int queued = 0;
    // Fed characters may take a moment to reach the slave's queue, so this asks up to 2000 times,
    // 1 ms apart, until all 15 are there. Without input known to be waiting before the close, the
    // check for an empty queue at the end would prove nothing.
    for (int i = 0; i < 2000 && queued < static_cast<int>(unread.size()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(ioctl(pty.Slave(), FIONREAD, &queued), 0);
    }
    ASSERT_EQ(queued, static_cast<int>(unread.size())) << "the echo never reached the port";
    port.CloseHandle();
    EXPECT_EQ(ReadTerminalState(pty.Slave()), before) << "after CloseHandle";
    // Once more, closed by the destructor this time.
    ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
    ASSERT_TRUE(port.SetCommState(c.baud, c.bits)) << port.LastError();
  }
  EXPECT_EQ(ReadTerminalState(pty.Slave()), before) << "after the destructor";
  int queued = -1;
  ASSERT_EQ(ioctl(pty.Slave(), FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0) << "what the run left unread is there for the next program";
}

INSTANTIATE_TEST_SUITE_P(Starts, SerialPortPutsBack, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that keeps one setting as it was (here a locked stop-bit setting) makes
// SetCommState fail after the others were changed: it puts back what it found, and
// the close too.
TEST(SerialPortPutsBack, SettingsRefusedPartWayAreAllPutBack) {
  TPseudoTerminal pty;
  termios t{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
  // A lock freezes a flag at the value it has, so two stop bits must be set before locking. The
  // port then asks for one stop bit and cannot get it.
  t.c_cflag |= CSTOPB;
  t.c_lflag |= ICANON | ECHO;
  cfsetspeed(&t, B1200);
  ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &t), 0);
  termios lock{};
  // A bit set in the lock structure freezes the same bit of the terminal's settings; the bits left
  // at zero stay changeable.
  lock.c_cflag = CSTOPB;
  if (ioctl(pty.Slave(), TIOCSLCKTRMIOS, &lock) != 0)
    GTEST_SKIP() << "locking a terminal setting needs CAP_SYS_ADMIN: " << std::strerror(errno);
  const TTerminalState before = ReadTerminalState(pty.Slave());

  TSerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
  // The kernel keeps the old value of a locked bit without reporting an error, so the refusal
  // shows only when the settings are read back and compared with what was asked.
  EXPECT_FALSE(port.SetCommState(115200, 8));
  EXPECT_NE(port.LastError().find("stop bit"), std::string::npos) << port.LastError();
  EXPECT_EQ(ReadTerminalState(pty.Slave()), before) << "a refused SetCommState left settings half set";
  port.CloseHandle();
  EXPECT_EQ(ReadTerminalState(pty.Slave()), before);
}

// Each setting the device does not take is named in the port's error text.
TEST(SerialPortPutsBack, EachSettingNotTakenHasItsOwnText) {
  // Each row locks one flag. The two Set fields first give that flag the value the port has to
  // change, and text is a piece of the message expected when it cannot.
  struct {
    tcflag_t cflagLocked;
    tcflag_t iflagLocked;
    tcflag_t cflagSet;
    tcflag_t iflagSet;
    const char* text;
  } cases[] = {
      {CSTOPB, 0, CSTOPB, 0, "no parity and one stop bit"},
      {CRTSCTS, 0, CRTSCTS, 0, "flow control"},
      {0, IXOFF, 0, IXOFF, "flow control"},
      {CLOCAL, 0, 0, 0, "receiver"},  // CLOCAL off and kept off
      {0, ICRNL, 0, ICRNL, "translation, echo or line editing"},
  };
  for (const auto& c : cases) {
    // A lock stays with the terminal it was set on, so each row needs a fresh one.
    TPseudoTerminal pty;
    termios t{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
    // CLOCAL is cleared for all rows: the row that locks it needs it off, and in the others the
    // port is free to turn it on.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CLOCAL)) | c.cflagSet;
    t.c_iflag |= c.iflagSet;
    ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &t), 0);
    termios lock{};
    lock.c_cflag = c.cflagLocked;
    lock.c_iflag = c.iflagLocked;
    if (ioctl(pty.Slave(), TIOCSLCKTRMIOS, &lock) != 0)
      GTEST_SKIP() << "locking a terminal setting needs CAP_SYS_ADMIN: " << std::strerror(errno);
    const TTerminalState before = ReadTerminalState(pty.Slave());
    TSerialPort port;
    ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
    EXPECT_FALSE(port.SetCommState(115200, 5)) << c.text;
    EXPECT_NE(port.LastError().find(c.text), std::string::npos) << c.text << ": " << port.LastError();
    EXPECT_EQ(ReadTerminalState(pty.Slave()), before) << c.text;
  }
}

// A pseudo-terminal has no driver flags to ask for low latency: the refusal is taken
// quietly and the port works as on any device.
TEST(SerialPortPutsBack, LowLatencyRefusedByAPseudoTerminalDoesNoHarm) {
  TPseudoTerminal pty;
#if defined(__linux__)
  // Guards the premise of the test: if this request succeeded, the port might be refused nothing,
  // and the checks below would pass without having tried the refusal.
  serial_struct s{};
  ASSERT_NE(ioctl(pty.Slave(), TIOCGSERIAL, &s), 0) << "this pseudo-terminal has driver flags after all";
#endif
  const TTerminalState before = ReadTerminalState(pty.Slave());
  TSerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
  ASSERT_TRUE(port.SetCommState(115200, 5)) << port.LastError();
  // A text left over from the refused request would make a successful call look like a failed one.
  EXPECT_TRUE(port.LastError().empty()) << port.LastError();
  ASSERT_TRUE(port.SetCommState(9600, 8)) << "a second call asks again: " << port.LastError();
  ASSERT_TRUE(port.SetCommTimeouts(Limits(2000)));
  size_t count = 0;
  ASSERT_TRUE(port.WriteFile("ab", 2, count));
  EXPECT_EQ(pty.Collect(2, 2000), "ab");
  pty.Feed("cd");
  char buf[2] = {};
  ASSERT_TRUE(port.ReadFile(buf, 2, count));
  EXPECT_EQ(std::string(buf, count), "cd");
  port.CloseHandle();
  EXPECT_EQ(ReadTerminalState(pty.Slave()), before);
}

// A signal that ends the process runs no destructor; its handler can still put the
// terminal back and clear the exclusive flag.
TEST(SerialPortPutsBack, PutBackFromASignalHandlerBeforeTheProcessEnds) {
  TPseudoTerminal pty;
  const TTerminalState before = ReadTerminalState(pty.Slave());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TSerialPort port;
    // Exit codes 3 and 4 tell a failed preparation and a signal that did not end the process apart
    // from the expected death by SIGINT.
    if (!port.Open(pty.SlavePath()) || !port.SetCommState(115200, 5)) _exit(3);
    struct sigaction action {};
    action.sa_handler = [](int signal) {
      // Must run before the signal is raised again, because after that the process gets no further
      // chance to act.
      TSerialPort::PutBackAllBeforeExit();
      // With the default action back in place, the second raise ends the process by SIGINT itself,
      // which is what the parent looks for. The signal is blocked while its handler runs, so it
      // takes effect when the handler returns.
      std::signal(signal, SIG_DFL);
      std::raise(signal);
    };
    sigaction(SIGINT, &action, nullptr);
    std::raise(SIGINT);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_EQ(ReadTerminalState(pty.Slave()), before);
  // The test's own slave descriptor keeps the terminal alive after the child's death, so an
  // exclusive flag left set would still be in force here.
  TSerialPort next;
  EXPECT_TRUE(next.Open(pty.SlavePath())) << "the exclusive flag outlived the process: " << next.LastError();
}

// More ports open at once than the handler has slots for: those beyond keep the terminal
// as found in a slot of their own, and every close puts its own terminal back and frees
// its slot for the next open.
TEST(SerialPortPutsBack, PortsBeyondTheHandlersSlotsArePutBackAtClose) {
  constexpr size_t kPorts = 10;
  std::vector<std::unique_ptr<TPseudoTerminal>> ptys;
  std::vector<TTerminalState> before;
  std::vector<std::unique_ptr<TSerialPort>> ports;
  for (size_t i = 0; i < kPorts; ++i) {
    ptys.push_back(std::make_unique<TPseudoTerminal>());
    before.push_back(ReadTerminalState(ptys.back()->Slave()));
  }
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < kPorts; ++i) {
      ports.push_back(std::make_unique<TSerialPort>());
      ASSERT_TRUE(ports.back()->Open(ptys[i]->SlavePath())) << ports.back()->LastError();
      ASSERT_TRUE(ports.back()->SetCommState(9600, 8)) << ports.back()->LastError();
    }
    ports.clear();
    for (size_t i = 0; i < kPorts; ++i) {
      EXPECT_EQ(ReadTerminalState(ptys[i]->Slave()), before[i]) << "port " << i << " in round " << round;
    }
  }
}

// ---- Terminals that are not serial ports.

// Results of opening each path in a child process, one line each: "open" or the error.
std::vector<std::string> OpenInChild(const std::vector<std::string>& paths, void (*setup)(const TPseudoTerminal&),
                                     const TPseudoTerminal& pty) {
  int fds[2];
  // Callers compare the number of lines with the number of paths, so an empty result, from here or
  // from a setup that ended the child, shows as a failure.
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // Runs in the child alone, so a new session or controlling terminal does not touch the test
    // process.
    setup(pty);
    std::string report;
    for (const std::string& path : paths) {
      // A new port for each path, closed at the end of the round, so that one successful open
      // cannot stand in the way of the next path to the same device.
      TSerialPort port;
      report += port.Open(path) ? std::string("open") : port.LastError();
      report += '\n';
    }
    if (write(fds[1], report.data(), report.size()) < 0) _exit(1);
    _exit(0);
  }
  // The parent has to give up its own writing end: read reports the end only when no writer is
  // left, and the loop below would otherwise wait forever.
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // Waits only after reading to the end. The other way round, a report larger than the pipe's
  // buffer would leave the child stuck in write and the parent stuck here.
  waitpid(child, nullptr, 0);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The process runs in a session of its own whose controlling terminal is the
// pseudo-terminal, as a shell's command runs in its terminal: the port must refuse it
// under every name, before it changes anything.
TEST(SerialPortRefuses, TheTerminalTheProgramRunsInUnderAnyName) {
  TPseudoTerminal pty;
  termios t{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
  t.c_lflag |= ICANON | ECHO;
  cfsetspeed(&t, B4800);
  ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &t), 0);
  const TTerminalState before = ReadTerminalState(pty.Slave());
  // Three names for one terminal: /dev/tty stands for the controlling terminal of whoever opens
  // it, the second is the terminal's own node, and the third leads there through the descriptor
  // the child inherits under the same number.
  const std::vector<std::string> paths = {"/dev/tty", pty.SlavePath(), "/proc/self/fd/" + std::to_string(pty.Slave())};
  const std::vector<std::string> results = OpenInChild(
      paths,
      [](const TPseudoTerminal& p) {
        // Only a session leader without a controlling terminal can take one, so setsid comes
        // first. It can succeed because a freshly forked child does not lead a process group.
        if (setsid() < 0 || ioctl(p.Slave(), TIOCSCTTY, 0) != 0) _exit(2);
      },
      pty);
  ASSERT_EQ(results.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    // rfind with a start position of 0 can match only at the front, so this tests for a prefix.
    EXPECT_EQ(results[i].rfind(paths[i] + ": the terminal this program runs in", 0), 0u) << results[i];
    EXPECT_NE(results[i].find("name the serial port"), std::string::npos) << results[i];
  }
  EXPECT_EQ(ReadTerminalState(pty.Slave()), before);
  TSerialPort other;
  EXPECT_TRUE(other.Open(pty.SlavePath())) << "the refusal left the exclusive flag: " << other.LastError();

  // The same terminal, not the controlling one of the process that opens it, is a
  // pseudo-terminal like any other.
  other.CloseHandle();
  // The empty setup leaves the child in the test's own session, where this pseudo-terminal is not
  // the controlling one.
  const std::vector<std::string> free = OpenInChild(
      {pty.SlavePath()}, [](const TPseudoTerminal&) {}, pty);
  ASSERT_EQ(free.size(), 1u);
  EXPECT_EQ(free[0], "open");
}

#if defined(__linux__)

// The console and the virtual consoles, by their device numbers: the nodes in /dev and
// nodes of the same devices under other names (made where the test may make nodes).
TEST(SerialPortRefuses, ConsolesByTheirDeviceNumbers) {
  struct TNode {
    std::string path;
    unsigned major, minor;
    const char* text;
  };
  std::vector<TNode> nodes = {
      {"/dev/console", 5, 1, "the system console"},
      {"/dev/tty0", 4, 0, "a virtual console"},
      {"/dev/tty1", 4, 1, "a virtual console"},
      {"/dev/tty63", 4, 63, "a virtual console"},
      // Each open of the master makes a new pseudo-terminal; it never names a device.
      {"/dev/ptmx", 5, 2, "the pseudo-terminal master"},
  };
  char dir[] = "/tmp/fenwo-console-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const TNode& n : std::vector<TNode>{{"ttyUSB7", 4, 1, "a virtual console"},
                                           {"ttyACM3", 5, 1, "the system console"},
                                           {"serial0", 5, 0, "the terminal this program runs in"},
                                           {"ttyS9", 4, 63, "a virtual console"},
                                           {"ttyUSB8", 5, 2, "the pseudo-terminal master"}}) {
    const std::string path = std::string(dir) + "/" + n.path;
    if (mknod(path.c_str(), S_IFCHR | 0600, makedev(n.major, n.minor)) == 0)
      nodes.push_back({path, n.major, n.minor, n.text});
  }
  int checked = 0;
  const int descriptors = OpenDescriptorCount();
  for (const TNode& n : nodes) {
    struct stat st {};
    if (stat(n.path.c_str(), &st) != 0 || st.st_rdev != makedev(n.major, n.minor)) continue;
    TSerialPort port;
    EXPECT_FALSE(port.Open(n.path)) << n.path;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastError().rfind(n.path + ": " + n.text, 0), 0u) << port.LastError();
    // The listing marks it with the same words.
    EXPECT_EQ(PortRefusal(n.path).rfind(n.text, 0), 0u) << PortRefusal(n.path);
    ++checked;
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  for (const TNode& n : nodes)
    if (n.path.rfind(dir, 0) == 0) unlink(n.path.c_str());
  rmdir(dir);
  if (checked == 0) GTEST_SKIP() << "no console node on this machine";
}

// A serial port the kernel writes its messages to (a serial console) is not free for
// the device either.
TEST(SerialPortRefuses, ThePortOfTheSystemConsole) {
  std::ifstream active("/sys/class/tty/console/active");
  int checked = 0;
  for (std::string name; active >> name;) {
    const std::string path = "/dev/" + name;
    struct stat st {};
    const bool virtualConsole =
        name.rfind("tty", 0) == 0 && name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[3]));
    if (virtualConsole) continue;  // refused as such
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    TSerialPort port;
    EXPECT_FALSE(port.Open(path)) << path;
    EXPECT_EQ(port.LastError().rfind(path + ": the port of the system console", 0), 0u) << port.LastError();
    EXPECT_EQ(PortRefusal(path).rfind("the port of the system console", 0), 0u);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "the system console is on no serial port here";
}

#endif

}  // namespace
}  // namespace fenwo
