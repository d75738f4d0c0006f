// The pseudo-terminal endpoint both simulators serve on, with the test as the simulator:
// the line it opens, the host's settings read off it, the line let go when the last
// host has closed (and again for the next one), the watch ending, and closing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "sim/PtyEndpoint.h"
#include "tests/sim/RawHost.h"

namespace fenwo {
namespace {

using simtest::TRawHost;

// Up to n characters from fd (non-blocking), returning early after timeoutMs.
std::string ReadFd(int fd, size_t n, int timeoutMs = 2000) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < n) {
    char buffer[256];
    const ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - got.size()));
    if (r > 0) {
      got.append(buffer, static_cast<size_t>(r));
      continue;
    }
    if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  return got;
}

bool WriteFd(int fd, const std::string& chars) {
  return ::write(fd, chars.data(), chars.size()) == static_cast<ssize_t>(chars.size());
}

// Hands the watch's news to the endpoint, as a simulator's loop does, until hostGone has
// run or timeoutMs has passed. Returns how often hostGone ran.
int ServeWatch(TPtyEndpoint& pty, const std::function<void()>& hostGone = {}, int timeoutMs = 2000) {
  int gone = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (gone == 0 && pty.Watch() >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pty.Watch(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    pty.HostEvents([&] {
      ++gone;
      if (hostGone) hostGone();
    });
  }
  return gone;
}

// Until the terminal has taken in what the master wrote (it does so on a worker of its
// own) and the host could read it.
bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 2000) == 1 && (p.revents & POLLIN) != 0;
}

int OpenHost(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

// Whether the closed hosts left the port exclusive: then only root could open it.
bool LeftExclusive(const std::string& path) {
  const int fd = OpenHost(path);
  if (fd < 0) return errno == EBUSY;
  int exclusive = 0;
  const bool got = ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  ::close(fd);
  return got && exclusive != 0;
}

bool Raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (t.c_iflag & (ICRNL | INLCR | IXON | ISTRIP)) == 0 &&
         (t.c_oflag & OPOST) == 0;
}

// What a terminal program might leave behind: a cooked line that echoes and translates.
void Cook(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  t.c_iflag |= ICRNL | IXON;
  t.c_oflag |= OPOST | ONLCR;
  tcsetattr(fd, TCSANOW, &t);
}

TEST(PtyEndpoint, OpensARawLineThatAHostOpensLikeASerialPort) {
  TPtyEndpoint pty;
  struct stat st {};
  ASSERT_EQ(::stat(pty.SlavePath().c_str(), &st), 0) << pty.SlavePath();
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_GE(pty.Master(), 0);
  EXPECT_GE(pty.Watch(), 0);
  ASSERT_EQ(fcntl(pty.Master(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);

  // A host that sets nothing finds the line raw: every character passes unchanged both
  // ways and the terminal echoes nothing of its own.
  const int host = OpenHost(pty.SlavePath());
  ASSERT_GE(host, 0);
  EXPECT_TRUE(Raw(host));
  const std::string fromHost("a\nb\r\x03\x11\x7F\xFF", 8);
  ASSERT_TRUE(WriteFd(host, fromHost));
  EXPECT_EQ(ReadFd(pty.Master(), fromHost.size() + 1, 200), fromHost);
  const std::string toHost("\r\n\x03\x13\x00\xFF", 6);
  ASSERT_TRUE(WriteFd(pty.Master(), toHost));
  EXPECT_EQ(ReadFd(host, toHost.size() + 1, 200), toHost);
  EXPECT_EQ(ReadFd(pty.Master(), 1, 50), "") << "the terminal echoed";
  ::close(host);
}

// The rate the host sets is read off the endpoint, with the character size as the
// host's side reports it.
class PtyEndpointSettings : public ::testing::TestWithParam<std::pair<speed_t, uint32_t>> {};

TEST_P(PtyEndpointSettings, ReadsTheRateTheHostSet) {
  TPtyEndpoint pty;
  TRawHost host(pty.SlavePath(), 7);
  ASSERT_TRUE(host.IsOpen());
  termios t{};
  ASSERT_EQ(tcgetattr(host.Fd(), &t), 0);
  cfsetspeed(&t, GetParam().first);
  ASSERT_EQ(tcsetattr(host.Fd(), TCSANOW, &t), 0);
  TPtyLineSettings settings;
  settings.baud = 1;
  ASSERT_TRUE(pty.HostSettings(settings));
  EXPECT_EQ(settings.baud, GetParam().second);
  const uint8_t mask = static_cast<uint8_t>((1u << settings.bits) - 1);
  EXPECT_EQ(mask, host.ReportedMask());
}

INSTANTIATE_TEST_SUITE_P(Rates, PtyEndpointSettings,
                         ::testing::Values(std::pair{B1200, 1200u}, std::pair{B9600, 9600u}, std::pair{B57600, 57600u},
                                           std::pair{B115200, 115200u}, std::pair{B230400, 230400u}));

TEST(PtyEndpoint, LetsGoOfTheLineWhenTheLastHostHasClosedAndAgainForTheNext) {
  TPtyEndpoint pty;
  // Two hosts; the second holds the port exclusively, leaves the line cooked, writes
  // its last characters and leaves an echo it never read. The watch is served between
  // the opens, as a simulator's loop does: the kernel merges a repeated event that has
  // not been read yet.
  const int first = OpenHost(pty.SlavePath());
  ASSERT_GE(first, 0);
  EXPECT_EQ(ServeWatch(pty, {}, 50), 0);
  TRawHost second(pty.SlavePath(), 8, true);
  ASSERT_TRUE(second.IsOpen());
  ASSERT_TRUE(second.Write("last"));
  ASSERT_TRUE(WriteFd(pty.Master(), "stale"));
  ASSERT_TRUE(WaitReadable(second.Fd()));
  Cook(second.Fd());
  second.Close();
  EXPECT_EQ(ServeWatch(pty, {}, 100), 0) << "let go while a host still has the port";
  ::close(first);

  // Without the endpoint the closed host's flag would keep the next one out.
  EXPECT_TRUE(LeftExclusive(pty.SlavePath()));

  std::string takenAtRelease;
  ASSERT_EQ(ServeWatch(pty, [&] { takenAtRelease = ReadFd(pty.Master(), 4, 200); }), 1);
  EXPECT_EQ(takenAtRelease, "last") << "the host's last characters are the simulator's";
  EXPECT_FALSE(LeftExclusive(pty.SlavePath()));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The next host finds a fresh raw line with no stale echo, and can hold it
    // exclusively in its turn.
    const int probe = OpenHost(pty.SlavePath());
    ASSERT_GE(probe, 0);
    EXPECT_TRUE(Raw(probe));
    EXPECT_EQ(ReadFd(probe, 1, 50), "") << "stale echo";
    ::close(probe);
    TRawHost next(pty.SlavePath(), 8, true);
    ASSERT_TRUE(next.IsOpen());
    ASSERT_TRUE(next.Write("ping"));
    EXPECT_EQ(ReadFd(pty.Master(), 4), "ping");
    ASSERT_TRUE(WriteFd(pty.Master(), "pong"));
    EXPECT_EQ(next.Read(4), "pong");
    ASSERT_TRUE(WriteFd(pty.Master(), "stale"));
    ASSERT_TRUE(WaitReadable(next.Fd()));
    Cook(next.Fd());
    next.Close();
    EXPECT_EQ(ServeWatch(pty), 1);
    EXPECT_FALSE(LeftExclusive(pty.SlavePath()));
  }
}

TEST(PtyEndpoint, StopsWatchingWhenTheWatchEnds) {
  TPtyEndpoint pty;
  ASSERT_GE(pty.Watch(), 0);
  // Adding the same path again names the endpoint's own watch; removing it ends the
  // watch as the terminal's node going away would.
  const int wd = inotify_add_watch(pty.Watch(), pty.SlavePath().c_str(), IN_OPEN | IN_CLOSE);
  ASSERT_GE(wd, 0);
  ASSERT_EQ(inotify_rm_watch(pty.Watch(), wd), 0);
  EXPECT_EQ(ServeWatch(pty, {}, 200), 0);
  EXPECT_EQ(pty.Watch(), -1) << "still polling a watch that will never report again";
  // The line itself goes on working.
  TRawHost host(pty.SlavePath(), 8, false);
  ASSERT_TRUE(host.Write("x"));
  EXPECT_EQ(ReadFd(pty.Master(), 1), "x");
}

TEST(PtyEndpoint, ClosingUnplugsTheHost) {
  TPtyEndpoint pty;
  TRawHost host(pty.SlavePath(), 8, false);
  ASSERT_TRUE(host.IsOpen());
  pty.Close();
  EXPECT_EQ(pty.Master(), -1);
  EXPECT_EQ(pty.Watch(), -1);
  EXPECT_EQ(host.Read(1, 500), "");
  EXPECT_TRUE(host.HungUp());
  pty.Close();
  pty.HostEvents([] { ADD_FAILURE() << "a closed endpoint reported a host"; });
}

}  // namespace
}  // namespace fenwo
