// fenwo-loader: programs and reads back the flash of ATtiny13/25/45/85 through the
// device loader, over one shared serial wire.

#include <cstdio>
#include <map>
#include <string>

#include "app/Commands.h"

#ifndef FENWO_VERSION
#define FENWO_VERSION "0.0.0"
#endif


int main(int argc, char** argv) {
  using namespace fenwo;
  TArgs args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("fenwo-loader %s\n", FENWO_VERSION);
    return 0;
  }
  static const std::map<std::string, int (*)(const TArgs&)> commands = {
      {"image", &CmdImage},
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
