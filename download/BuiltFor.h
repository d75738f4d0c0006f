#pragma once
// The device an avr-gcc program was built for, against the chip it is to go into. A
// program built for another chip runs there with the wrong vectors, RAM and I/O (the
// README's `make flash MCU=attiny45` does not rebuild app.elf): it is refused before
// anything is written.

#include <stdexcept>
#include <string>

#include "line/DeviceTable.h"

namespace fenwo {

// A flash file built for another chip than the run's.
class EBuiltForAnother : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A device as its maker writes it, from avr-gcc's name: "attiny85" is the ATtiny85,
// "atmega328p" the ATmega328P.
std::string McuTitle(const std::string& mcu);

// "app.elf was built for the ATtiny85" when builtFor (avr-gcc's name, from the file)
// names another device than chip's row; empty when it names that chip, when the row is
// none (a row without a safety limit is taken as it says), or when the file does not say
// (builtFor empty). The caller adds how the chip came about.
std::string BuiltForAnother(const std::string& fileName, const std::string& builtFor, const TDeviceProfile& chip);

}  // namespace fenwo
