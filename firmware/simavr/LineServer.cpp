// The pseudo-terminal side of fenwo-simavr.
//
// The terminal itself is the endpoint's (TPtyEndpoint): it lets go of the line each time
// the last host has closed it; the server then lets the chip see what that host still
// wrote and forgets the echo nobody will read.

#include "firmware/simavr/LineServer.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace fenwo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxPendingEcho = 65536;  // stop reading while this much echo waits
constexpr uint64_t kBusySliceUs = 1000;    // simulated time between echo deliveries
constexpr uint64_t kIdleSliceUs = 10000;   // the most simulated at once while quiet
constexpr int kIdleWakeMs = 1;             // how often the quiet line's clock moves on

}  // namespace

TLineServer::TLineServer(TAvrTarget& target, TBitLine& line, const TLineServerOptions& options)
    : target_(target), line_(line), options_(options) {}

double TLineServer::SimulatedSeconds() const {
  return static_cast<double>(target_.Now() - startCycle_) / target_.Frequency();
}

void TLineServer::Serve(int signalFd, THooks& hooks) {
  const Clock::time_point served = Clock::now();
  startCycle_ = target_.Now();
  // While the line is quiet the simulated clock runs from this pair on.
  uint64_t anchorCycle = target_.Now();
  Clock::time_point anchorWall = served;
  bool wasBusy = false;
  // The simulated cycle the wall clock stands for: from the start of a busy line on,
  // the simulation runs ahead of it or falls behind.
  const auto wallCycle = [&] {
    const auto elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - anchorWall);
    return anchorCycle + target_.CyclesOfUs(static_cast<uint64_t>(elapsedUs.count()));
  };
  // How far ahead of the wall clock (negative: behind it) the echo handed to the host
  // was, at most, since the line became busy: a host that times a pause from that echo
  // starts it when it gets the echo, that much sooner (or later) than the wall clock
  // says the chip was there. Behind the wall clock (a busy machine keeps the simulation
  // from running), the quiet line's clock goes on from the echo, so that the time lost
  // is not simulated again before the next characters and does not add up from one
  // exchange to the next: the machine's load slows the exchanges, it does not make the
  // chip's answers ever later.
  bool echoed = false;
  int64_t echoLead = 0;

  for (;;) {
    FlushEcho();
    const uint64_t now = target_.Now();
    uint64_t goal = now;
    if (line_.Busy()) {
      goal = std::min(line_.End(), now + target_.CyclesOfUs(kBusySliceUs));
    } else {
      const auto elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - anchorWall);
      const uint64_t due = anchorCycle + target_.CyclesOfUs(static_cast<uint64_t>(elapsedUs.count()));
      goal = std::min(std::max(due, now), now + target_.CyclesOfUs(kIdleSliceUs));
    }
    if (goal > now) target_.Run(goal, &line_);
    const std::string echoes = line_.TakeEchoes();
    out_ += echoes;
    if (!echoes.empty()) {
      const int64_t lead = static_cast<int64_t>(target_.Now()) - static_cast<int64_t>(wallCycle());
      echoLead = echoed ? std::max(echoLead, lead) : lead;
      echoed = true;
    }
    const std::vector<TPinEvent> events = target_.TakePinEvents();
    if (!events.empty()) hooks.Pins(events);
    if (wasBusy && !line_.Busy()) {
      // The quiet line's clock goes on from where the host, timing from the echo, sees
      // the line: from the echo that was the furthest ahead of the wall clock (or the
      // least behind it), never behind the chip's own time.
      anchorCycle =
          std::max<int64_t>(static_cast<int64_t>(target_.Now()), static_cast<int64_t>(wallCycle()) + echoLead);
      anchorWall = Clock::now();
    }
    wasBusy = line_.Busy();
    FlushEcho();

    pollfd fds[3] = {};
    fds[0] = {signalFd, POLLIN, 0};
    short masterEvents = 0;
    if (out_.size() - outHead_ < kMaxPendingEcho) masterEvents |= POLLIN;
    if (writeBlocked_) masterEvents |= POLLOUT;
    fds[1] = {pty_.Master(), masterEvents, 0};
    fds[2] = {pty_.Watch(), POLLIN, 0};
    // Busy: only look whether more has come. Quiet: wake to move the clock on.
    bool ahead = false;
    if (!line_.Busy()) {
      const auto elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - anchorWall);
      ahead = anchorCycle + target_.CyclesOfUs(static_cast<uint64_t>(elapsedUs.count())) <= target_.Now();
    }
    const int timeout = line_.Busy() ? 0 : (ahead ? kIdleWakeMs : 0);
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) == sizeof info && !hooks.Signal(static_cast<int>(info.ssi_signo))) {
        break;
      }
    }
    if (fds[1].revents & POLLOUT) writeBlocked_ = false;
    if (fds[1].revents & POLLIN) {
      if (!line_.Busy()) {
        // The characters start now, by the wall clock: first bring the quiet line's
        // clock up to this moment (the server may have been kept from running), so that
        // they do not land in the past, for instance inside a page write the host has
        // waited out.
        const auto elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - anchorWall);
        const uint64_t due = anchorCycle + target_.CyclesOfUs(static_cast<uint64_t>(elapsedUs.count()));
        if (due > target_.Now()) target_.Run(due, &line_);
        anchorCycle = target_.Now();
        anchorWall = Clock::now();
        echoed = false;
        echoLead = 0;
        ReadHost(true);
      } else {
        // More characters while the line is busy. A wire would carry them right behind
        // the others only if they came before those were through. The simulation runs
        // ahead of the wall clock or, on a busy machine, behind it; a host that paused
        // after an echo would otherwise lose its pause on the simulated line.
        const int64_t notBefore = static_cast<int64_t>(wallCycle()) + echoLead;
        ReadHost(true, static_cast<uint64_t>(std::max<int64_t>(0, notBefore)));
      }
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
      // Nobody on the slave side: nothing to read for now.
    }
    if (fds[2].revents & POLLIN) pty_.HostEvents([this] { HostGone(); });
  }
  servedSeconds_ = std::chrono::duration<double>(Clock::now() - served).count();
}

void TLineServer::ReadHost(bool echo, uint64_t notBefore) {
  const ssize_t n = ::read(pty_.Master(), chunk_.data(), chunk_.size());
  if (n <= 0) return;
  TPtyLineSettings settings;
  uint32_t baud = options_.fallbackBaud;
  int bits = options_.bits;
  if (pty_.HostSettings(settings)) {
    if (settings.baud > 0) baud = settings.baud;
    if (!options_.fixedBits && settings.bits >= 5 && settings.bits < 8) bits = settings.bits;
  }
  line_.SetFormat(baud, bits);
  line_.Send(chunk_.data(), static_cast<size_t>(n), notBefore);
  if (!echo) {
    // Nobody reads the echo: let the chip see the characters, keep nothing of them.
    target_.Run(line_.End(), &line_);
    line_.TakeEchoes();
  }
}

void TLineServer::FlushEcho() {
  if (outHead_ >= out_.size() || writeBlocked_) return;
  const ssize_t written = ::write(pty_.Master(), out_.data() + outHead_, out_.size() - outHead_);
  if (written > 0) {
    outHead_ += static_cast<size_t>(written);
  } else if (written < 0 && errno == EAGAIN) {
    writeBlocked_ = true;  // the host's input queue is full
  } else if (written < 0 && errno != EINTR) {
    outHead_ = out_.size();  // the host is gone; what it did not take is lost, as on a wire
  }
  if (outHead_ >= out_.size()) {
    out_.clear();
    outHead_ = 0;
  } else if (outHead_ >= 16384) {
    out_.erase(0, outHead_);
    outHead_ = 0;
  }
}

void TLineServer::HostGone() {
  // What the host wrote before it closed still reaches the chip; its echo has nobody to
  // go to.
  for (int i = 0; i < 64; ++i) {
    pollfd p{pty_.Master(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
    ReadHost(false);
  }
  target_.Run(line_.End(), &line_);
  line_.TakeEchoes();
  out_.clear();
  outHead_ = 0;
  writeBlocked_ = false;
}

}  // namespace fenwo
