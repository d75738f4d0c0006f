#include "app/PortsOffered.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fenwo {

// The USB serial adapters the system names by their identity; each link leads to the
// port's device node.
std::vector<TPortOffer> PortsOffered() {
  std::vector<TPortOffer> ports;
#ifndef _WIN32
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it("/dev/serial/by-id", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path target = fs::canonical(it->path(), ec);
    if (ec) {
      ec.clear();
      continue;
    }
    ports.push_back({target.string(), it->path().filename().string()});
  }
  std::sort(ports.begin(), ports.end(),
            [](const TPortOffer& a, const TPortOffer& b) { return a.path < b.path; });
#endif
  return ports;
}

}  // namespace fenwo
