#pragma once
// The serial ports present on this machine, for `fenwo-loader ports` and `-P ?`.

#include <string>
#include <vector>

namespace fenwo {

struct TPortInfo {
  std::string path;         // what --port takes: "COM3" on Windows
  std::string description;  // the system's name for it ("USB Serial Port (COM3)"); may be ""
};

// The ports present, in the order of their names (COM2 before COM10). Empty when there
// are none, or when the system does not say.
std::vector<TPortInfo> ListSerialPorts();

}  // namespace fenwo
