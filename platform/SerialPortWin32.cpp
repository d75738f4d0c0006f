// The serial device on the Win32 communications calls (one of the port's devices,
// platform/SerialBackend.h).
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
#include <memory>

#include "platform/SerialBackend.h"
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
// found with.
using TSlots = TPutBackSlots<HANDLE, DCB>;
using TFound = TSlots::TSlot;
TSlots gFound;

std::string Win32DevicePath(const std::string& path) { return IsBareComName(path) ? "\\\\.\\" + path : path; }

// A communications device opened and checked.
class TWin32Serial final : public TSerialBackend {
 public:
  TWin32Serial(HANDLE handle, const DCB& found, TFound* slot) : handle_(handle), found_(found), slot_(slot) {}
  ~TWin32Serial() override { Close(); }

  void SetupComm(uint32_t inQueue, uint32_t outQueue) override { ::SetupComm(handle_, inQueue, outQueue); }
  bool SetCommState(uint32_t baudRate, uint8_t byteSize, uint8_t& characterBits, std::string& error) override;
  bool SetModemLine(TModemLine line, bool on, std::string& error) override;
  bool SetCommTimeouts(const TCommTimeouts& timeouts, std::string& error) override;
  bool Read(uint8_t* data, size_t n, size_t& count, uint32_t limitMs, const std::function<bool()>& cancelled,
            std::string& error) override;
  bool Write(const uint8_t* data, size_t n, size_t& count, uint32_t limitMs, const std::function<bool()>& cancelled,
             std::string& error) override;
  void Close() override;

 private:
  HANDLE handle_;
  DCB found_;  // the port's settings as found at open, put back at close
  TFound* slot_;
  TCommTimeouts timeouts_;  // the limits applied last
};

bool TWin32Serial::SetCommState(uint32_t baudRate, uint8_t byteSize, uint8_t& characterBits, std::string& error) {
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
  if (!::SetCommState(handle_, &dcb)) {
    error = WindowsErrorText(GetLastError());
    return false;
  }
  characterBits = byteSize;
  return true;
}

bool TWin32Serial::SetModemLine(TModemLine line, bool on, std::string& error) {
  const DWORD function = line == TModemLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
  if (EscapeCommFunction(handle_, function)) return true;
  error = std::string("cannot turn ") + (line == TModemLine::Dtr ? "DTR" : "RTS") + (on ? " on: " : " off: ") +
          WindowsErrorText(GetLastError());
  return false;
}

bool TWin32Serial::SetCommTimeouts(const TCommTimeouts& timeouts, std::string& error) {
  COMMTIMEOUTS c = ToWin32(timeouts);
  if (!::SetCommTimeouts(handle_, &c)) {
    error = WindowsErrorText(GetLastError());
    return false;
  }
  timeouts_ = timeouts;
  return true;
}

bool TWin32Serial::Read(uint8_t* data, size_t n, size_t& count, uint32_t limitMs,
                        const std::function<bool()>& cancelled, std::string& error) {
  const DWORD want = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
  TTransferWait wait(limitMs, cancelled);
  // While the cancel check is set, the read goes in slices with the check asked between
  // them. Otherwise one read under the line's limit; should it come back short well
  // before its limit (wine ends a wait when a signal such as Ctrl-C comes in), the rest
  // of the limit is read too, so that a stop request that is only noted cannot cut a
  // block's echo short. A return within a timer tick of the limit is the limit itself.
  // The limit as it was is put back at the end.
  constexpr uint32_t kTickMs = 16;
  bool limitChanged = false;
  BOOL ok = TRUE;
  for (uint32_t ms = wait.FirstMs(); count < want;) {
    if (ms != limitMs) {
      TCommTimeouts part = timeouts_;
      part.ReadTotalTimeoutConstant = std::max<uint32_t>(ms, 1);
      COMMTIMEOUTS c = ToWin32(part);
      ::SetCommTimeouts(handle_, &c);
      limitChanged = true;
    }
    DWORD got = 0;
    ok = ::ReadFile(handle_, data + count, want - static_cast<DWORD>(count), &got, nullptr);
    count += got;
    if (!ok) {
      error = "read failed: " + WindowsErrorText(GetLastError());
      break;
    }
    if (count >= want || wait.Next(ms) != TWaitStep::Wait) break;
    if (!wait.Sliced() && ms <= kTickMs) break;
  }
  if (limitChanged) {
    COMMTIMEOUTS c = ToWin32(timeouts_);
    ::SetCommTimeouts(handle_, &c);
  }
  return ok != 0;
}

bool TWin32Serial::Write(const uint8_t* data, size_t n, size_t& count, uint32_t /*limitMs*/,
                         const std::function<bool()>& /*cancelled*/, std::string& error) {
  // One write under the limit applied (SetCommTimeouts).
  const DWORD want = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
  DWORD put = 0;
  const BOOL ok = ::WriteFile(handle_, data, want, &put, nullptr);
  count = put;
  if (!ok) error = "write failed: " + WindowsErrorText(GetLastError());
  return ok != 0;
}

void TWin32Serial::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  if (slot_ != nullptr) {
    TSlots::Release(*slot_);
    slot_ = nullptr;
  }
  PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  ::SetCommState(handle_, &found_);
  ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace

std::unique_ptr<TSerialBackend> OpenSystemSerial(const std::string& path, std::string& error) {
  const std::string device = Win32DevicePath(path);
  const std::wstring wide = WideFromUtf8(device);
  // Share mode 0: nobody else may hold the device while it is open here.
  HANDLE h = wide.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = wide.empty() ? ERROR_INVALID_NAME : GetLastError();
    error = device + ": " + WindowsErrorText(code);
    if (code == ERROR_ACCESS_DENIED) error += " (another program may hold the port)";
    return nullptr;
  }
  // Only a communications device: a file, the console or NUL has no line settings.
  DCB found{};
  found.DCBlength = sizeof(DCB);
  if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &found)) {
    error = device +
            ": not a serial port; name the COM port the device is wired to, for "
            "example COM3 (fenwo-loader ports lists them)";
    ::CloseHandle(h);
    return nullptr;
  }
  TFound* slot = gFound.Claim();
  if (slot != nullptr) {
    slot->saved = found;
    TSlots::Publish(*slot, h);
  }
  return std::make_unique<TWin32Serial>(h, found, slot);
}

// Called on the control handler's thread while the run may be blocked in a transfer on
// the same handle: that transfer is cancelled first, so that the settings can go back.
void PutBackAllSystemSerialBeforeExit() {
  gFound.ForEachLive([](HANDLE h, DCB& dcb) {
    CancelIoEx(h, nullptr);
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    ::SetCommState(h, &dcb);
  });
}

}  // namespace fenwo
