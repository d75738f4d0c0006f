// The signal guards as every system has them; the system's calls are in SignalGuard.cpp
// (POSIX) and SignalGuardWin32.cpp (Win32).

#include "platform/SignalGuardCommon.h"

#include <array>

#include "platform/FileSave.h"
#include "platform/SerialPort.h"
#include "platform/SignalGuard.h"

namespace fenwo {

namespace {

// The innermost guard's flag, or null while no guard is in force; the flag must outlive its guard.
std::atomic<std::atomic<bool>*> gCancelFlag{nullptr};
std::array<std::atomic<TSignalExitHook>, kMaxSignalExitHooks> gExitHooks{};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free &&
                  std::atomic<TSignalExitHook>::is_always_lock_free,
              "the signal handler reads and stores these");

}  // namespace

namespace signal_detail {

// Setting the flag and learning its former value is one atomic step, so two requests arriving
// together cannot both come back as Cancel.
TStopRequest TakeStopRequest() {
  std::atomic<bool>* flag = gCancelFlag.load();
  if (flag == nullptr) return TStopRequest::Unguarded;
  // The first request is the window's Cancel.
  return flag->exchange(true) ? TStopRequest::Again : TStopRequest::Cancel;
}

// Returns the flag held before, which a guard keeps and hands back here when it ends; that is how
// guards nest.
std::atomic<bool>* ExchangeCancelFlag(std::atomic<bool>* cancel) { return gCancelFlag.exchange(cancel); }

void RunExitWork() {
  TSerialPort::PutBackAllBeforeExit();
  RemovePendingSaveTemp();
  for (const auto& slot : gExitHooks) {
    if (const TSignalExitHook hook = slot.load()) hook();
  }
}

}  // namespace signal_detail

bool AddSignalExitHook(TSignalExitHook hook) {
  if (hook == nullptr) return false;
  // The whole table is searched before a place is taken: with A removed from A, B, adding B again
  // would otherwise fill the gap and run it twice.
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
    // Set afresh for each slot, because a failed exchange overwrites it with what the slot holds.
    TSignalExitHook expected = hook;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

}  // namespace fenwo
