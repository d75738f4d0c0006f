// The simulators' end of a pseudo-terminal.
//
// The endpoint keeps the slave side open itself. Without that, the master would see
// hangups and EIO each time the host closes its port between runs. Holding it has a
// price on Linux: the host's exclusive-open flag lives on the terminal and would then
// outlast the host's close, so that the next run could not open the port again. The
// endpoint therefore watches the slave's opens and closes, and when the last host has
// closed it clears that flag, drops echo the host never read and puts the line back in
// raw mode, as a serial port is found after a close.
//
// The host's settings are read in PtyEndpointSettings.cpp, apart from <termios.h>.

#include "sim/PtyEndpoint.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace fenwo {

namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

void MakeRaw(int fd) {
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  tcsetattr(fd, TCSANOW, &t);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TPtyEndpoint::TPtyEndpoint() {
  try {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw std::runtime_error(SystemError("cannot open a pseudo-terminal"));
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error(SystemError("cannot unlock the pseudo-terminal"));
    }
    char name[PATH_MAX] = {};
    if (ptsname_r(master_, name, sizeof name) != 0) {
      throw std::runtime_error(SystemError("cannot name the pseudo-terminal"));
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error(SystemError("cannot open " + slavePath_));
    MakeRaw(slave_);
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
      throw std::runtime_error(SystemError("cannot set up the pseudo-terminal"));
    }
#if defined(__linux__)
    // Without the watch everything works, except that a host that opened the port
    // exclusively cannot open it again.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, name, IN_OPEN | IN_CLOSE) < 0) {
      CloseFd(watch_);
    }
#endif
  } catch (...) {
    Close();
    throw;
  }
}

TPtyEndpoint::~TPtyEndpoint() { Close(); }

void TPtyEndpoint::Close() {
  CloseFd(watch_);
  CloseFd(slave_);
  CloseFd(master_);
}

void TPtyEndpoint::HostEvents(const std::function<void()>& hostGone) {
#if defined(__linux__)
  if (watch_ < 0) return;
  alignas(inotify_event) char buffer[4096];
  bool closed = false;
  bool overflow = false;
  for (;;) {
    const ssize_t n = ::read(watch_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_OPEN) ++hostOpens_;
      if (event->mask & IN_CLOSE) {
        hostOpens_ = std::max(0, hostOpens_ - 1);
        closed = true;
      }
      if (event->mask & IN_Q_OVERFLOW) overflow = true;
      if (event->mask & IN_IGNORED) {
        // The terminal's node is gone: nothing more will come, so stop polling for it.
        CloseFd(watch_);
        return;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (overflow) return;  // the count is not known; leave the line as it is
  if (closed && hostOpens_ == 0) {
    if (hostGone) hostGone();
    Release();
  }
#else
  (void)hostGone;
#endif
}

void TPtyEndpoint::Release() {
  if (slave_ < 0) return;
  tcflush(slave_, TCIFLUSH);
  ioctl(slave_, TIOCNXCL);
  MakeRaw(slave_);
}

}  // namespace fenwo
