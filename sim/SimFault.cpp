// The --fault specifications of the simulated loader, and the check of a device's
// options that every simulated device makes before it starts.

#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/SimDevice.h"

namespace fenwo {

namespace {

// Printed in the error for an unknown fault name. Every fault name that ParseSimFault accepts has
// its form here, so a new kind needs a branch there and an entry in this list.
constexpr const char* kFaultForms =
    "absent, wrong-health, health-only, flip:N[:BIT], flip-read:ADDR[:BIT], stop:N, unplug:N, reset:N, busy:US";

// The longest busy time a fault may ask for: a minute is already a dead device.
constexpr uint64_t kMaxBusyUs = 60'000'000;

[[noreturn]] void Fail(const std::string& spec, const std::string& why) {
  throw std::invalid_argument("bad fault \"" + spec + "\": " + why);
}

// Empty parts are kept: "flip:" gives "flip" and "", and an empty text gives one empty part. The
// result therefore has at least one element, which lets ParseSimFault take parts[0] unchecked.
std::vector<std::string> SplitColons(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto colon = text.find(':', start);
    // For the last part colon is npos, and the huge count that results is cut by substr to what is
    // left. start is at most the text's size, so substr does not throw even after a trailing
    // colon.
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

// Decimal digits only, no sign, no blanks, within max.
uint64_t Number(const std::string& spec, const std::string& text, const char* what, uint64_t min, uint64_t max) {
  if (text.empty()) Fail(spec, std::string(what) + " is missing");
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') Fail(spec, std::string(what) + " must be a decimal number, not \"" + text + "\"");
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because an unsigned overflow would wrap without notice. For
    // 18446744073709551616 the value is 1844674407370955161 when the last digit 6 comes; the limit
    // for that digit is 1844674407370955160, so it fails, while a last digit 5 still passes.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      Fail(spec, std::string(what) + " is too large");
    }
    value = value * 10 + digit;
  }
  if (value < min || value > max) {
    Fail(spec, std::string(what) + " must be " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

}  // namespace

// Only the fields that belong to the chosen kind are set; the others keep the defaults of
// TSimFault. All bad input ends in std::invalid_argument.
TSimFault ParseSimFault(const std::string& spec) {
  const std::vector<std::string> parts = SplitColons(spec);
  const std::string& name = parts[0];
  TSimFault fault;
  // The counts include the name itself, so flip:N:BIT has 3 parts. Each branch calls this before
  // it touches parts[1] or parts[2], which keeps those indexes in range.
  const auto expectParts = [&](size_t least, size_t most, const char* form) {
    if (parts.size() < least || parts.size() > most) Fail(spec, std::string("write it as ") + form);
  };
  const uint64_t maxWord = std::numeric_limits<uint64_t>::max();

  if (name == "absent") {
    expectParts(1, 1, "absent");
    fault.kind = TSimFault::Kind::Absent;
  } else if (name == "wrong-health") {
    expectParts(1, 1, "wrong-health");
    fault.kind = TSimFault::Kind::WrongHealth;
  } else if (name == "health-only") {
    expectParts(1, 1, "health-only");
    fault.kind = TSimFault::Kind::HealthOnly;
  } else if (name == "flip") {
    expectParts(2, 3, "flip:N or flip:N:BIT");
    fault.kind = TSimFault::Kind::FlipBit;
    fault.word = Number(spec, parts[1], "the word number N (counted from 1)", 1, maxWord);
    // Bit 8 by default: the lowest bit of the result, so that a flipped read shows in
    // the flash data and not only in the status byte.
    fault.bit = parts.size() == 3 ? static_cast<int>(Number(spec, parts[2], "BIT", 0, 23)) : 8;
  } else if (name == "flip-read") {
    expectParts(2, 3, "flip-read:ADDR or flip-read:ADDR:BIT");
    fault.kind = TSimFault::Kind::FlipRead;
    // The address as a listing gives it (0x40) or in decimal; a read word carries 16 bits.
    const std::string& text = parts[1];
    // A bare "0x" is too short to count as hexadecimal; it goes to Number, which rejects it at the
    // x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) {
      uint32_t value = 0;
      const char* last = text.data() + text.size();
      const auto [end, error] = std::from_chars(text.data() + 2, last, value, 16);
      // from_chars stops at the first character that is no hex digit, so end must be compared too:
      // "0x40g" would otherwise pass as 0x40. A value beyond 32 bits sets error.
      if (error != std::errc() || end != last || value > 0xFFFF) {
        Fail(spec, "the byte address ADDR must be 0 to 65535 (or 0x0 to 0xFFFF)");
      }
      fault.address = value;
    } else {
      fault.address = static_cast<uint32_t>(Number(spec, text, "the byte address ADDR", 0, 0xFFFF));
    }
    // BIT counts within the 24-bit answer: 0 to 7 lie in the status byte, 8 to 23 in the result.
    fault.bit = parts.size() == 3 ? static_cast<int>(Number(spec, parts[2], "BIT", 0, 23)) : 8;
  } else if (name == "stop" || name == "unplug" || name == "reset") {
    expectParts(2, 2, (name + ":N").c_str());
    fault.kind = name == "stop"     ? TSimFault::Kind::Stop
                 : name == "unplug" ? TSimFault::Kind::Unplug
                                    : TSimFault::Kind::Reset;
    fault.word = Number(spec, parts[1], "the word number N (counted from 1)", 1, maxWord);
  } else if (name == "busy") {
    expectParts(2, 2, "busy:US");
    fault.kind = TSimFault::Kind::Busy;
    // The limit of 60000000 fits into 32 bits, so the cast loses nothing.
    fault.busyUs = static_cast<uint32_t>(Number(spec, parts[1], "the busy time US (microseconds)", 0, kMaxBusyUs));
  } else {
    throw std::invalid_argument("unknown fault \"" + spec + "\" (choose one of: " + kFaultForms + ")");
  }
  return fault;
}

// Repeats the ranges of ParseSimFault because a TSimFault can also be filled in directly. Failures
// here are std::runtime_error, not std::invalid_argument.
void ValidateSimOptions(const TSimOptions& options) {
  // TEchoLatency looks at the held character with index packet - 1, which would wrap for 0.
  // Without a latency the packet size is not used, so 0 passes.
  if (options.latencyMs > 0 && options.packet == 0) {
    throw std::runtime_error("an adapter's packet holds at least 1 character");
  }
  if (options.latencyMs > 60'000) {
    throw std::runtime_error("a latency of " + std::to_string(options.latencyMs) +
                             " ms is no adapter's (at most 60000)");
  }
  // 0 means no fixed size: the in-process line then uses the size given to SetLine.
  if (options.bits != 0 && (options.bits < 5 || options.bits > 8)) {
    throw std::runtime_error("the character size must be 5 to 8 bits, not " + std::to_string(options.bits));
  }
  for (const TSimFault& fault : options.faults) {
    // FlipRead is left out because it is chosen by address, not by word number. The loader numbers
    // its first word 1, so a fault with word 0 would never fire.
    const bool counted = fault.kind == TSimFault::Kind::FlipBit || fault.kind == TSimFault::Kind::Stop ||
                         fault.kind == TSimFault::Kind::Unplug || fault.kind == TSimFault::Kind::Reset;
    if (counted && fault.word == 0) {
      throw std::runtime_error("a fault's word number counts from 1");
    }
    const bool flips = fault.kind == TSimFault::Kind::FlipBit || fault.kind == TSimFault::Kind::FlipRead;
    // The loader shifts 1u by this bit: a negative count is undefined, and one above 23 would miss
    // the 24-bit answer.
    if (flips && (fault.bit < 0 || fault.bit > 23)) {
      throw std::runtime_error("a flipped answer bit must be 0 to 23, not " + std::to_string(fault.bit));
    }
  }
}

}  // namespace fenwo
