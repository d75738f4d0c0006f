#pragma once
// The serial ports the window offers in its device name field: the same listing as
// `fenwo-loader ports`, as a path and a few words for each.

#include <vector>

#include "form/PortOffer.h"

namespace fenwo {

// The ports present now, in the order of their paths. Raises std::runtime_error with the
// system's reason when they cannot be listed.
std::vector<TPortOffer> PortsOffered();

}  // namespace fenwo
