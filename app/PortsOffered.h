#pragma once
// The serial ports the window offers in its device name field: the same listing as
// `fenwo-loader ports`, as a path and a few words for each.

#include <string>
#include <vector>

namespace fenwo {

struct TPortOffer {
  std::string path;         // what goes into the device name field
  std::string description;  // what the port is, for the user to tell them apart; may be empty
};

// The ports present now, in the order of their paths. Raises std::runtime_error with the
// system's reason when they cannot be listed.
std::vector<TPortOffer> PortsOffered();

}  // namespace fenwo
