#pragma once
// The command line's name for the programs' one option parser (platform/OptionParser).

#include "platform/OptionParser.h"

namespace fenwo {

using TCliOptions = TOptionParser;

// Declares the options that program, verify and upload take (avrdude's among them).
void DeclareLineOptions(TCliOptions& options);

}  // namespace fenwo
