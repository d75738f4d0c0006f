#pragma once
// The simulated chip's line served on a pseudo-terminal. The host opens the slave side
// (SlavePath()) as its serial device; what it writes becomes the line's waveform
// (TBitLine) at the baud rate the host set, and the echo sampled from the simulated
// line goes back to it.
//
// Time: while characters are on the line the simulation runs as fast as it can, so a
// batch's echo comes back sooner than on a wire. When the line is quiet the simulated
// clock follows the wall clock from where it stands, so that what the host measures in
// real time (its waits after page erase and write, the loader's start-up timeout while
// the host sends its sync key) means the same on the simulated chip.

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/simavr/AvrTarget.h"
#include "firmware/simavr/BitLine.h"
#include "sim/PtyEndpoint.h"

namespace fenwo {

struct TLineServerOptions {
  // The host's character size when the terminal does not tell (a Linux pseudo-terminal
  // reports 8 bits whatever the host set) or when fixed is set.
  int bits = 5;
  bool fixedBits = false;
  // The baud rate when the terminal reports none.
  uint32_t fallbackBaud = 115200;
};

class TLineServer {
 public:
  // What the server reports to its owner.
  class THooks {
   public:
    virtual ~THooks() = default;
    // A signal from the signal descriptor; false ends Serve.
    virtual bool Signal(int signal) = 0;
    virtual void Pins(const std::vector<TPinEvent>& events) = 0;
  };

  // Opens the pseudo-terminal. Raises std::runtime_error when it cannot.
  TLineServer(TAvrTarget& target, TBitLine& line, const TLineServerOptions& options);
  TLineServer(const TLineServer&) = delete;
  TLineServer& operator=(const TLineServer&) = delete;

  const std::string& SlavePath() const { return pty_.SlavePath(); }

  // Serves until a hook says stop. signalFd: a signalfd (or -1).
  void Serve(int signalFd, THooks& hooks);

  // Simulated and wall-clock seconds since Serve began, for the report.
  double SimulatedSeconds() const;
  double ServedSeconds() const { return servedSeconds_; }

 private:
  // notBefore: the cycle before which the characters cannot have started.
  void ReadHost(bool echo, uint64_t notBefore = 0);
  void FlushEcho();
  void HostGone();

  TAvrTarget& target_;
  TBitLine& line_;
  const TLineServerOptions options_;
  TPtyEndpoint pty_;
  std::vector<uint8_t> chunk_ = std::vector<uint8_t>(16384);  // what is read at once
  std::string out_;                                           // echo not yet written
  size_t outHead_ = 0;
  bool writeBlocked_ = false;
  uint64_t startCycle_ = 0;
  double servedSeconds_ = 0;
};

}  // namespace fenwo
