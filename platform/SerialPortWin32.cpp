// The serial device on the Win32 communications calls.

#include "platform/SerialPort.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <climits>

namespace fenwo {

namespace {

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string s = n != 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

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

}  // namespace

struct TSerialPort::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB found{};  // the port's settings as found at open, put back at close
  bool foundValid = false;
  TCommTimeouts timeouts;
};

TSerialPort::TSerialPort() : impl_(new Impl) {}

TSerialPort::~TSerialPort() {
  CloseHandle();
  delete impl_;
}

bool TSerialPort::IsOpen() const { return impl_->handle != INVALID_HANDLE_VALUE; }

bool TSerialPort::Open(const std::string& path) {
  CloseHandle();
  lastError_.clear();
  // Share mode 0: nobody else may hold the device while it is open here.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    lastError_ = path + ": " + SystemMessage(GetLastError());
    return false;
  }
  if (GetFileType(h) != FILE_TYPE_CHAR) {
    lastError_ = path + ": not a serial device";
    ::CloseHandle(h);
    return false;
  }
  impl_->found = DCB{};
  impl_->found.DCBlength = sizeof(DCB);
  impl_->foundValid = GetCommState(h, &impl_->found) != 0;
  impl_->handle = h;
  return true;
}

void TSerialPort::SetupComm(uint32_t inQueue, uint32_t outQueue) {
  if (IsOpen()) ::SetupComm(impl_->handle, inQueue, outQueue);
}

bool TSerialPort::SetCommState(uint32_t baudRate, uint8_t byteSize) {
  if (!IsOpen()) {
    lastError_ = "the port is not open";
    return false;
  }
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
    lastError_ = SystemMessage(GetLastError());
    return false;
  }
  characterBits_ = byteSize;
  return true;
}

bool TSerialPort::SetCommTimeouts(const TCommTimeouts& timeouts) {
  if (!IsOpen()) {
    lastError_ = "the port is not open";
    return false;
  }
  COMMTIMEOUTS c = ToWin32(timeouts);
  if (!::SetCommTimeouts(impl_->handle, &c)) {
    lastError_ = SystemMessage(GetLastError());
    return false;
  }
  impl_->timeouts = timeouts;
  return true;
}

bool TSerialPort::ReadFile(void* buffer, size_t n, size_t& count) {
  count = 0;
  if (!IsOpen()) {
    lastError_ = "the port is not open";
    return false;
  }
  const DWORD want = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
  const uint32_t limit = impl_->timeouts.ReadTotalTimeoutConstant;
  if (!cancelled_ || limit <= CancelSliceMs) {
    DWORD got = 0;
    const BOOL ok = ::ReadFile(impl_->handle, buffer, want, &got, nullptr);
    count = got;
    if (!ok) lastError_ = SystemMessage(GetLastError());
    return ok != 0;
  }
  // The read in slices under a limit of at most a slice each, with the cancel check
  // asked between them; the limit as it was is put back at the end.
  const ULONGLONG deadline = GetTickCount64() + limit;
  auto* p = static_cast<char*>(buffer);
  BOOL ok = TRUE;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline || count >= want) break;
    TCommTimeouts slice = impl_->timeouts;
    slice.ReadTotalTimeoutConstant =
        static_cast<uint32_t>(std::min<ULONGLONG>(CancelSliceMs, deadline - now));
    COMMTIMEOUTS c = ToWin32(slice);
    ::SetCommTimeouts(impl_->handle, &c);
    DWORD got = 0;
    ok = ::ReadFile(impl_->handle, p + count, want - static_cast<DWORD>(count), &got, nullptr);
    count += got;
    if (!ok) {
      lastError_ = SystemMessage(GetLastError());
      break;
    }
    if (count < want && cancelled_()) break;
  }
  COMMTIMEOUTS c = ToWin32(impl_->timeouts);
  ::SetCommTimeouts(impl_->handle, &c);
  return ok != 0;
}

bool TSerialPort::WriteFile(const void* buffer, size_t n, size_t& count) {
  count = 0;
  if (!IsOpen()) {
    lastError_ = "the port is not open";
    return false;
  }
  const DWORD want = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
  DWORD put = 0;
  const BOOL ok = ::WriteFile(impl_->handle, buffer, want, &put, nullptr);
  count = put;
  if (!ok) lastError_ = SystemMessage(GetLastError());
  return ok != 0;
}

void TSerialPort::CloseHandle() {
  if (impl_->handle == INVALID_HANDLE_VALUE) return;
  PurgeComm(impl_->handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  if (impl_->foundValid) ::SetCommState(impl_->handle, &impl_->found);
  ::CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
}

// Not done on Windows: a process that a signal ends there leaves the port with the
// settings of its run (CloseHandle puts them back on every other way out).
void TSerialPort::PutBackAllBeforeExit() {}

}  // namespace fenwo
