#pragma once
// The serial device: a small layer with the semantics the line code relies on. One
// port in front of three devices (platform/SerialBackend.h): POSIX termios, Win32
// (CreateFileW, SetCommState, SetCommTimeouts, ReadFile, WriteFile) where built on
// Windows, and a device running inside this process (platform/InProcessLine.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fenwo {

class TSerialBackend;

// How long one character takes on the line at baud: its start bit, bits data bits and
// one stop bit (no parity), in nanoseconds; 0 at a rate of 0.
constexpr int64_t CharacterTimeNs(uint32_t baud, int bits) {
  return baud == 0 ? 0 : (int64_t{bits} + 2) * 1'000'000'000 / int64_t{baud};
}

// The port's modem control lines that the host drives.
enum class TModemLine { Dtr, Rts };

// Time limits of a port, in milliseconds. A read of n characters returns when n have
// come or when ReadTotalTimeoutConstant has passed since the read began, with what has
// come; a write returns when everything is written or after WriteTotalTimeoutConstant.
// The interval and multiplier fields are kept for the record and must be 0. A limit of
// 0 takes what is there at once and never waits (unlike Windows, where it waits
// without end).
struct TCommTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 6000;
};

class TSerialPort {
 public:
  TSerialPort();
  ~TSerialPort();  // closes the device if open
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // Opens the device for reading and writing, exclusively: a second open of the same
  // device fails. Only serial devices and pseudo-terminals are taken: the terminal this
  // program runs in, the system console and the virtual consoles are refused before any
  // of their settings changes. The terminal's settings are saved, to be put back at
  // close. False when it cannot be opened (absent, held by another program, refused);
  // LastError() then says why. A path that names a device running inside this process
  // (platform/InProcessLine.h) opens that device, and every call below goes to it.
  bool Open(const std::string& path);
  bool IsOpen() const;

  // Queue sizes. Only where the platform lets them be set; not consulted by callers.
  void SetupComm(uint32_t inQueue, uint32_t outQueue);

  // Binary characters of byteSize bits, no parity, one stop bit, DTR and RTS on, no
  // flow control, no translation; where the driver has it, low latency (received
  // characters handed on at once). False when the device refuses any of it; LastError()
  // then names the setting, and the port's settings are as they were before the call.
  bool SetCommState(uint32_t baudRate, uint8_t byteSize);

  // Data bits per character that the line really carries since the last SetCommState
  // that succeeded: the size asked for, or 8 on a pseudo-terminal, whose characters are
  // always bytes.
  uint8_t CharacterBits() const { return characterBits_; }

  // Turns a modem line off or on again (SetCommState turns both on). False where the
  // port has none (a pseudo-terminal) or refuses; LastError() then says so.
  bool SetModemLine(TModemLine line, bool on);

  // Applies the time limits. Not consulted by callers.
  bool SetCommTimeouts(const TCommTimeouts& timeouts);

  // Reads up to n characters under the read limit; count gets how many arrived.
  // False when the read failed (the device went away, an I/O error).
  bool ReadFile(void* buffer, size_t n, size_t& count);

  // Writes n characters under the write limit; count gets how many were written.
  // False when the write failed.
  bool WriteFile(const void* buffer, size_t n, size_t& count);

  // While set, a read or write that has to wait looks at cancelled between slices of
  // at most CancelSliceMs (and at once when a signal wakes it), and returns early, true
  // with what has come, once it answers true. The limits keep their meaning: a transfer
  // that is not cancelled waits its whole limit. Empty (the default): transfers wait
  // out their limits. A transfer that never waits never asks.
  void SetCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
  static constexpr uint32_t CancelSliceMs = 100;

  // Puts the terminal's settings back as they were found at open (what is still queued
  // either way is dropped), then closes the device.
  void CloseHandle();

  // For a signal handler that is about to end the process, where no destructor runs:
  // puts every open port's terminal back as CloseHandle would and clears its exclusive
  // flag; the ports stay open. Async-signal-safe.
  static void PutBackAllBeforeExit();

  // The system's reason for the last failure, for messages.
  const std::string& LastError() const { return lastError_; }

 private:
  // The device open now (platform/SerialBackend.h); none while closed.
  std::unique_ptr<TSerialBackend> backend_;
  std::string lastError_;
  uint8_t characterBits_ = 8;
  std::function<bool()> cancelled_;
  TCommTimeouts timeouts_;  // the limits applied last

  // True when the port is open; false, with LastError() saying so, when it is not.
  bool CheckOpen();
};

#ifndef _WIN32
// Why Open refuses the terminal path names whatever it would be used for (the terminal
// this program runs in, the system console or the port it is on, a virtual console, the
// pseudo-terminal master), by its device numbers; empty when Open may take it, also when
// the path names nothing. Looks without opening it.
std::string PortRefusal(const std::string& path);
#endif

}  // namespace fenwo
