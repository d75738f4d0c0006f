#pragma once
// What the serial port's three devices have in common: the interface each one offers the
// port (platform/SerialPort.h), the wait of a transfer cut into slices that a cancel check
// may end, and the static slots through which a handler that ends the process puts every
// open port back. The devices: termios (platform/SerialPort.cpp), the Win32 calls
// (platform/SerialPortWin32.cpp), and a device inside this process
// (platform/SerialPortInProcess.cpp).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/SerialPort.h"

namespace fenwo {

// One open device behind the port. The port checks what every device refuses alike (a
// closed port, a character size outside 5 to 8, a rate of 0) before it calls; error
// gets the reason of a false.
class TSerialBackend {
 public:
  virtual ~TSerialBackend() = default;

  virtual void SetupComm(uint32_t /*inQueue*/, uint32_t /*outQueue*/) {}

  // The line settings as TSerialPort::SetCommState describes them; characterBits gets
  // the data bits the line really carries.
  virtual bool SetCommState(uint32_t baudRate, uint8_t byteSize, uint8_t& characterBits, std::string& error) = 0;
  virtual bool SetModemLine(TModemLine line, bool on, std::string& error) = 0;

  // The limits as applied; the transfers below get them with each call.
  virtual bool SetCommTimeouts(const TCommTimeouts& /*timeouts*/, std::string& /*error*/) { return true; }

  // A transfer under limitMs, with the port's cancel check (empty: none).
  virtual bool Read(uint8_t* data, size_t n, size_t& count, uint32_t limitMs, const std::function<bool()>& cancelled,
                    std::string& error) = 0;
  virtual bool Write(const uint8_t* data, size_t n, size_t& count, uint32_t limitMs,
                     const std::function<bool()>& cancelled, std::string& error) = 0;

  // Puts the device back as it was found (what is queued either way is dropped) and
  // closes it. Runs once, from the destructor at the latest.
  virtual void Close() = 0;
};

// The device of the system that path names (termios or Win32); nullptr, with the reason
// in error, when it cannot be opened.
std::unique_ptr<TSerialBackend> OpenSystemSerial(const std::string& path, std::string& error);

// The device inside this process registered under path (platform/InProcessLine.h).
std::unique_ptr<TSerialBackend> OpenInProcessSerial(const std::string& path, std::string& error);

// Puts every open device of the system back before the process ends (see
// TSerialPort::PutBackAllBeforeExit).
void PutBackAllSystemSerialBeforeExit();

enum class TWaitStep { Wait, Deadline, Cancelled };

// The waits of one transfer, all bounded by the deadline its limit set when it began.
// With a cancel check the waits go in slices: the check is asked once a slice has passed
// since it was last asked, and at once after a signal woke a wait, so that a stop request
// ends the transfer within a slice however long its limit is. A transfer whose waits all
// end within the first slice never asks.
class TTransferWait {
 public:
  using Clock = std::chrono::steady_clock;

  TTransferWait(uint32_t limitMs, const std::function<bool()>& cancelled);

  // Whether the waits go in slices (a check is set and the limit is longer than one).
  bool Sliced() const { return sliced_; }

  // For a device whose read is the wait: how long the first one may take (a slice, or
  // the whole limit, 0 included: a limit of 0 still takes what is there).
  uint32_t FirstMs() const;

  // What comes next: Wait, with ms set to how long the next wait may take (to the next
  // check, or to the deadline); Deadline once the limit has passed; Cancelled when the
  // check asked to stop.
  TWaitStep Next(uint32_t& ms);

  // A signal woke the wait: the check is asked before the next one.
  void Interrupted() { interrupted_ = true; }

 private:
  const Clock::time_point deadline_;
  Clock::time_point nextCheck_;
  const uint32_t limitMs_;
  const std::function<bool()>& cancelled_;
  const bool sliced_;
  bool interrupted_ = false;
};

// What a handler that ends the process needs to put one port back: the handle and the
// settings it was found with, in static slots that it can walk (no destructor runs
// then, nothing may be allocated). A port that finds every slot taken is put back by its
// own close only.
template <typename THandle, typename TSaved, size_t kSlots = 8>
class TPutBackSlots {
 public:
  struct TSlot {
    std::atomic<bool> taken{false};
    std::atomic<bool> live{false};  // handle and saved hold an open port's
    THandle handle{};
    TSaved saved{};
  };

  // A free slot for a port being opened; nullptr when every one is taken.
  TSlot* Claim() {
    for (TSlot& slot : slots_)
      if (!slot.taken.exchange(true)) return &slot;
    return nullptr;
  }

  // From here on the handler puts the port back (saved must hold what to put back).
  static void Publish(TSlot& slot, THandle handle) {
    slot.handle = handle;
    slot.live.store(true, std::memory_order_release);
  }

  // At close: the slot is free again.
  static void Release(TSlot& slot) {
    slot.live.store(false, std::memory_order_release);
    slot.taken.store(false, std::memory_order_release);
  }

  // Calls putBack(handle, saved) for every port published. Async-signal-safe as far as
  // putBack is.
  template <typename TPutBack>
  void ForEachLive(TPutBack putBack) {
    for (TSlot& slot : slots_) {
      if (slot.live.load(std::memory_order_acquire)) putBack(slot.handle, slot.saved);
    }
  }

 private:
  TSlot slots_[kSlots];
};

}  // namespace fenwo
