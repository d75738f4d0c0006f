// fenwo-loader program / verify / upload / devices, and avrdude's -U form of the first
// three: the download run driven from a terminal, a Makefile or an IDE. The options become the settings of the command
// line's front (app/CliFront), the files are looked at before the run (app/PreRunChecks), and the run goes on under the
// signal guards (platform/SignalGuard).

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/CliAvrdude.h"
#include "app/CliFront.h"
#include "app/CliJson.h"
#include "app/CliOptions.h"
#include "app/Commands.h"
#include "app/FlashFileNotes.h"
#include "app/LineSettingChecks.h"
#include "app/PreRunChecks.h"
#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "line/DeviceTable.h"
#include "platform/PathParts.h"
#include "platform/SignalGuard.h"
#include "sim/SimDevice.h"

namespace fenwo {
namespace {

// ParseLineOptions leaves this value in settings.port, and CmdProgram and CmdUpload compare
// against it to hand over to CmdPorts before they build a front or look at a file.
constexpr const char* kListPortsRequest = "?";

// -p auto, the default: the device is detected from the loader's answers.
bool IsAuto(std::string name) {
  // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be.
  // "AUTO" and "Auto" both match.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "auto";
}

// What a line command takes beside the window's settings.
struct TRunRequest {
  std::string file;        // the flash file specification, or the upload's file
  char format = 0;         // the format letter of -U flash:w:FILE:FMT (0: none given)
  bool saveRaw = false;    // the upload is saved as raw bytes
  std::string formatNote;  // why the upload's file is Intel HEX although its name says no format
};

// What a -U does, as a usage error names it.
const char* Doing(const TMemoryOperation& operation) {
  switch (operation.op) {
    case 'r': return "an upload";
    case 'v': return "a verify";
    default: return "programming";
  }
}

// The upload's format: --format, or -U's letter, or else the file's name (.bin raw
// bytes; .hex, .ihex, .ihx, .eep or no suffix Intel HEX; any other Intel HEX with a
// note). Empty, or the usage error.
std::string UploadFormat(const std::optional<std::string>& formatOption, char letter, TRunRequest& request) {
  if (formatOption && letter != 0 && (*formatOption == "raw") != (letter == 'r')) {
    return "--format " + *formatOption + " and -U ...:" + std::string(1, letter) + " ask for two formats";
  }
  if (formatOption) {
    request.saveRaw = *formatOption == "raw";
    return {};
  }
  if (letter != 0) {
    request.saveRaw = letter == 'r';
    return {};
  }
  const std::string base = BaseName(ResolveFileName(request.file));
  const size_t dot = base.rfind('.');
  std::string suffix = dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot + 1);
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  request.saveRaw = suffix == "bin";
  if (!request.saveRaw && !suffix.empty() && suffix != "hex" && suffix != "ihex" && suffix != "ihx" &&
      suffix != "eep") {
    request.formatNote = "\"" + request.file + "\" is written as Intel HEX (." + suffix +
                         " names no format; a .bin file, or --format raw, gets the raw bytes)";
  }
  return {};
}

}  // namespace

void DeclareLineOptions(TCliOptions& options) {
  options.Flag({"-h", "--help"})
      .Flag({"-q", "--quiet"})
      .Flag({"-v", "--verbose"})
      .Option({"--progress"})
      .Flag({"--ignore-checksum"})
      .Flag({"--single-read"})
      .Option({"--format"})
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
  DeclareAvrdudeOptions(options);
}

namespace {

// The options every line command takes. Returns 0 and fills settings and the request,
// or the exit status of a usage error (or -1 after --help).
int ParseLineOptions(const std::string& command, const TArgs& args, TLineSettings& settings, TRunRequest& request) {
  UsageErrorsAsJson(AsksForJsonProgress(args));
  TCliOptions options;
  DeclareLineOptions(options);
  std::string error;
  if (!options.Parse(args, error)) {
    // "-P $(PORT) --wait 30" with PORT empty.
    if (options.MissingValue() == "-P") return UsageError(command, "no port was given: " + error);
    return UsageError(command, error);
  }
  if (options.Has("-h")) {
    std::fputs(UsageText(), stdout);
    return -1;
  }
  // "-P ?" asks which ports there are, whatever else the command line holds.
  if (options.Get("-P") == kListPortsRequest) {
    settings.port = kListPortsRequest;
    return 0;
  }
  if (options.Get("-P") == std::string()) {
    return UsageError(command, "no port was given (-P is empty): name the serial port, e.g. -P " +
                                   std::string(kDefaultPort) + " (fenwo-loader ports lists them)");
  }
  std::vector<std::string> rest = options.Positional();
  if (auto v = options.Get("-U")) {
    TMemoryOperation operation;
    if (!ParseMemoryOperation(*v, operation, error)) return UsageError(command, error);
    if (command != operation.Command()) {
      return UsageError(command, "-U " + *v + " is " + Doing(operation) + ", not " + command + " (fenwo-loader " +
                                     operation.Command() + " -U ..., or no command at all)");
    }
    if (!rest.empty()) {
      return UsageError(command, "-U " + *v + " names the file already, and '" + rest[0] + "' is one more");
    }
    rest.push_back(operation.file);
    request.format = operation.format;
  }
  const char* what = command == "upload" ? "OUT.hex" : "FLASHSPEC";
  if (rest.size() != 1) {
    // "-P $(PORT) app.hex" with PORT empty: -P took the file.
    std::error_code fileError;
    const auto port = options.Get("-P");
    if (rest.empty() && port && std::filesystem::is_regular_file(*port, fileError)) {
      return UsageError(command, std::string("needs ") + what + "; -P took '" + *port +
                                     "', which is a file: no port was given before it");
    }
    return UsageError(command, rest.empty()
                                   ? std::string("needs ") + what
                                   : std::string("takes one ") + what + ", not " + std::to_string(rest.size()) +
                                         " arguments (quote a specification that holds blanks)");
  }
  request.file = rest[0];

  settings.quiet = options.Has("-q");
  settings.verbose = options.Has("-v");
  if (auto v = options.Get("--progress")) {
    if (*v != "json") return UsageError(command, "--progress takes json, not '" + *v + "'");
    settings.jsonProgress = true;
  }
  if (options.Has("--single-read") && command != "upload") return UsageError(command, "--single-read is for upload");
  settings.singleRead = options.Has("--single-read");
  if (auto v = options.Get("--format")) {
    if (command != "upload") {
      return UsageError(command,
                        "--format is for upload (a flash file's format is found from the file, or "
                        "given with -U flash:w:FILE:FMT)");
    }
    if (*v != "ihex" && *v != "raw") return UsageError(command, "--format takes ihex or raw, not '" + *v + "'");
  }
  if (command == "upload") {
    if (const std::string bad = UploadFormat(options.Get("--format"), request.format, request); !bad.empty()) {
      return UsageError(command, bad);
    }
  }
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
  if (command == "program" || command == "verify") {
    settings.asIs = options.Has("--as-is");
    // -U flash:w:FILE:r takes the file byte for byte, as --raw does.
    settings.raw = options.Has("--raw") || request.format == 'r';
    settings.verifyOnly = command == "verify";
  } else if (options.Has("--as-is") || options.Has("--raw")) {
    return UsageError(command, std::string(options.Has("--as-is") ? "--as-is" : "--raw") +
                                   " is an option of program and verify only");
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
                  const std::string& saveName, bool saveRaw) {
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
    info("file:   " + saveName + (saveRaw ? " (raw binary" : " (Intel HEX") + ", written after the upload)");
    return;
  }
  // The flash file as the one read before the run found it.
  if (!checked) return;
  info("file:   " + flashSpec + ": " + checked->format + ", " + std::to_string(checked->image.size()) + " bytes" +
       (settings.verifyOnly ? ", compared with the device's flash" : ""));
}

// The run itself, on the port or on a simulated device started for it.
int RunLine(TCliFront& front, const TLineSettings& settings, const std::string& flashSpec,
            const std::optional<TCheckedImage>& checked, const std::string& saveName, bool saveRaw) {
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
  if (settings.verbose) ShowSettings(front, settings, port, flashSpec, checked, saveName, saveRaw);

  TDownloadRun run(front);
  run.SetVerifyOnly(settings.verifyOnly);
  run.SetSaveRaw(saveRaw);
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

// program and verify: the flash file is read here, once, before the wait; the run
// programs (or compares with) these bytes.
int RunFlashCommand(const std::string& command, const TArgs& args) {
  TLineSettings settings;
  TRunRequest request;
  const int parsed = ParseLineOptions(command, args, settings, request);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  if (settings.port == kListPortsRequest) return CmdPorts({});
  const std::string& spec = request.file;
  TCliFront front(settings, settings.port, spec, std::string());
  const TMessageSink report = [&front](TMessageKind kind, const std::string& text) { front.Message(kind, text); };
  const std::string done = settings.verifyOnly ? "verified" : "programmed";
  TCheckedImage checked;
  int status = CheckFlashSpec(spec, settings.ignoreChecksum, settings.raw, checked, report);
  if (status == 0) status = CheckFlashFormat(checked, spec, request.format, done, report);
  // With -p given, whether the image suits the device shows before the wait; detected,
  // the run finds out before the link test.
  if (status == 0 && settings.deviceIndex >= 0) status = CheckBuiltFor(checked, spec, settings.deviceIndex, report);
  if (status == 0 && settings.deviceIndex >= 0) {
    status = CheckImageForDevice(checked.image, settings.deviceIndex, settings.asIs, report);
  }
  if (status != 0) {
    front.Finish(TRunEnd::SetupError, status, TRunReport{});
    return status;
  }
  return RunLine(front, settings, spec, checked, std::string(), false);
}

}  // namespace

int ParseRunOptions(const std::string& command, const TArgs& args) {
  TLineSettings settings;
  TRunRequest request;
  return ParseLineOptions(command, args, settings, request);
}

int CmdProgram(const TArgs& args) { return RunFlashCommand("program", args); }

int CmdVerify(const TArgs& args) { return RunFlashCommand("verify", args); }

int CmdUpload(const TArgs& args) {
  TLineSettings settings;
  TRunRequest request;
  const int parsed = ParseLineOptions("upload", args, settings, request);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  if (settings.port == kListPortsRequest) return CmdPorts({});
  const std::string& saveName = request.file;
  TCliFront front(settings, settings.port, std::string(), saveName);
  const TMessageSink report = [&front](TMessageKind kind, const std::string& text) { front.Message(kind, text); };
  if (const int checked = CheckSaveName(saveName, report); checked != 0) {
    front.Finish(TRunEnd::SetupError, checked, TRunReport{});
    return checked;
  }
  if (!request.formatNote.empty()) report(TMessageKind::Note, request.formatNote);
  return RunLine(front, settings, std::string(), std::nullopt, saveName, request.saveRaw);
}

int CmdMemoryOperation(const TArgs& args) {
  UsageErrorsAsJson(AsksForJsonProgress(args));
  const std::optional<std::string> value = FindMemoryOperation(args);
  TMemoryOperation operation;
  std::string error;
  if (!value) return UsageError("", "no -U and no command");
  if (!ParseMemoryOperation(*value, operation, error)) return UsageError("", error);
  switch (operation.op) {
    case 'r': return CmdUpload(args);
    case 'v': return CmdVerify(args);
    default: return CmdProgram(args);
  }
}

// Parsed by hand, as help is the one thing it accepts. Only the first argument is looked at for
// it: "devices -h x" prints the usage, "devices x -h" is an error.
int CmdDevices(const TArgs& args) {
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (!args.empty()) return UsageError("devices", "takes no arguments");
  // The widths 11, 10 and 11 must stay equal to those in the row format below, or the headings no
  // longer stand over their columns.
  std::printf("%-11s %10s %11s  %s\n", "name", "byte limit", "page words", "window item");
  for (const TDeviceProfile& p : DeviceTable) {
    std::printf("%-11s %10u %11u  %s\n", p.name, p.byteLimit, p.pageSize, p.itemText);
  }
  return 0;
}

}  // namespace fenwo
