#pragma once
// The part of the signal guards (platform/SignalGuard.h) that is the same on every
// system: the cancel flag of the innermost guard, what a request to stop comes to, and
// the work done before the program ends on one. The system's unit takes the requests
// (SignalGuard.cpp POSIX signals, SignalGuardWin32.cpp the console's control handler);
// this header is the boundary between the two, for those units only. All of it is safe
// in a signal handler.

#include <atomic>
#include <cstddef>

namespace fenwo::signal_detail {

// What a request to stop comes to.
enum class TStopRequest {
  Cancel,     // the first while a guard lives: its flag is set now, the run ends on its own
  Again,      // a guard lives and its flag was set already: the program ends now
  Unguarded,  // no guard lives: the program ends now
};
TStopRequest TakeStopRequest();

// Makes cancel the flag that requests set (nullptr: no guard lives); the one before.
std::atomic<bool>* ExchangeCancelFlag(std::atomic<bool>* cancel);

// Before the program ends on a request: the ports go back to the settings they were
// found with, a save's temporary file goes away, the stop note is written.
void RunExitWork();

// The system's part of the stop note: writes text to standard error if it takes it
// without waiting; nothing otherwise.
void WriteStopNoteNow(const char* text, size_t size);

}  // namespace fenwo::signal_detail
