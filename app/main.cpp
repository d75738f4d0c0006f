// fenwo-loader: programs and reads back the flash of ATtiny13/25/45/85 through the
// device loader, over one shared serial wire.

// With the window (Qt) unless the build leaves it out (FENWO_WINDOW=OFF).
#ifndef FENWO_HAVE_WINDOW
#define FENWO_HAVE_WINDOW 1
#endif

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "app/CliAvrdude.h"
#include "platform/OptionParser.h"
#include "app/Commands.h"
#include "app/WindowOptions.h"
#include "platform/Console.h"
#ifdef _WIN32
#include "app/win32/StartWindowProgram.h"
#elif FENWO_HAVE_WINDOW
#include "app/WindowMain.h"
#endif

#ifndef FENWO_VERSION
#define FENWO_VERSION "0.0.0"
#endif
#ifndef FENWO_GIT_DESCRIBE
#define FENWO_GIT_DESCRIBE ""
#endif

namespace fenwo {
namespace {

#if !FENWO_HAVE_WINDOW
// The window's place in a build without Qt (the Windows build): the commands only.
int NoWindow(const TWindowOptions&) {
  std::fprintf(stderr,
               "fenwo-loader: this build has no window (it was built without Qt); the commands\n"
               "program, verify, upload, image, devices and ports work: see fenwo-loader --help.\n");
  return 2;
}
#endif

}  // namespace
}  // namespace fenwo

int main(int argc, char** argv) {
  using namespace fenwo;
  KeepStandardStreamsOpen();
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
#ifdef _WIN32
    // The console program stays a console program; the window is a program of its own.
    return StartWindowProgram();
#elif FENWO_HAVE_WINDOW
    return RunWindow(argc, argv, options);
#else
    return NoWindow(options);
#endif
  };
  // Options first with avrdude's -U among them: the command that -U names (fenwo-loader
  // -p t85 -P /dev/ttyUSB0 -U flash:w:app.hex:i).
  const bool optionsFirst = !args.empty() && args[0].size() > 1 && args[0][0] == '-';
  if (optionsFirst && FindMemoryOperation(args)) {
    try {
      return CmdMemoryOperation(args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fenwo-loader: %s\n", e.what());
      return 2;
    }
  }
  if (args.empty() || optionsFirst) return window();
  const std::string& first = args[0];
  if (first == "help" || first == "/?") {  // /? as Windows programs take it
    std::fputs(UsageText(), stdout);
    std::fputs(("\n" + FilesText()).c_str(), stdout);
    return 0;
  }
  static const std::map<std::string, int (*)(const TArgs&)> commands = {
      {"image", &CmdImage},   {"program", &CmdProgram}, {"verify", &CmdVerify},
      {"upload", &CmdUpload}, {"devices", &CmdDevices}, {"ports", &CmdPorts},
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
      std::string near = ClosestName(first, {"image", "program", "verify", "upload", "devices", "ports", "help"});
      if (!near.empty()) near = " (did you mean " + near + "?)";
      std::fprintf(stderr, "fenwo-loader: unknown command '%s'%s\n\n%s", first.c_str(), near.c_str(), UsageText());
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
