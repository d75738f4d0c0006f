#pragma once
// The command line's texts about serial ports: the table of the ports present, the line
// that names them after a port that is not there, and what to do about a port that
// refuses the user.

#include <string>
#include <vector>

#include "platform/DeviceAccess.h"
#include "platform/PortList.h"

namespace fenwo {

inline constexpr const char* kNoPortsText = "no serial ports found";

// What the system calls the port, where that says more than its file name ("ttyS0"):
// the adapter's product name, else the system's description; empty otherwise.
std::string PortDescription(const TPortInfo& port);

// One port a line under a heading, the columns aligned; a column that no port fills is
// left out, an empty cell shows "-". kNoPortsText when there are none.
std::string PortTable(const std::vector<TPortInfo>& ports);

// The ports present, on one line: "ports present: /dev/ttyS0, /dev/ttyUSB0 (FT232R USB
// UART)", or where there are none, that and a question about the adapter.
std::string PortsPresentText(const std::vector<TPortInfo>& ports);

// Which group owns the device and how to join it, or who alone may open it.
std::string PermissionHint(const TDeviceAccess& access);

// After a port failed to open: what a look at the path tells the user to do (the ports
// present when the path names nothing or no device, the group to join when its
// permissions keep the user out). Empty when the path shows nothing to fix.
std::string PortOpenHint(const std::string& path);

}  // namespace fenwo
