#pragma once
// A device that runs inside this process behind a serial port's interface: where the
// system has no pseudo-terminal to put a simulated device on (Windows), the port opens
// it by name instead of a device of the system, and every transfer goes to it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SerialPort.h"

namespace fenwo {

class TInProcessLine {
 public:
  virtual ~TInProcessLine() = default;

  // The line settings as the port's SetCommState takes them; false with the reason when
  // the device refuses them (the settings are then as they were).
  virtual bool SetLine(uint32_t baudRate, uint8_t byteSize, std::string& error) = 0;

  // The port's transfers, with its semantics: a write returns when all n characters are
  // taken or after limitMs, a read when n characters have come or after limitMs, with
  // what has come. False with the reason when the device has gone (count then says how
  // far the transfer came).
  virtual bool Write(const uint8_t* data, size_t n, size_t& count, uint32_t limitMs, std::string& error) = 0;
  virtual bool Read(uint8_t* data, size_t n, size_t& count, uint32_t limitMs, std::string& error) = 0;

  // A modem line turned off or on by the host. False with the reason where the device
  // has no such line; the default takes and forgets it.
  virtual bool SetModemLine(TModemLine /*line*/, bool /*on*/, std::string& /*error*/) { return true; }

  // At close: what is still queued either way is dropped.
  virtual void Purge() = 0;
};

// Makes the line openable under name while the device lives; the name must not be taken
// yet (false otherwise). A port that holds the line open keeps it alive.
bool RegisterInProcessLine(const std::string& name, std::shared_ptr<TInProcessLine> line);
void UnregisterInProcessLine(const std::string& name);

// Whether name is one of the lines registered now.
bool IsInProcessLine(const std::string& name);

// Takes the line for a port that opens it: nullptr with the reason when no line has the
// name or another port holds it (a line is open on one port at a time, as a serial
// device is). ReleaseInProcessLine gives it back at close.
std::shared_ptr<TInProcessLine> TakeInProcessLine(const std::string& name, std::string& error);
void ReleaseInProcessLine(const std::string& name);

}  // namespace fenwo
