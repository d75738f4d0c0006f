#include "app/WindowOptions.h"

#include <cstdio>

#include "app/CliOptions.h"
#include "download/DownloadRun.h"
#include "form/FormFiles.h"
#include "sim/SimDevice.h"

namespace fenwo {

namespace {

// A name as it can be printed whatever it holds: bytes beyond ASCII as \xHH.
std::string Printable(const std::string& name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    }
  }
  return text;
}

}  // namespace

int ParseWindowOptions(const TArgs& args, TWindowOptions& options) {
  TCliOptions parser;
  parser.Flag({"-h", "--help"})
      .Option({"--simulate"})
      .Option({"--fault"})
      .Option({"--screenshot"})
      .Option({"--screenshot-at"});
  std::string error;
  if (!parser.Parse(args, error)) {
    // The commands' options without a command ("fenwo-loader -p t85 -P /dev/ttyUSB0
    // app.hex", avrdude's habit without -U): said as such, or the commands' own word on
    // an option they refuse ("-c arduino").
    TCliOptions line;
    DeclareLineOptions(line);
    std::string lineError;
    if (line.Parse(args, lineError)) {
      std::string command = "fenwo-loader program";
      for (const std::string& arg : args) command += " " + arg;
      return UsageError("", error +
                                ": the window takes only --simulate and a flash file; the line options go with "
                                "a command: " +
                                command + " (or -U flash:w:FILE in place of the file)");
    }
    if (lineError.rfind("unknown option", 0) != 0) return UsageError("", lineError);
    return UsageError("", error);
  }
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
  // The window's fields hold UTF-8 text: a name that is none would reach the field
  // with its odd bytes replaced, naming another file.
  if (!rest.empty() && !IsUtf8(rest[0])) {
    return UsageError("", "the flash file name '" + Printable(rest[0]) +
                              "' is not valid UTF-8, and the window takes UTF-8 names only: rename the file, "
                              "or program it with: fenwo-loader program FILE");
  }
  if (!rest.empty()) options.flashSpec = rest[0];
  return 0;
}

}  // namespace fenwo
