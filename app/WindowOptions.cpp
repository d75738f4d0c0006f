#include "app/WindowOptions.h"

#include <cstdio>

#include "app/CliOptions.h"
#include "download/DownloadRun.h"
#include "sim/SimDevice.h"

namespace fenwo {

int ParseWindowOptions(const TArgs& args, TWindowOptions& options) {
  TCliOptions parser;
  parser.Flag({"-h", "--help"})
      .Option({"--simulate"})
      .Option({"--fault"})
      .Option({"--screenshot"})
      .Option({"--screenshot-at"});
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
      return UsageError("", UnknownDeviceText(*v));
    }
    options.simulate = *v;
  }
  if (auto v = parser.Get("--fault")) {
    if (options.simulate.empty()) {
      return UsageError("", "--fault is a fault of the device that --simulate starts");
    }
    try {
      (void)ParseSimFault(*v);
    } catch (const std::exception& error) {
      return UsageError("", error.what());
    }
    options.fault = *v;
  }
  if (auto v = parser.Get("--screenshot")) {
    if (v->empty()) return UsageError("", "--screenshot needs a file name");
    options.screenshot = *v;
  }
  if (auto v = parser.Get("--screenshot-at")) {
    if (options.screenshot.empty()) {
      return UsageError("", "--screenshot-at goes with --screenshot FILE");
    }
    if (*v == "start") {
      options.screenshotAt = TScreenshotAt::Start;
    } else if (*v == "mid-run") {
      options.screenshotAt = TScreenshotAt::MidRun;
    } else if (*v == "end") {
      options.screenshotAt = TScreenshotAt::End;
    } else {
      return UsageError("", "--screenshot-at takes start, mid-run or end, not '" + *v + "'");
    }
  }
  if (!rest.empty()) options.flashSpec = rest[0];
  return 0;
}

}  // namespace fenwo
