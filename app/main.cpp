// fenwo-loader: programs and reads back the flash of ATtiny13/25/45/85 through the
// device loader, over one shared serial wire.

// With the window (Qt) unless the build leaves it out (FENWO_WINDOW=OFF).
#ifndef FENWO_HAVE_WINDOW
#define FENWO_HAVE_WINDOW 1
#endif

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "app/Commands.h"
#include "app/WindowOptions.h"
#include "platform/Console.h"
#if FENWO_HAVE_WINDOW
#include "app/WindowMain.h"
#endif
#ifdef _WIN32
#include "platform/Win32Text.h"
#endif

#ifndef FENWO_VERSION
#define FENWO_VERSION "0.0.0"
#endif
#ifndef FENWO_GIT_DESCRIBE
#define FENWO_GIT_DESCRIBE ""
#endif

namespace fenwo {
namespace {

#ifdef _WIN32
// The arguments as typed, in UTF-8: the narrow argv holds them in the system's code
// page, which cannot spell every file name.
TArgs CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return TArgs(argv + 1, argv + argc);
  TArgs args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8FromWide(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return args;
}
#else
TArgs CommandLineArguments(int argc, char** argv) { return TArgs(argv + 1, argv + argc); }

// A standard stream that the caller closed (prog >&-) would be taken by the next file
// opened, the serial port among them, and the status texts would go out on the line.
void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}
#endif

#if !FENWO_HAVE_WINDOW
// The window's place in a build without Qt (the Windows build): the commands only.
int NoWindow(const TWindowOptions&) {
  std::fprintf(stderr,
               "fenwo-loader: this build has no window (it was built without Qt); the commands\n"
               "program, upload, image, devices and ports work: see fenwo-loader --help.\n");
  return 2;
}
#endif

}  // namespace
}  // namespace fenwo

int main(int argc, char** argv) {
  using namespace fenwo;
#ifndef _WIN32
  KeepStandardStreamsOpen();
#endif
  UseUtf8Console();
  const TArgs args = CommandLineArguments(argc, argv);
  if (!args.empty() && args[0] == "--version") {
    if (*FENWO_GIT_DESCRIBE != '\0')
      std::printf("fenwo-loader %s (git %s)\n", FENWO_VERSION, FENWO_GIT_DESCRIBE);
    else
      std::printf("fenwo-loader %s\n", FENWO_VERSION);
    return 0;
  }
  // No command, or options first: the window, optionally on a simulated device
  // (--screenshot FILE draws it once into a PNG file, for the documentation).
  const auto window = [&] {
    TWindowOptions options;
    const int parsed = ParseWindowOptions(args, options);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
#if FENWO_HAVE_WINDOW
    return RunWindow(argc, argv, options);
#else
    return NoWindow(options);
#endif
  };
  if (args.empty() || (args[0].size() > 1 && args[0][0] == '-')) return window();
  const std::string& first = args[0];
  if (first == "help") {
    std::fputs(UsageText(), stdout);
    std::fputs(("\n" + FilesText()).c_str(), stdout);
    return 0;
  }
  static const std::map<std::string, int (*)(const TArgs&)> commands = {
      {"image", &CmdImage},     {"program", &CmdProgram}, {"upload", &CmdUpload},
      {"devices", &CmdDevices}, {"ports", &CmdPorts},
  };
  const auto it = commands.find(first);
  if (it == commands.end()) {
    // Not a command but a file that is there (fenwo-loader app.hex, as a file manager
    // opens one): the window with it in the flash field.
    std::error_code error;
    if (std::filesystem::exists(first, error) && !std::filesystem::is_directory(first, error)) {
      return window();
    }
    // A word that reads as a file name is most likely one mistyped: said as such.
    if (std::filesystem::is_directory(first, error)) {
      std::fprintf(stderr, "fenwo-loader: '%s' is a folder, not a flash file or a command\n\n%s", first.c_str(),
                   UsageText());
    } else if (first.find_first_of("./\\") != std::string::npos) {
      std::fprintf(stderr, "fenwo-loader: no file '%s' (and no command of that name)\n\n%s", first.c_str(),
                   UsageText());
    } else {
      std::fprintf(stderr, "fenwo-loader: unknown command '%s'\n\n%s", first.c_str(), UsageText());
    }
    return 2;
  }
  try {
    return it->second(TArgs(args.begin() + 1, args.end()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fenwo-loader: %s\n", e.what());
    return 2;
  }
}
