#include "platform/SignalGuard.h"

#include <signal.h>

#include <array>
#include <csignal>

#include "platform/FileSave.h"
#include "platform/SerialPort.h"

namespace fenwo {

namespace {

// The requests to stop: Ctrl-C, the terminal hanging up, kill's default.
constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGHUP, SIGTERM};

std::atomic<std::atomic<bool>*> gCancelFlag{nullptr};
std::array<std::atomic<TSignalExitHook>, kMaxSignalExitHooks> gExitHooks{};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free &&
                  std::atomic<TSignalExitHook>::is_always_lock_free,
              "the signal handler reads and stores these");

// The first request is the window's Cancel; one that finds the flag set already takes
// the signal's own course, after the exit hooks. The handler runs with every stop
// signal blocked, so the hooks never run inside themselves.
extern "C" void OnStopSignal(int signal) {
  std::atomic<bool>* flag = gCancelFlag.load();
  if (flag != nullptr && !flag->exchange(true)) return;
  if (flag != nullptr && signal == SIGHUP) return;  // the same hang-up, told again
  // Ending now: the port goes back to the settings it was found with, and a save's
  // temporary file goes away.
  TSerialPort::PutBackAllBeforeExit();
  RemovePendingSaveTemp();
  for (const auto& slot : gExitHooks) {
    if (const TSignalExitHook hook = slot.load()) hook();
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);  // delivered, with its default action, once the handler returns
}

}  // namespace

bool AddSignalExitHook(TSignalExitHook hook) {
  if (hook == nullptr) return false;
  for (const auto& slot : gExitHooks)
    if (slot.load() == hook) return true;
  for (auto& slot : gExitHooks) {
    TSignalExitHook empty = nullptr;
    if (slot.compare_exchange_strong(empty, hook)) return true;
  }
  return false;
}

void RemoveSignalExitHook(TSignalExitHook hook) {
  for (auto& slot : gExitHooks) {
    TSignalExitHook expected = hook;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

struct TInterruptGuard::TSaved {
  std::atomic<bool>* flag = nullptr;
  std::array<struct sigaction, kStopSignals.size()> actions{};
};

TInterruptGuard::TInterruptGuard(std::atomic<bool>& cancel) : saved_(std::make_unique<TSaved>()) {
  saved_->flag = gCancelFlag.exchange(&cancel);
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
  gCancelFlag.store(saved_->flag);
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
