#pragma once
// The simulators' end of a pseudo-terminal. The endpoint owns the terminal: it opens the
// master side for the simulator, holds the slave side open, keeps the line raw, and puts
// the line back as a serial port is found each time the last host has closed it. A
// simulator only connects to it: it reads what the host writes from Master(), writes
// its echo there, and when Watch() is ready hands it HostEvents(). The host opens
// SlavePath() like any serial device.

#include <cstdint>
#include <functional>
#include <string>

namespace fenwo {

// The line settings the host has set on its side of the pseudo-terminal.
struct TPtyLineSettings {
  int bits = 8;       // character size, 5 to 8
  uint32_t baud = 0;  // output speed in bits per second; 0 when not known
};

class TPtyEndpoint {
 public:
  // Opens the terminal. Raises std::runtime_error with a clear message when it cannot,
  // leaving nothing open.
  TPtyEndpoint();
  ~TPtyEndpoint();  // closes the terminal
  TPtyEndpoint(const TPtyEndpoint&) = delete;
  TPtyEndpoint& operator=(const TPtyEndpoint&) = delete;

  const std::string& SlavePath() const { return slavePath_; }

  // The master side, non-blocking: what the host writes is read here, its echo written
  // here. -1 once closed.
  int Master() const { return master_; }

  // To be polled for input, then HostEvents() called. -1 where the host's opens and
  // closes cannot be watched, or once the watch has ended.
  int Watch() const { return watch_; }

  // Reads the settings the host has set (on Linux the master's own settings do not
  // follow the slave's, so they are read off the slave side). Any rate, standard or
  // not, through the kernel's arbitrary-rate interface where there is one. False when
  // the terminal cannot be asked.
  bool HostSettings(TPtyLineSettings& settings) const;

  // Takes the watch's news of the host's opens and closes. When the last host has
  // closed, first hostGone runs, to take what that host wrote before its close (still
  // waiting on the master) and to forget echo kept for it; then the line is released:
  // the echo the host never read is dropped, its exclusive-open flag cleared and the
  // line put back in raw mode.
  void HostEvents(const std::function<void()>& hostGone);

  // Closes the terminal at once: the host sees the device unplugged.
  void Close();

 private:
  void Release();

  std::string slavePath_;
  int master_ = -1;
  int slave_ = -1;
  int watch_ = -1;
  int hostOpens_ = 0;
};

}  // namespace fenwo
