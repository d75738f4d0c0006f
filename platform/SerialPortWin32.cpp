// The serial device on the Win32 communications calls.
//
// A port is named as the system names it: "\\.\COM5", or "COM5", which is opened as
// "\\.\COM5" (the only form that reaches COM10 and above). Names are UTF-8 and go to
// CreateFileW. The settings the port was found with are put back at close, and by the
// console's control handler when it ends the program (another thread, which first
// cancels the transfer the run is blocked in).

#include "platform/SerialPort.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include "platform/InProcessLine.h"
#include "platform/Win32Text.h"

namespace fenwo {

namespace {

// A read limit of 0 would make Windows wait without end for the whole count; the
// port's meaning of 0 is "take what is there at once", which Windows spells as an
// interval limit of MAXDWORD with both total fields 0.
COMMTIMEOUTS ToWin32(const TCommTimeouts& t) {
  COMMTIMEOUTS c{};
  c.ReadIntervalTimeout = t.ReadTotalTimeoutConstant == 0 ? MAXDWORD : t.ReadIntervalTimeout;
  c.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
  c.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
  c.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
  c.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant == 0 ? 1 : t.WriteTotalTimeoutConstant;
  return c;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "COM5" (any case) without the device prefix: CreateFileW reaches COM1 to COM9 under
// that name only through the reserved DOS names, COM10 and above not at all.
bool IsBareComName(const std::string& path) {
  if (path.size() < 4 || path.size() > 6) return false;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  if (upper(path[0]) != 'C' || upper(path[1]) != 'O' || upper(path[2]) != 'M') return false;
  for (size_t i = 3; i < path.size(); ++i) {
    if (!IsDigit(path[i])) return false;
  }
  return path[3] != '0';
}

// What the handler that ends the program puts back: the handle and the settings it was
// found with, in static slots (nothing is allocated there). A port that finds every
// slot taken is put back by its own close only.
struct TFound {
  std::atomic<bool> taken{false};
  std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};  // set once dcb holds the found settings
  DCB dcb{};
};

constexpr size_t kFoundSlots = 8;
TFound gFound[kFoundSlots];

TFound* ClaimSlot() {
  for (TFound& slot : gFound)
    if (!slot.taken.exchange(true)) return &slot;
  return nullptr;
}

std::string Win32DevicePath(const std::string& path) { return IsBareComName(path) ? "\\\\.\\" + path : path; }

}  // namespace

struct TSerialPort::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB found{};  // the port's settings as found at open, put back at close
  TFound* slot = nullptr;
};

TSerialPort::TSerialPort() : impl_(new Impl) {}

TSerialPort::~TSerialPort() {
  CloseHandle();
  delete impl_;
}

bool TSerialPort::IsOpen() const { return impl_->handle != INVALID_HANDLE_VALUE || line_ != nullptr; }

bool TSerialPort::Open(const std::string& path) {
  CloseHandle();
  lastError_.clear();
  if (IsInProcessLine(path)) return OpenInProcess(path);
  const std::string device = Win32DevicePath(path);
  const std::wstring wide = WideFromUtf8(device);
  // Share mode 0: nobody else may hold the device while it is open here.
  HANDLE h = wide.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = wide.empty() ? ERROR_INVALID_NAME : GetLastError();
    lastError_ = device + ": " + WindowsErrorText(error);
    if (error == ERROR_ACCESS_DENIED) lastError_ += " (another program may hold the port)";
    return false;
  }
  // Only a communications device: a file, the console or NUL has no line settings.
  DCB found{};
  found.DCBlength = sizeof(DCB);
  if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &found)) {
    lastError_ = device +
                 ": not a serial port; name the COM port the device is wired to, for "
                 "example COM3 (fenwo-loader ports lists them)";
    ::CloseHandle(h);
    return false;
  }
  impl_->found = found;
  impl_->slot = ClaimSlot();
  if (impl_->slot != nullptr) {
    impl_->slot->dcb = found;
    impl_->slot->handle.store(h);
  }
  impl_->handle = h;
  return true;
}

void TSerialPort::SetupComm(uint32_t inQueue, uint32_t outQueue) {
  if (impl_->handle != INVALID_HANDLE_VALUE) ::SetupComm(impl_->handle, inQueue, outQueue);
}

bool TSerialPort::SetCommState(uint32_t baudRate, uint8_t byteSize) {
  if (!CheckOpen()) return false;
  if (line_) return SetCommStateInProcess(baudRate, byteSize);
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = baudRate;
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = 0;
  dcb.ByteSize = byteSize;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!::SetCommState(impl_->handle, &dcb)) {
    lastError_ = WindowsErrorText(GetLastError());
    return false;
  }
  characterBits_ = byteSize;
  return true;
}

bool TSerialPort::SetModemLine(TModemLine line, bool on) {
  if (!CheckOpen()) return false;
  if (line_) return SetModemLineInProcess(line, on);
  const DWORD function = line == TModemLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
  if (EscapeCommFunction(impl_->handle, function)) return true;
  lastError_ = std::string("cannot turn ") + (line == TModemLine::Dtr ? "DTR" : "RTS") + (on ? " on: " : " off: ") +
               WindowsErrorText(GetLastError());
  return false;
}

bool TSerialPort::SetCommTimeouts(const TCommTimeouts& timeouts) {
  if (!CheckOpen()) return false;
  if (!line_) {
    COMMTIMEOUTS c = ToWin32(timeouts);
    if (!::SetCommTimeouts(impl_->handle, &c)) {
      lastError_ = WindowsErrorText(GetLastError());
      return false;
    }
  }
  lineTimeouts_ = timeouts;
  return true;
}

bool TSerialPort::ReadFile(void* buffer, size_t n, size_t& count) {
  count = 0;
  if (!CheckOpen()) return false;
  if (line_) return ReadFileInProcess(buffer, n, count);
  using Clock = std::chrono::steady_clock;
  const DWORD want = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
  const uint32_t limit = lineTimeouts_.ReadTotalTimeoutConstant;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
  // While the cancel check is set, the read goes in slices of at most CancelSliceMs with
  // the check asked between them. Otherwise one read under the line's limit; should it
  // come back short well before its limit (wine ends a wait when a signal such as Ctrl-C
  // comes in), the rest of the limit is read too, so that a stop request that is only
  // noted cannot cut a block's echo short. A return within a timer tick of the limit is
  // the limit itself. The limit as it was is put back at the end.
  const bool sliced = cancelled_ && limit > CancelSliceMs;
  // How near the deadline a read may end without another: a timer tick for a whole read,
  // none for slices.
  const auto margin = std::chrono::milliseconds(sliced ? 0 : 16);
  auto* p = static_cast<char*>(buffer);
  bool limitChanged = false;
  BOOL ok = TRUE;
  for (bool first = true; count < want; first = false) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (!first && left <= margin) break;
    if (!first || sliced) {
      TCommTimeouts part = lineTimeouts_;
      const int64_t leftMs = std::max<int64_t>(left.count(), 1);
      part.ReadTotalTimeoutConstant = static_cast<uint32_t>(sliced ? std::min<int64_t>(CancelSliceMs, leftMs) : leftMs);
      COMMTIMEOUTS c = ToWin32(part);
      ::SetCommTimeouts(impl_->handle, &c);
      limitChanged = true;
    }
    DWORD got = 0;
    ok = ::ReadFile(impl_->handle, p + count, want - static_cast<DWORD>(count), &got, nullptr);
    count += got;
    if (!ok) {
      lastError_ = "read failed: " + WindowsErrorText(GetLastError());
      break;
    }
    if (sliced && count < want && cancelled_()) break;
  }
  if (limitChanged) {
    COMMTIMEOUTS c = ToWin32(lineTimeouts_);
    ::SetCommTimeouts(impl_->handle, &c);
  }
  return ok != 0;
}

bool TSerialPort::WriteFile(const void* buffer, size_t n, size_t& count) {
  count = 0;
  if (!CheckOpen()) return false;
  if (line_) return WriteFileInProcess(buffer, n, count);
  const DWORD want = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
  DWORD put = 0;
  const BOOL ok = ::WriteFile(impl_->handle, buffer, want, &put, nullptr);
  count = put;
  if (!ok) lastError_ = "write failed: " + WindowsErrorText(GetLastError());
  return ok != 0;
}

void TSerialPort::CloseHandle() {
  if (line_) CloseInProcess();
  if (impl_->handle == INVALID_HANDLE_VALUE) return;
  if (impl_->slot != nullptr) {
    impl_->slot->handle.store(INVALID_HANDLE_VALUE);
    impl_->slot->taken.store(false);
    impl_->slot = nullptr;
  }
  PurgeComm(impl_->handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  ::SetCommState(impl_->handle, &impl_->found);
  ::CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
}

// Called on the control handler's thread while the run may be blocked in a transfer on
// the same handle: that transfer is cancelled first, so that the settings can go back.
void TSerialPort::PutBackAllBeforeExit() {
  for (TFound& found : gFound) {
    const HANDLE h = found.handle.load();
    if (h == INVALID_HANDLE_VALUE) continue;
    CancelIoEx(h, nullptr);
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    ::SetCommState(h, &found.dcb);
  }
}

}  // namespace fenwo
