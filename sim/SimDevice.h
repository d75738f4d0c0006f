#pragma once
// A simulated device loader served on the master side of a pseudo-terminal. The host
// opens the slave side (SlavePath()) like any serial device. The device runs on a
// thread of its own, standing in for the microcontroller. Where the system has no
// pseudo-terminals (Windows), the device runs inside the process instead, behind the
// serial port's interface (StartInProcess): the host opens SlavePath() in the same way.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fenwo {

// Faults to inject, counted in loader words framed after sync (N from 1).
struct TSimFault {
  enum class Kind {
    Absent,       // plain echo, never answers
    WrongHealth,  // the health read answers a wrong signature
    HealthOnly,   // only the read at 0xFFFE answers the signature: the loader's last word
                  // reads erased at its own address, as if reads did not wrap
    FlipBit,      // one answer bit flipped in the answer to word N (bit chosen by 'bit')
    FlipRead,     // that bit flipped in every answer to a read at byte 'address': a
                  //   flash cell that reads back wrong, whenever it is read
    Stop,         // stops answering after N words (plain echo from then on)
    Unplug,       // the master side closes after N words
    Reset,        // back to waiting for sync after N words
    Busy,         // erase and write keep the device busy for 'busyUs' microseconds
  };
  Kind kind = Kind::Absent;
  uint64_t word = 0;
  int bit = 0;
  uint32_t busyUs = 0;
  uint32_t address = 0;
};

// Parses a fault specification of fenwo-sim's --fault option, for example "absent",
// "wrong-health", "health-only", "flip:120", "flip:120:3", "stop:500", "unplug:500", "reset:500",
// "busy:9000". Raises std::invalid_argument with a clear message otherwise.
TSimFault ParseSimFault(const std::string& spec);

struct TSimOptions {
  std::string device = "tiny85";  // tiny13 tiny25 tiny45 tiny85 nosafety16 nosafety32 nosafety64
  std::string flashSpec;          // initial flash contents beyond the loader (optional)
  bool pace = false;              // deliver the echo at the line's real speed
  int bits = 0;                   // character size; 0 = read it from the terminal settings
  // A USB-serial adapter's receive path: the echo, at the line's pace, is held and
  // handed on in packets of `packet` characters or when `latencyMs` have passed since
  // the last packet. 0: none.
  uint32_t latencyMs = 0;
  uint32_t packet = 62;
  std::vector<TSimFault> faults;
};

// Raises std::runtime_error with a clear message when the options ask for what no
// device can be (a character size outside 5 to 8, a fault's word 0, a bit beyond 23).
void ValidateSimOptions(const TSimOptions& options);

class TSimDevice {
 public:
  // Opens the pseudo-terminal and starts serving (on Windows: StartInProcess). Raises
  // std::runtime_error with a clear message when the device name is unknown or the
  // terminal cannot be made.
  static std::unique_ptr<TSimDevice> Start(const TSimOptions& options);

  // The same device, its behaviour and its faults, inside this process: SlavePath() is
  // a name that TSerialPort opens as the device (platform/InProcessLine.h) for as long
  // as the device lives, and every character written to that port goes through the
  // loader at once; the echo is what the port reads back. With pace, each echo comes at
  // the moment its character would end on the line.
  static std::unique_ptr<TSimDevice> StartInProcess(const TSimOptions& options);

  virtual ~TSimDevice() = default;  // stops the device and closes the terminal

  virtual const std::string& SlavePath() const = 0;
  virtual std::vector<uint8_t> Flash() const = 0;  // a copy of the whole flash
  virtual uint32_t FlashSize() const = 0;
  virtual uint32_t PageSizeWords() const = 0;
  virtual void Reset() = 0;  // back to waiting for sync, as after power-on
  virtual void Stop() = 0;
  virtual uint64_t WordsFramed() const = 0;  // loader words received since the last sync
};

}  // namespace fenwo
