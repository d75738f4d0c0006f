#pragma once
// One simulated ATtiny on simavr, run instruction by instruction so that the line's
// waveform can be applied and sampled between instructions.
//
// What the harness adds to simavr's ATtiny cores:
// - self-programming (simavr 1.6 does not wire it for these cores): fill, page erase,
//   page write and clearing the page buffer through SPMCSR, as the chip does;
// - the CPU halts while a page is erased or written (kProgrammingUs), as on the chip;
// - flash addresses wrap at the flash size, for lpm and the store instruction as for
//   the program counter (the loader's health read at 0xFFFE reads its last word).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line/DeviceTable.h"

struct avr_t;

namespace fenwo {

// The clock in Hz the build made the chip's loader for (a cache entry may change the
// chip facts' one). The chip must be one of kChips.
uint32_t BuiltClock(const TDeviceProfile& chip);

// How long a page erase or write halts the CPU (the chip's longest programming time).
constexpr uint32_t kProgrammingUs = 4500;

// Something that acts on the chip's pins at given moments (the line). Before each
// instruction the target calls At(now) when now has reached Next().
class TPinDriver {
 public:
  virtual ~TPinDriver() = default;
  virtual uint64_t Next() const = 0;
  virtual void At(uint64_t now) = 0;
};

// A change of a watched pin: its level when driven, or -1 when it became an input.
struct TPinEvent {
  uint64_t cycle;
  int pin;
  int level;
};

class TAvrTarget {
 public:
  // chip is a chip's row (IsChip()). Raises std::runtime_error when simavr has no such core.
  TAvrTarget(const TDeviceProfile& chip, uint32_t frequency);
  ~TAvrTarget();
  TAvrTarget(const TAvrTarget&) = delete;
  TAvrTarget& operator=(const TAvrTarget&) = delete;

  const TDeviceProfile& Model() const { return model_; }
  uint32_t Frequency() const { return frequency_; }

  // Writes bytes into the flash from byte address at (no wrap: must fit).
  void WriteFlash(uint32_t at, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Flash() const;  // the whole flash

  // Back to the reset vector, as after power-on: registers keep what they held (as
  // they do on the chip), I/O registers and the program counter start afresh.
  void Reset();

  // Cycles since the target was made; keeps counting across resets.
  uint64_t Now() const;
  uint64_t CyclesOfUs(uint64_t us) const { return us * frequency_ / 1000000; }

  // Runs until Now() >= until, calling the driver between instructions.
  void Run(uint64_t until, TPinDriver* driver);

  // The chip's side of a PORTB pin.
  bool DrivesLow(int pin) const;       // output and driven low
  void SetInput(int pin, bool level);  // what the outside world puts on the pin

  // Pins whose changes Run records (TakePinEvents).
  void Watch(int pin);
  std::vector<TPinEvent> TakePinEvents();

  // Counts, for the report and the tests.
  uint64_t PagesErased() const { return pagesErased_; }
  uint64_t PagesWritten() const { return pagesWritten_; }
  bool Crashed() const;

  // Called from the store-program-memory hook; not for other use.
  int StoreProgramMemory(uint32_t ctl, void* param);

 private:
  void Mirror();
  void CheckPins();
  void KeepInputs();

  const TDeviceProfile& model_;
  const uint32_t frequency_;
  avr_t* avr_ = nullptr;
  struct TSelfProgramming;
  std::unique_ptr<TSelfProgramming> selfProgramming_;
  uint64_t cycleBase_ = 0;                   // cycles before the latest reset
  uint64_t haltedUntil_ = 0;                 // the CPU waits for a page erase or write
  uint8_t inputMask_ = 0, inputLevels_ = 0;  // pins the outside world drives
  uint8_t watchMask_ = 0;
  uint8_t lastDdr_ = 0, lastPort_ = 0;
  std::vector<TPinEvent> pinEvents_;
  uint64_t pagesErased_ = 0, pagesWritten_ = 0;
};

}  // namespace fenwo
