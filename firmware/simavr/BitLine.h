#pragma once
// The shared wire between the host's serial port and one pin of the simulated chip.
//
// Every character the host sends becomes its waveform in simulated cycles at the host's
// baud rate and character size: the start bit (low), the data bits least significant
// first, the stop bit (high); the line idles high between characters that do not follow
// one another. The line is the wired AND of the host's transmitter and the chip's pin
// (low while the pin is an output driven low). The echo of a character is the line
// sampled in the middle of each data bit, as the host's receiver sees it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>

#include "firmware/simavr/AvrTarget.h"

namespace fenwo {

class TBitLine final : public TPinDriver {
 public:
  // pin: the PORTB bit wired to the line. Starts at 115200 baud, 5 data bits.
  TBitLine(TAvrTarget& target, int pin);

  // The format of the characters sent from now on (bits 5 to 8).
  void SetFormat(uint32_t baud, int bits);
  uint32_t Baud() const { return baud_; }
  int Bits() const { return bits_; }

  // Characters of one write: they follow each other without gaps, after whatever is
  // still on the line, and not before the present moment nor before cycle notBefore.
  void Send(const uint8_t* chars, size_t n, uint64_t notBefore = 0);
  void Send(const std::string& chars) { Send(reinterpret_cast<const uint8_t*>(chars.data()), chars.size()); }

  bool Busy() const { return !queue_.empty(); }
  // When the last character on the line ends (the present moment when none is).
  uint64_t End() const;

  // The echoes of the characters that have finished, in order.
  std::string TakeEchoes();

  // Runs the chip until the line is quiet again; returns the echoes of everything sent.
  std::string Exchange(const std::string& chars);

  uint64_t Next() const override { return next_; }
  void At(uint64_t now) override;

 private:
  struct TCharacter {
    double start;      // cycle of the start edge
    double bitCycles;  // cycles per bit
    int bits;          // data bits
    uint8_t value;
    uint8_t echo = 0;
    int step = 0;  // the next event: 0 start edge, 2k-1 edge of bit k, 2k its
                   // sample, 2 bits + 1 stop edge, 2 bits + 2 the end
  };
  static double StepTime(const TCharacter& c, int step);
  void Drive(bool level);
  void UpdateNext();

  TAvrTarget& target_;
  const int pin_;
  uint32_t baud_ = 115200;
  int bits_ = 5;
  std::deque<TCharacter> queue_;
  std::string echoes_;
  bool hostLevel_ = true;
  uint64_t next_ = std::numeric_limits<uint64_t>::max();  // when the front character's next event is due
};

}  // namespace fenwo
