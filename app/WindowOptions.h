#pragma once
// The window's own options (fenwo-loader with no command), parsed by the same option
// parser as the commands' options.

#include <string>

#include "app/Commands.h"

namespace fenwo {

// When --screenshot draws the window: as it opens, halfway through a run that it
// starts itself (the programming or the upload), or once that run has ended.
enum class TScreenshotAt { Start, MidRun, End };

struct TWindowOptions {
  std::string simulate;    // a simulated device's name: the window's port and type point at it
  std::string fault;       // a fault of the simulated device (fenwo-sim's --fault)
  std::string screenshot;  // draw the window once into this PNG file instead of running it
  TScreenshotAt screenshotAt = TScreenshotAt::Start;
  std::string flashSpec;  // the flash field's text to start with
};

// 0 with options filled, -1 after --help (the usage printed), or 2 for a usage error
// (its message on standard error).
int ParseWindowOptions(const TArgs& args, TWindowOptions& options);

}  // namespace fenwo
