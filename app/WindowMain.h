#pragma once
// The window's entry, kept free of Qt so that the program's main needs no Qt headers.

#include <string>

namespace fenwo {

// Starts the application, shows the one window and runs the message loop until it
// closes; returns the process's exit status. With simulateDevice (a device name such as
// "tiny85") a simulated device loader runs inside the process and the window's device
// path and device type point at it. With screenshotFile the window is drawn once into
// that PNG file instead of being run.
int RunWindow(int argc, char** argv, const std::string& simulateDevice,
              const std::string& screenshotFile = std::string());

}  // namespace fenwo
