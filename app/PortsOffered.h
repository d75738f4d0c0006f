#pragma once
// The serial ports the window offers in its device name field: the same listing as
// `fenwo-loader ports`.

#include <string>
#include <vector>

namespace fenwo {

struct TPortOffer {
  std::string path;         // what goes into the device name field
  std::string description;  // what the port is, for the user to tell them apart; may be empty
};

// The ports present now, in the order the listing gives them.
std::vector<TPortOffer> PortsOffered();

}  // namespace fenwo
