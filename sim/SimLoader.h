#pragma once
// The device loader's behaviour on the wire, one host character at a time, without any
// I/O: what TSimDevice runs behind its pseudo-terminal.
//
// The loader sees data bit 0 of every character the host sends. After reset it shifts
// these bits into a 24-bit register until the register holds the sync key; from then on
// every 24 bits are one loader word. The answer to a word (result in bits 23..8, status
// in bits 7..0) goes out during the next slot, bit 23 with the slot's first character:
// for a 1 bit the loader holds the line low while data bit 1 of that character passes,
// so the echo reads with data bit 1 clear.
//
// Choices of this loader:
// - A framed word equal to the sync key does nothing and answers result 0.
// - A framed word whose command byte is none of the five commands (and which is not the
//   sync key) drops the framing: the loader hunts for the sync key again, so a host
//   that lost the framing can sync again without a reset.
// - cmdRead with value a answers the bytes at a and a + 1 (modulo the flash size) and
//   leaves the address pointer at a + 2; the other commands answer result 0.
// - Erase and write on a page inside the loader's reserved area are refused (nothing
//   happens, and the loader stays ready), so no image can destroy the loader.
// - A page write leaves the page buffer erased, as the chip's own buffer does.
// - Page erase and write keep the device busy (the CPU halts while the chip programs
//   itself): characters that come meanwhile are echoed untouched and their bits are
//   lost to the loader, whose framing then slips.

#include <cstdint>
#include <vector>

#include "sim/SimDevice.h"
#include "sim/SimProfiles.h"

namespace fenwo {

// How long a page erase or write keeps the device busy when no Busy fault says more.
constexpr uint32_t DefaultBusyUs = 4500;

class TSimLoader {
 public:
  // The faults must be valid (as ParseSimFault makes them).
  TSimLoader(const TDeviceProfile& profile, std::vector<uint8_t> flash, std::vector<TSimFault> faults);

  // One character from the host, complete on the line at time nowNs (nanoseconds on a
  // monotonic clock). dataMask holds the data bits of the host's character size.
  // Returns the echo.
  uint8_t Character(uint8_t c, int64_t nowNs, uint8_t dataMask);

  // Back to waiting for the sync key, as after power-on; the flash stays.
  void Reset();

  // Set once the Unplug fault has fired: the character that completed its word was the
  // last one echoed; the device's side of the line must close.
  bool UnplugRequested() const { return unplugRequested_; }

  const std::vector<uint8_t>& Flash() const { return flash_; }
  const TDeviceProfile& Profile() const { return profile_; }
  uint64_t WordsFramed() const { return wordsFramed_; }

 private:
  enum class State { Hunting, Framed, Silent };

  void Word(uint32_t word, int64_t nowNs);
  uint16_t ReadFlashWord(uint32_t address) const;
  bool PageIsReserved(uint32_t pageStart) const;
  uint32_t PageOfPointer() const;

  const TDeviceProfile profile_;
  std::vector<uint8_t> flash_;
  const std::vector<TSimFault> faults_;
  bool absent_ = false;
  bool wrongHealth_ = false;
  bool healthOnly_ = false;
  int64_t busyNs_ = int64_t{DefaultBusyUs} * 1000;

  State state_ = State::Hunting;
  uint32_t shift_ = 0;    // the last 24 bits received
  int bitInSlot_ = 0;     // bits of the current word received so far
  uint32_t answer_ = 0;   // going out in the current slot
  uint16_t pointer_ = 0;  // the address pointer that read sets and fill advances
  std::vector<uint16_t> pageBuffer_;
  int64_t busyUntilNs_ = 0;
  bool busy_ = false;
  uint64_t wordsFramed_ = 0;
  bool unplugRequested_ = false;
};

}  // namespace fenwo
