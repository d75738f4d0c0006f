/*
 * Turns queued characters into timed level changes on one chip pin and collects the echo sampled
 * from it. Send appends characters with fractional start times, and the target's Run calls At
 * whenever the cycle in next_ is reached. At works through the front character's steps, driving
 * edges or sampling, then sets next_ again.
 */
#include "firmware/simavr/BitLine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace fenwo {

TBitLine::TBitLine(TAvrTarget& target, int pin) : target_(target), pin_(pin) {
  if (pin < 0 || pin > 5) throw std::invalid_argument("the line's pin must be PB0 to PB5");
  target_.SetInput(pin_, true);
}

void TBitLine::SetFormat(uint32_t baud, int bits) {
  if (baud == 0) throw std::invalid_argument("the baud rate must not be 0");
  if (bits < 5 || bits > 8) throw std::invalid_argument("the character size must be 5 to 8 bits");
  baud_ = baud;
  bits_ = bits;
}

uint64_t TBitLine::End() const {
  if (queue_.empty()) return target_.Now();
  const TCharacter& last = queue_.back();
  return static_cast<uint64_t>(std::ceil(StepTime(last, 2 * last.bits + 2)));
}

void TBitLine::Send(const uint8_t* chars, size_t n, uint64_t notBefore) {
  const double bitCycles = static_cast<double>(target_.Frequency()) / baud_;
  double start = static_cast<double>(std::max(target_.Now(), notBefore));
  if (!queue_.empty()) {
    const TCharacter& last = queue_.back();
    // Compared unrounded, so back-to-back characters keep exact spacing and rounding errors do not
    // add up.
    start = std::max(start, StepTime(last, 2 * last.bits + 2));
  }
  for (size_t i = 0; i < n; ++i) {
    TCharacter c;
    c.start = start;
    c.bitCycles = bitCycles;
    c.bits = bits_;
    c.value = chars[i];
    queue_.push_back(c);
    start += (bits_ + 2) * bitCycles;
  }
  UpdateNext();
}

std::string TBitLine::TakeEchoes() {
  std::string echoes;
  echoes.swap(echoes_);
  return echoes;
}

std::string TBitLine::Exchange(const std::string& chars) {
  Send(chars);
  // Run calls the driver before it tests its limit, so the last character's end step, due at
  // End(), still stores its echo.
  target_.Run(End(), this);
  return TakeEchoes();
}

// With 5 data bits, step 3 is the edge at 2 bit times, step 4 its sample at 2.5, step 11 the stop
// edge at 6 and step 12 the end at 7.
double TBitLine::StepTime(const TCharacter& c, int step) {
  if (step == 0) return c.start;
  if (step >= 2 * c.bits + 1) {
    // The stop bit's edge, then the character's end.
    return c.start + (step == 2 * c.bits + 1 ? c.bits + 1 : c.bits + 2) * c.bitCycles;
  }
  const int bit = (step + 1) / 2;  // 1 .. bits: data bit bit - 1
  const double half = (step % 2 == 0) ? 0.5 : 0.0;
  return c.start + (bit + half) * c.bitCycles;
}

void TBitLine::UpdateNext() {
  if (queue_.empty()) {
    next_ = std::numeric_limits<uint64_t>::max();
    return;
  }
  const TCharacter& c = queue_.front();
  // Rounded up, so the step is already due when At compares it with the whole cycle.
  next_ = static_cast<uint64_t>(std::ceil(StepTime(c, c.step)));
}

void TBitLine::Drive(bool level) {
  if (level == hostLevel_) return;
  hostLevel_ = level;
  target_.SetInput(pin_, level);
}

void TBitLine::At(uint64_t now) {
  while (!queue_.empty()) {
    TCharacter& c = queue_.front();
    // Every due step is handled before leaving, so next_ ends up past now; otherwise Run would
    // call At again without advancing time.
    if (StepTime(c, c.step) > static_cast<double>(now)) break;
    const int last = 2 * c.bits + 2;
    if (c.step == 0) {
      Drive(false);  // start bit
    } else if (c.step == last - 1) {
      Drive(true);  // stop bit
    } else if (c.step == last) {
      echoes_.push_back(static_cast<char>(c.echo));
      // This destroys c, so the step increment below must be skipped.
      queue_.pop_front();
      continue;
    } else if (c.step % 2 == 1) {
      const int bit = (c.step + 1) / 2 - 1;
      Drive(((c.value >> bit) & 1) != 0);
    } else {
      // The receiver's sample: the host's level, unless the chip holds the line low.
      const int bit = c.step / 2 - 1;
      if (hostLevel_ && !target_.DrivesLow(pin_)) c.echo = static_cast<uint8_t>(c.echo | (1u << bit));
    }
    ++c.step;
  }
  UpdateNext();
}

}  // namespace fenwo
