// The port in front of its device: what every device refuses alike, the limits and the
// cancel check it hands each transfer, and the choice between the device inside this
// process and the system's.

#include <algorithm>
#include <climits>

#include "platform/InProcessLine.h"
#include "platform/SerialBackend.h"
#include "platform/SerialPort.h"

namespace fenwo {

TSerialPort::TSerialPort() = default;

TSerialPort::~TSerialPort() { CloseHandle(); }

bool TSerialPort::IsOpen() const { return backend_ != nullptr; }

bool TSerialPort::CheckOpen() {
  if (IsOpen()) return true;
  lastError_ = "the port is not open";
  return false;
}

bool TSerialPort::Open(const std::string& path) {
  // The old device goes before the new one is tried: reopening the same path would otherwise meet
  // this port's own exclusive hold. A failed open therefore leaves the port closed.
  CloseHandle();
  lastError_.clear();
  backend_ = IsInProcessLine(path) ? OpenInProcessSerial(path, lastError_) : OpenSystemSerial(path, lastError_);
  // Limits don't carry over from one device to the next: reads start at 0 ms, writes at 6000 ms.
  timeouts_ = TCommTimeouts{};
  return backend_ != nullptr;
}

void TSerialPort::SetupComm(uint32_t inQueue, uint32_t outQueue) {
  if (IsOpen()) backend_->SetupComm(inQueue, outQueue);
}

bool TSerialPort::SetCommState(uint32_t baudRate, uint8_t byteSize) {
  if (!CheckOpen()) return false;
  if (byteSize < 5 || byteSize > 8) {
    lastError_ = "a character size of " + std::to_string(byteSize) + " bits is not supported (5 to 8)";
    return false;
  }
  if (baudRate == 0) {
    lastError_ = "a baud rate of 0 is not a rate (it would hang up the line)";
    return false;
  }
  // A local copy, so that a refused call leaves characterBits_ at the last size that was taken.
  uint8_t bits = byteSize;
  if (!backend_->SetCommState(baudRate, byteSize, bits, lastError_)) return false;
  characterBits_ = bits;
  return true;
}

bool TSerialPort::SetModemLine(TModemLine line, bool on) {
  return CheckOpen() && backend_->SetModemLine(line, on, lastError_);
}

bool TSerialPort::SetCommTimeouts(const TCommTimeouts& timeouts) {
  if (!CheckOpen() || !backend_->SetCommTimeouts(timeouts, lastError_)) return false;
  timeouts_ = timeouts;
  return true;
}

bool TSerialPort::ReadFile(void* buffer, size_t n, size_t& count) {
  // The devices store at data + count and add to it, so it must start at 0.
  count = 0;
  return CheckOpen() && backend_->Read(static_cast<uint8_t*>(buffer), n, count, timeouts_.ReadTotalTimeoutConstant,
                                       cancelled_, lastError_);
}

bool TSerialPort::WriteFile(const void* buffer, size_t n, size_t& count) {
  count = 0;
  return CheckOpen() && backend_->Write(static_cast<const uint8_t*>(buffer), n, count,
                                        timeouts_.WriteTotalTimeoutConstant, cancelled_, lastError_);
}

void TSerialPort::CloseHandle() {
  if (!backend_) return;
  backend_->Close();
  backend_.reset();
}

void TSerialPort::PutBackAllBeforeExit() { PutBackAllSystemSerialBeforeExit(); }

// ---- The sliced wait.

namespace {

constexpr auto kSlice = std::chrono::milliseconds(TSerialPort::CancelSliceMs);

// Milliseconds left until deadline, rounded up.
uint32_t RemainingMs(TTransferWait::Clock::time_point now, TTransferWait::Clock::time_point deadline) {
  using namespace std::chrono;
  // The cast truncates, so 999 µs are added first: 200 µs left become 1199 µs and give 1 ms.
  // Without this the last fraction would be polled with 0 ms, over and over.
  const auto left = duration_cast<milliseconds>(deadline - now + microseconds(999)).count();
  if (left <= 0) return 0;
  // poll() takes an int. A longer wait ends early there, and the caller's loop asks Next for the
  // rest.
  return left > INT_MAX ? INT_MAX : static_cast<uint32_t>(left);
}

}  // namespace

TTransferWait::TTransferWait(uint32_t limitMs, const std::function<bool()>& cancelled)
    : deadline_(Clock::now() + std::chrono::milliseconds(limitMs)),
      nextCheck_(Clock::now() + kSlice),
      limitMs_(limitMs),
      cancelled_(cancelled),
      sliced_(cancelled && limitMs > TSerialPort::CancelSliceMs) {}

// For a device that waits inside its own read and so needs a length before the first Next.
uint32_t TTransferWait::FirstMs() const { return sliced_ ? TSerialPort::CancelSliceMs : limitMs_; }

// With a check set and a limit of 250 ms, the waits are about 100, 100 and 50 ms, with the check
// asked after the first two. The deadline is tested first, so a limit of 0 ends without asking.
TWaitStep TTransferWait::Next(uint32_t& ms) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline_) return TWaitStep::Deadline;
    auto until = deadline_;
    if (cancelled_) {
      if (interrupted_ || now >= nextCheck_) {
        interrupted_ = false;
        if (cancelled_()) return TWaitStep::Cancelled;
        // The clock is read anew because the check may take time itself; the loop then tests the
        // deadline again.
        nextCheck_ = Clock::now() + kSlice;
        continue;
      }
      until = std::min(until, nextCheck_);
    }
    ms = RemainingMs(now, until);
    return TWaitStep::Wait;
  }
}

}  // namespace fenwo
