#pragma once
// A serial port the window offers in its device name field.

#include <string>

namespace fenwo {

struct TPortOffer {
  std::string path;         // what goes into the device name field
  std::string description;  // what the port is, for the user to tell them apart; may be empty
};

}  // namespace fenwo
