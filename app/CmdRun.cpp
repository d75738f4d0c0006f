// fenwo-loader program / upload / devices: the download run driven from a terminal or a
// Makefile. The options become the settings of the command line's front (app/CliFront),
// the files are looked at before the run (app/PreRunChecks), and the run goes on under
// the signal guards (platform/SignalGuard).

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/CliFront.h"
#include "app/CliOptions.h"
#include "app/Commands.h"
#include "app/FlashFileNotes.h"
#include "app/LineSettingChecks.h"
#include "app/PreRunChecks.h"
#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "line/DeviceTable.h"
#include "platform/SignalGuard.h"
#include "sim/SimDevice.h"

namespace fenwo {
namespace {

constexpr const char* kListPortsRequest = "?";

// -p auto, the default: the device is detected from the loader's answers.
bool IsAuto(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "auto";
}

// The options every line command takes. Returns 0 and fills settings and the one
// positional argument, or the exit status of a usage error (or -1 after --help).
int ParseLineOptions(const std::string& command, const TArgs& args, TLineSettings& settings, std::string& positional) {
  UsageErrorsAsJson(AsksForJsonProgress(args));
  TCliOptions options;
  options.Flag({"-h", "--help"})
      .Flag({"-q", "--quiet"})
      .Flag({"-v", "--verbose"})
      .Option({"--progress"})
      .Flag({"--ignore-checksum"})
      .Flag({"--single-read"})
      .Flag({"--as-is"})
      .Flag({"--raw"})
      .Option({"--sim-latency"})
      .Option({"-P", "--port"})
      .Option({"--simulate"})
      .Option({"-p", "--device"})
      .Option({"-b", "--baud"})
      .Option({"--bits"})
      .Option({"--drive0"})
      .Option({"--drive1"})
      .Option({"--receive-mask"})
      .Option({"--timeout"})
      .Option({"--sync-key"})
      .Option({"--wait"})
      .Option({"--link-test"})
      .Option({"--reset"});
  std::string error;
  if (!options.Parse(args, error)) return UsageError(command, error);
  if (options.Has("-h")) {
    std::fputs(UsageText(), stdout);
    return -1;
  }
  // "-P ?" asks which ports there are, whatever else the command line holds.
  if (options.Get("-P") == kListPortsRequest) {
    settings.port = kListPortsRequest;
    return 0;
  }
  const auto& rest = options.Positional();
  const char* what = command == "upload" ? "OUT.hex" : "FLASHSPEC";
  if (rest.size() != 1) {
    return UsageError(command, rest.empty()
                                   ? std::string("needs ") + what
                                   : std::string("takes one ") + what + ", not " + std::to_string(rest.size()) +
                                         " arguments (quote a specification that holds blanks)");
  }
  positional = rest[0];

  settings.quiet = options.Has("-q");
  settings.verbose = options.Has("-v");
  if (auto v = options.Get("--progress")) {
    if (*v != "json") return UsageError(command, "--progress takes json, not '" + *v + "'");
    settings.jsonProgress = true;
  }
  if (options.Has("--single-read") && command != "upload") return UsageError(command, "--single-read is for upload");
  settings.singleRead = options.Has("--single-read");
  if (auto v = options.Get("--sim-latency")) {
    if (!options.Has("--simulate")) return UsageError(command, "--sim-latency needs --simulate");
    char* end = nullptr;
    errno = 0;
    const unsigned long ms = std::strtoul(v->c_str(), &end, 10);
    if (v->empty() || (*v)[0] < '0' || (*v)[0] > '9' || *end != '\0' || errno != 0 || ms > 60000) {
      return UsageError(command, "--sim-latency takes milliseconds, 0 to 60000, not '" + *v + "'");
    }
    settings.simLatencyMs = static_cast<uint32_t>(ms);
  }
  settings.ignoreChecksum = options.Has("--ignore-checksum");
  if (command == "program") {
    settings.asIs = options.Has("--as-is");
    settings.raw = options.Has("--raw");
  } else if (options.Has("--as-is") || options.Has("--raw")) {
    return UsageError(command,
                      std::string(options.Has("--as-is") ? "--as-is" : "--raw") + " is an option of program only");
  }
  if (auto v = options.Get("-P")) settings.port = *v;
  if (auto v = options.Get("--simulate")) {
    if (options.Has("-P")) return UsageError(command, "--simulate and --port exclude each other");
    const int row = DeviceIndexOf(*v);
    if (row < 0) {
      return UsageError(command, UnknownDeviceText(*v));
    }
    settings.simulate = DeviceTable[static_cast<size_t>(row)].name;
    // A chip is detected like any other; a device without a safety limit answers as none
    // of them, so its own row is the default.
    const bool chip = DeviceTable[static_cast<size_t>(row)].IsChip();
    if (!chip) settings.deviceIndex = row;
    settings.deviceSource = chip ? "detected from the loader's answers" : "the simulated device's type";
  }
  if (auto v = options.Get("-p")) {
    settings.deviceIndex = IsAuto(*v) ? -1 : DeviceIndexOf(*v);
    if (settings.deviceIndex < 0 && !IsAuto(*v)) {
      return UsageError(command, UnknownDeviceText(*v));
    }
    settings.deviceSource = settings.deviceIndex < 0 ? "-p auto: detected from the loader's answers" : "-p";
  }
  // The numbers go to the run as text, as the window's fields do; they are checked
  // below, before anything is opened, so that the run never meets one it cannot take.
  if (auto v = options.Get("-b")) settings.baud = *v;
  if (auto v = options.Get("--bits")) settings.bits = *v;
  if (auto v = options.Get("--drive0")) settings.drive0 = *v;
  if (auto v = options.Get("--drive1")) settings.drive1 = *v;
  if (auto v = options.Get("--receive-mask")) settings.receiveMask = *v;
  if (auto v = options.Get("--timeout")) settings.timeout = *v;
  if (auto v = options.Get("--sync-key")) settings.syncKey = *v;
  if (auto v = options.Get("--wait")) {
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(v->c_str(), &end);
    if (v->empty() || end == nullptr || *end != '\0' || errno != 0 || !(seconds >= 0)) {
      return UsageError(command, "--wait takes a number of seconds, not '" + *v + "'");
    }
    settings.waitSeconds = seconds;
  }
  if (auto v = options.Get("--link-test")) {
    char* end = nullptr;
    errno = 0;
    const unsigned long ms = std::strtoul(v->c_str(), &end, 10);
    if (v->empty() || (*v)[0] < '0' || (*v)[0] > '9' || *end != '\0' || errno != 0 || ms > kMaxLinkTestMs) {
      return UsageError(
          command, "--link-test takes milliseconds, 0 to " + std::to_string(kMaxLinkTestMs) + ", not '" + *v + "'");
    }
    settings.linkTestMs = static_cast<int32_t>(ms);
  }
  if (auto v = options.Get("--reset")) {
    if (!ParseResetLine(*v, settings.reset)) {
      return UsageError(command, "--reset takes dtr, rts or none, not '" + *v + "'");
    }
  }
  const std::string bad = CheckLineSettings(settings);
  if (!bad.empty()) return UsageError(command, bad);
  return 0;
}

// What -v shows before the run: the settings in effect.
void ShowSettings(TCliFront& front, const TLineSettings& settings, const std::string& port,
                  const std::string& flashSpec, const std::optional<TCheckedImage>& checked,
                  const std::string& saveName) {
  const auto info = [&front](const std::string& text) { front.Message(TMessageKind::Info, text); };
  info("port:   " + port + (settings.simulate.empty() ? "" : " (a simulated " + settings.simulate + ")"));
  info("line:   " + settings.baud + " baud, " + settings.bits + "-bit characters, no parity, one stop bit; drive " +
       settings.drive0 + " and " + settings.drive1 + ", receive mask " + settings.receiveMask + ", read limit " +
       settings.timeout + " ms, sync key " + settings.syncKey + "; link test " + std::to_string(settings.linkTestMs) +
       " ms" +
       (settings.reset == TResetLine::None ? std::string()
                                           : std::string("; reset by pulsing ") + ResetLineName(settings.reset)));
  if (settings.deviceIndex < 0) {
    info("device: the chip the loader answers as (" + settings.deviceSource + ")");
  } else {
    const TDeviceProfile& device = DeviceTable[static_cast<size_t>(settings.deviceIndex)];
    info("device: " + std::string(device.name) + ", byte limit " + std::to_string(device.byteLimit) + ", " +
         std::to_string(device.pageSize) + "-word pages (" + settings.deviceSource + ")");
  }
  if (!saveName.empty()) {
    info("file:   " + saveName + " (Intel HEX, written after the upload)");
    return;
  }
  const size_t bytes = checked ? checked->image.size() : 0;
  info("file:   " + flashSpec + ": " +
       (checked ? checked->format : FlashFileFormat(flashSpec, settings.ignoreChecksum)) + ", " +
       std::to_string(bytes) + " bytes");
}

// The run itself, on the port or on a simulated device started for it.
int RunLine(TCliFront& front, const TLineSettings& settings, const std::string& flashSpec,
            const std::optional<TCheckedImage>& checked, const std::string& saveName) {
  TBrokenPipeGuard brokenPipe;
  std::unique_ptr<TSimDevice> sim;
  std::string port = settings.port;
  if (!settings.simulate.empty()) {
    TSimOptions options;
    options.device = settings.simulate;
    options.latencyMs = settings.simLatencyMs;
    try {
      sim = TSimDevice::Start(options);
    } catch (const std::exception& error) {
      front.Error(std::string("cannot start the simulated device: ") + error.what());
      front.Finish(TRunEnd::SetupError, 2, TRunReport{});
      return 2;
    }
    port = sim->SlavePath();
  }
  front.SetPort(port);
  if (checked) front.SetCheckedImage(*checked);
  if (settings.verbose) ShowSettings(front, settings, port, flashSpec, checked, saveName);

  TDownloadRun run(front);
  front.Attach(run.FCancel);
  {
    TInterruptGuard guard(run.FCancel);
    run.Button1Click();
  }
  const TRunEnd end = run.LastEnd();
  const int status = ExitStatus(end);
  if (end == TRunEnd::Saved) front.Output("saved " + saveName);
  front.Finish(end, status, run.Report());
  return status;
}

}  // namespace

int ParseRunOptions(const std::string& command, const TArgs& args) {
  TLineSettings settings;
  std::string positional;
  return ParseLineOptions(command, args, settings, positional);
}

int CmdProgram(const TArgs& args) {
  TLineSettings settings;
  std::string spec;
  const int parsed = ParseLineOptions("program", args, settings, spec);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  if (settings.port == kListPortsRequest) return CmdPorts({});
  TCliFront front(settings, settings.port, spec, std::string());
  const TMessageSink report = [&front](TMessageKind kind, const std::string& text) { front.Message(kind, text); };
  // The file is read here, once, before the wait; the run programs these bytes.
  TCheckedImage checked;
  if (const int status = CheckFlashSpec(spec, settings.ignoreChecksum, settings.raw, checked, report); status != 0) {
    front.Finish(TRunEnd::SetupError, status, TRunReport{});
    return status;
  }
  // With -p given, whether the image suits the device shows before the wait; detected,
  // the run finds out before the link test.
  if (settings.deviceIndex >= 0) {
    if (const int status = CheckBuiltFor(checked, spec, settings.deviceIndex, report); status != 0) {
      front.Finish(TRunEnd::SetupError, status, TRunReport{});
      return status;
    }
    if (const int status = CheckImageForDevice(checked.image, settings.deviceIndex, settings.asIs, report);
        status != 0) {
      front.Finish(TRunEnd::SetupError, status, TRunReport{});
      return status;
    }
  }
  return RunLine(front, settings, spec, checked, std::string());
}

int CmdUpload(const TArgs& args) {
  TLineSettings settings;
  std::string saveName;
  const int parsed = ParseLineOptions("upload", args, settings, saveName);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  if (settings.port == kListPortsRequest) return CmdPorts({});
  TCliFront front(settings, settings.port, std::string(), saveName);
  const TMessageSink report = [&front](TMessageKind kind, const std::string& text) { front.Message(kind, text); };
  if (const int checked = CheckSaveName(saveName, report); checked != 0) {
    front.Finish(TRunEnd::SetupError, checked, TRunReport{});
    return checked;
  }
  return RunLine(front, settings, std::string(), std::nullopt, saveName);
}

int CmdDevices(const TArgs& args) {
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (!args.empty()) return UsageError("devices", "takes no arguments");
  std::printf("%-11s %10s %11s  %s\n", "name", "byte limit", "page words", "window item");
  for (const TDeviceProfile& p : DeviceTable) {
    std::printf("%-11s %10u %11u  %s\n", p.name, p.byteLimit, p.pageSize, p.itemText);
  }
  return 0;
}

}  // namespace fenwo
