// fenwo-loader ports (and -P ? on program and upload): the serial ports present, one a
// line, with the system's name for each; the first column is what --port takes.

#include <cstdio>
#include <string>

#include "app/Commands.h"
#include "platform/PortList.h"

namespace fenwo {

int PrintPorts() {
  const std::vector<TPortInfo> ports = ListSerialPorts();
  if (ports.empty()) {
    std::printf("no serial ports found (plug the adapter in; on Windows, Device Manager lists "
                "it under \"Ports (COM & LPT)\")\n");
    return 0;
  }
  size_t width = 4;
  for (const TPortInfo& port : ports) width = port.path.size() > width ? port.path.size() : width;
  for (const TPortInfo& port : ports) {
    std::printf("%-*s  %s\n", static_cast<int>(width), port.path.c_str(), port.description.c_str());
  }
  return 0;
}

int CmdPorts(const TArgs& args) {
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (!args.empty()) return UsageError("ports", "takes no arguments");
  return PrintPorts();
}

}  // namespace fenwo
