// The guards on POSIX signals; what a request comes to is decided in SignalGuardCommon.cpp.

#include "platform/SignalGuard.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include "platform/SignalGuardCommon.h"

namespace fenwo {

using namespace signal_detail;

namespace {

// The requests to stop: Ctrl-C, the terminal hanging up, kill's default, Ctrl-\.
constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

// The first request is the window's Cancel; one that finds the flag set already takes
// the signal's own course, after the exit work. The handler runs with every stop signal
// blocked, so the exit work never runs inside itself.
extern "C" void OnStopSignal(int signal) {
  const TStopRequest request = TakeStopRequest();
  if (request == TStopRequest::Cancel) return;
  if (request == TStopRequest::Again && signal == SIGHUP) return;  // the same hang-up, told again
  RunExitWork();
  std::signal(signal, SIG_DFL);
  std::raise(signal);  // delivered, with its default action, once the handler returns
}

}  // namespace

namespace signal_detail {

// poll and write are safe in a signal handler. A pipe or terminal that says it takes
// more takes a short note without blocking.
void WriteStopNoteNow(const char* text, size_t size) {
  pollfd out{STDERR_FILENO, POLLOUT, 0};
  if (poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) return;
  (void)!write(STDERR_FILENO, text, size);
}

}  // namespace signal_detail

struct TInterruptGuard::TSaved {
  std::atomic<bool>* flag = nullptr;
  std::array<struct sigaction, kStopSignals.size()> actions{};
};

TInterruptGuard::TInterruptGuard(std::atomic<bool>& cancel) : saved_(std::make_unique<TSaved>()) {
  saved_->flag = ExchangeCancelFlag(&cancel);
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int s : kStopSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;  // transfers in progress go on; the run looks at the flag
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    sigaction(kStopSignals[i], &action, &saved_->actions[i]);
  }
}

TInterruptGuard::~TInterruptGuard() {
  for (size_t i = kStopSignals.size(); i-- > 0;) {
    sigaction(kStopSignals[i], &saved_->actions[i], nullptr);
  }
  ExchangeCancelFlag(saved_->flag);
}

struct TBrokenPipeGuard::TSaved {
  struct sigaction action {};
};

TBrokenPipeGuard::TBrokenPipeGuard() : saved_(std::make_unique<TSaved>()) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved_->action);
}

TBrokenPipeGuard::~TBrokenPipeGuard() { sigaction(SIGPIPE, &saved_->action, nullptr); }

}  // namespace fenwo
