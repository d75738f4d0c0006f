#pragma once
// The command line's lines that stand in place on a terminal's standard error: the
// progress bar that the repeating status texts become, and the waiting line that counts
// the seconds. Whatever else reaches the terminal clears them first (Clear).

#include <cstdint>
#include <string>

#include "line/Front.h"

namespace fenwo {

class TTerminalBar {
 public:
  // "Waiting for loader .. power on or reset device  12 s".
  void Waiting(uint32_t seconds);
  // The link test: elapsed of its length, in milliseconds.
  void LinkTest(double elapsedMs, double lengthMs);
  // Programming, verify or upload: bytes done of total at a rate in bytes per second.
  void Transfer(TPhase phase, uint32_t done, uint32_t total, double rate);
  // Takes the line off the terminal, if one stands there.
  void Clear();
  bool Shown() const { return shown_; }

 private:
  void Bar(const char* label, double fraction, const std::string& detail);
  void Draw(const std::string& text);
  bool shown_ = false;
};

}  // namespace fenwo
