#include "app/PortsOffered.h"

#include <stdexcept>

#include "app/PortText.h"
#include "platform/PortList.h"

namespace fenwo {

std::vector<TPortOffer> PortsOffered() {
  std::vector<TPortInfo> ports;
  std::string error;
  if (!ListSerialPorts(ports, error)) {
    throw std::runtime_error("The serial ports could not be listed: " + error);
  }
  std::vector<TPortOffer> offers;
  offers.reserve(ports.size());
  for (const TPortInfo& port : ports) {
    std::string description = PortDescription(port);
    if (description.empty()) description = PortKindName(port.kind);
    if (!port.refusal.empty()) description += " (not taken: " + port.refusal + ")";
    offers.push_back({port.path, description});
  }
  return offers;
}

}  // namespace fenwo
