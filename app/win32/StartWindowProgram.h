#pragma once
// fenwo-loader.exe is the console program; with no command it starts the window program
// beside it (fenwo-loader-window.exe) with the same arguments and returns. Windows only.

#ifdef _WIN32

namespace fenwo {

// The window program's file name beside this program's.
inline constexpr const wchar_t* kWindowProgramName = L"fenwo-loader-window.exe";

// Starts the window program with this program's arguments as they were typed; 0 once it
// runs, 2 with the reason on standard error when it cannot be started.
int StartWindowProgram();

}  // namespace fenwo

#endif
