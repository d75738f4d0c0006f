#include "app/WindowOptions.h"

#include <cstdio>

#include "app/CliOptions.h"
#include "download/DownloadRun.h"

namespace fenwo {

int ParseWindowOptions(const TArgs& args, TWindowOptions& options) {
  TCliOptions parser;
  parser.Flag({"-h", "--help"}).Option({"--simulate"}).Option({"--screenshot"});
  std::string error;
  if (!parser.Parse(args, error)) return UsageError("", error);
  if (parser.Has("-h")) {
    std::fputs(UsageText(), stdout);
    std::fputs(("\n" + FilesText()).c_str(), stdout);
    return -1;
  }
  const auto& rest = parser.Positional();
  if (rest.size() > 1) {
    return UsageError("", "the window takes one FLASHSPEC, not " + std::to_string(rest.size()) +
                              " arguments (quote a specification that holds blanks)");
  }
  if (auto v = parser.Get("--simulate")) {
    if (DeviceIndexOf(*v) < 0) {
      return UsageError("", "unknown device '" + *v + "' (devices: " + DeviceNames() + ")");
    }
    options.simulate = *v;
  }
  if (auto v = parser.Get("--screenshot")) {
    if (v->empty()) return UsageError("", "--screenshot needs a file name");
    options.screenshot = *v;
  }
  if (!rest.empty()) options.flashSpec = rest[0];
  return 0;
}

}  // namespace fenwo
