#pragma once
// The command line's name for the programs' one option parser (platform/OptionParser).

#include "platform/OptionParser.h"

namespace fenwo {

using TCliOptions = TOptionParser;

}  // namespace fenwo
