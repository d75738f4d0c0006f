// The serial port on a device that runs inside this process (platform/InProcessLine.h):
// the same calls, the same results and time limits, with no device of the system.

#include <chrono>

#include "platform/InProcessLine.h"
#include "platform/SerialPort.h"

namespace fenwo {

bool TSerialPort::OpenInProcess(const std::string& path) {
  std::string error;
  std::shared_ptr<TInProcessLine> line = TakeInProcessLine(path, error);
  if (!line) {
    lastError_ = path + ": " + error;
    return false;
  }
  line_ = std::move(line);
  lineName_ = path;
  lineTimeouts_ = TCommTimeouts{};
  return true;
}

bool TSerialPort::SetCommStateInProcess(uint32_t baudRate, uint8_t byteSize) {
  std::string error;
  if (!line_->SetLine(baudRate, byteSize, error)) {
    lastError_ = error;
    return false;
  }
  characterBits_ = byteSize;  // the device sees characters of the size asked for
  return true;
}

bool TSerialPort::ReadFileInProcess(void* buffer, size_t n, size_t& count) {
  auto* p = static_cast<uint8_t*>(buffer);
  const uint32_t limit = lineTimeouts_.ReadTotalTimeoutConstant;
  std::string error;
  count = 0;
  if (!cancelled_ || limit <= CancelSliceMs) {
    if (line_->Read(p, n, count, limit, error)) return true;
    lastError_ = error;
    return false;
  }
  // In slices of at most CancelSliceMs, with the cancel check asked between them.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline || count >= n) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const uint32_t slice = left < CancelSliceMs ? static_cast<uint32_t>(left) : CancelSliceMs;
    size_t got = 0;
    const bool ok = line_->Read(p + count, n - count, got, slice, error);
    count += got;
    if (!ok) {
      lastError_ = error;
      return false;
    }
    if (count < n && cancelled_()) break;
  }
  return true;
}

bool TSerialPort::WriteFileInProcess(const void* buffer, size_t n, size_t& count) {
  std::string error;
  if (!line_->Write(static_cast<const uint8_t*>(buffer), n, count, lineTimeouts_.WriteTotalTimeoutConstant, error)) {
    lastError_ = error;
    return false;
  }
  return true;
}

bool TSerialPort::SetModemLineInProcess(TModemLine line, bool on) {
  std::string error;
  if (line_->SetModemLine(line, on, error)) return true;
  lastError_ = error;
  return false;
}

void TSerialPort::CloseInProcess() {
  line_->Purge();
  line_.reset();
  ReleaseInProcessLine(lineName_);
  lineName_.clear();
}

}  // namespace fenwo
