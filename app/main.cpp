// fenwo-loader: programs and reads back the flash of ATtiny13/25/45/85 through the
// device loader, over one shared serial wire.

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "app/Commands.h"
#include "app/WindowMain.h"
#include "app/WindowOptions.h"

#ifndef FENWO_VERSION
#define FENWO_VERSION "0.0.0"
#endif
#ifndef FENWO_GIT_DESCRIBE
#define FENWO_GIT_DESCRIBE ""
#endif


#ifndef _WIN32
namespace fenwo {
namespace {
// A standard stream that the caller closed (prog >&-) would be taken by the next file
// opened, the serial port among them, and the status texts would go out on the line.
void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}
}  // namespace
}  // namespace fenwo
#endif

int main(int argc, char** argv) {
  using namespace fenwo;
#ifndef _WIN32
  KeepStandardStreamsOpen();
#endif
  TArgs args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--version") {
    if (*FENWO_GIT_DESCRIBE != '\0')
      std::printf("fenwo-loader %s (git %s)\n", FENWO_VERSION, FENWO_GIT_DESCRIBE);
    else
      std::printf("fenwo-loader %s\n", FENWO_VERSION);
    return 0;
  }
  // No command, or options first: the window, optionally on a simulated device
  // (--screenshot FILE draws it once into a PNG file, for the documentation).
  if (args.empty() || (args[0].size() > 1 && args[0][0] == '-')) {
    TWindowOptions options;
    const int parsed = ParseWindowOptions(args, options);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    return RunWindow(argc, argv, options);
  }
  const std::string& first = args[0];
  if (first == "help") {
    std::fputs(UsageText(), stdout);
    std::fputs(("\n" + FilesText()).c_str(), stdout);
    return 0;
  }
  static const std::map<std::string, int (*)(const TArgs&)> commands = {
      {"image", &CmdImage},
      {"program", &CmdProgram},
      {"upload", &CmdUpload},
      {"devices", &CmdDevices},
      {"ports", &CmdPorts},
  };
  const auto it = commands.find(first);
  if (it == commands.end()) {
    std::fprintf(stderr, "fenwo-loader: unknown command '%s'\n\n%s", first.c_str(), UsageText());
    return 2;
  }
  try {
    return it->second(TArgs(args.begin() + 1, args.end()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fenwo-loader: %s\n", e.what());
    return 2;
  }
}
