// fenwo-loader ports: the serial ports present, to find the one the device is wired to.
// A path given with -P is looked at too: a pseudo-terminal (as fenwo-sim serves) is no
// port the system lists, so it is added when it is one.

#include <cstdio>
#include <string>
#include <vector>

#include "app/CliOptions.h"
#include "app/Commands.h"
#include "app/PortText.h"
#include "platform/DeviceAccess.h"
#include "platform/PortList.h"

namespace fenwo {

namespace {

// What to say of a path given with -P that the listing does not show; empty when it is
// among the ports or a pseudo-terminal, which then joins them.
std::string LookAtNamedPort(const std::string& path, std::vector<TPortInfo>& ports) {
  for (const TPortInfo& port : ports) {
    if (port.path == path || port.stableName == path || SameDevice(port.path, path)) return {};
  }
  if (auto pty = DescribePseudoTerminal(path)) {
    ports.push_back(*pty);
    return {};
  }
#ifndef _WIN32
  // A COM name is no file on Windows: the listing alone says whether it is there.
  const std::string nothing = WhyPathNamesNothing(path);
  if (!nothing.empty()) return path + ": " + nothing;
#endif
  return path + ": not among the serial ports present";
}

}  // namespace

int CmdPorts(const TArgs& args) {
  TCliOptions options;
  options.Flag({"-h", "--help"}).Option({"-P", "--port"});
  std::string error;
  if (!options.Parse(args, error)) return UsageError("ports", error);
  if (options.Has("-h")) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (!options.Positional().empty()) {
    return UsageError("ports", "takes no arguments (-P PATH looks at one path too)");
  }
  std::vector<TPortInfo> ports;
  if (!ListSerialPorts(ports, error)) {
    std::fprintf(stderr, "fenwo-loader ports: the serial ports could not be listed: %s\n", error.c_str());
    return 2;
  }
  std::string note;
  const auto named = options.Get("-P");
  if (named && *named != "?") note = LookAtNamedPort(*named, ports);
  std::fputs(PortTable(ports).c_str(), stdout);
  std::fflush(stdout);
  if (!note.empty()) std::fprintf(stderr, "fenwo-loader ports: %s\n", note.c_str());
  return 0;
}

}  // namespace fenwo
