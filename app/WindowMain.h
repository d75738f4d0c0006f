#pragma once
// The window's entry, kept free of Qt so that the program's main needs no Qt headers.

#include "app/WindowOptions.h"

namespace fenwo {

// Starts the application, shows the one window with the settings of its last start and
// runs the message loop until it closes (which saves them); returns the process's exit
// status. With options.simulate (a device name such as "tiny85") a simulated device
// loader runs inside the process and the window's device path and device type point at
// it for this start; options.flashSpec is the flash field's first text. With
// options.screenshot the window is drawn once into that PNG file (at the start, or
// during or after a run it starts itself) instead of being run, and nothing is saved.
int RunWindow(int argc, char** argv, const TWindowOptions& options);

}  // namespace fenwo
