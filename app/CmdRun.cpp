// fenwo-loader program / upload / devices: the download run driven from a terminal or a
// Makefile. The command line is the run's front: its options are the window's fields,
// the status line goes to standard output, message boxes and errors to standard error.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/CliOptions.h"
#include "app/Commands.h"
#include "app/FlashFileNotes.h"
#include "download/DownloadRun.h"
#include "fileformatreader/FileStream.h"
#include "fileformatreader/fileformatreader.h"
#include "line/LoaderConstants.h"
#include "sim/SimDevice.h"

namespace fenwo {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
inline constexpr const char* kDefaultPort = "\\\\.\\COM2";
#else
inline constexpr const char* kDefaultPort = "/dev/ttyUSB0";
#endif

// How often the repeating texts ("programming address 64") may reach standard output
// when standard error is no terminal, and how often the progress bar is redrawn.
constexpr auto kSeriesPrintInterval = std::chrono::milliseconds(250);
constexpr auto kBarRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

std::string DefaultSyncKeyText() {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(DefaultSyncKey));
  return text;
}

// Every setting of the window, as text, with the window's defaults.
struct TLineSettings {
  std::string port = kDefaultPort;
  std::string simulate;  // a simulated device's name instead of a port
  int deviceIndex = 0;
  std::string baud = "115200";
  std::string bits = "5";
  std::string drive0 = "FE";
  std::string drive1 = "FF";
  std::string receiveMask = "02";
  std::string timeout = "50";
  std::string syncKey = DefaultSyncKeyText();
  std::optional<double> waitSeconds;
  uint32_t simLatencyMs = 0;  // the simulated device's adapter latency
  bool singleRead = false;    // an upload reads each word once
  bool quiet = false;
  bool ignoreChecksum = false;
};

// A usage error: the message goes to standard error with a pointer to --help.
int Usage(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "fenwo-loader %s: %s\n(fenwo-loader --help shows the usage)\n", command.c_str(),
               message.c_str());
  return 2;
}

std::string DeviceNames() {
  std::string names;
  for (const TDeviceProfile& p : DeviceTable) {
    if (!names.empty()) names += ' ';
    names += p.name;
  }
  return names;
}

// Ctrl-C sets the run's cancel flag, exactly as the window's Cancel does.
std::atomic<std::atomic<bool>*> gCancelFlag{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "the interrupt handler stores into these");

// The first Ctrl-C is the window's Cancel. A second one ends the program at once: a
// pass of the waiting loop lasts as long as the read limit, which the user may have
// set to minutes, and after sync the run does not look at the flag at all.
extern "C" void OnInterrupt(int signal) {
  std::atomic<bool>* flag = gCancelFlag.load();
  if (flag != nullptr && !flag->exchange(true)) return;
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

class TInterruptGuard {
 public:
  explicit TInterruptGuard(std::atomic<bool>& cancel) {
    gCancelFlag.store(&cancel);
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // transfers in progress go on; the run looks at the flag
    sigaction(SIGINT, &action, &previous_);
  }
  ~TInterruptGuard() {
    sigaction(SIGINT, &previous_, nullptr);
    gCancelFlag.store(nullptr);
  }
  TInterruptGuard(const TInterruptGuard&) = delete;
  TInterruptGuard& operator=(const TInterruptGuard&) = delete;

 private:
  struct sigaction previous_ {};
};

// A reader of the output that goes away (| head) must not end a run half way through
// the pages: the output is then lost, the run and its exit status are not.
class TBrokenPipeGuard {
 public:
  TBrokenPipeGuard() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~TBrokenPipeGuard() { sigaction(SIGPIPE, &previous_, nullptr); }
  TBrokenPipeGuard(const TBrokenPipeGuard&) = delete;
  TBrokenPipeGuard& operator=(const TBrokenPipeGuard&) = delete;

 private:
  struct sigaction previous_ {};
};

// The front of the command line.
class TCliFront final : public TFront {
 public:
  TCliFront(const TLineSettings& settings, std::string port, std::string flashSpec, std::string saveName)
      : settings_(settings),
        port_(std::move(port)),
        flashSpec_(std::move(flashSpec)),
        saveName_(std::move(saveName)),
        barOnTerminal_(!settings.quiet && isatty(STDERR_FILENO) == 1) {}

  void Attach(TDownloadRun& run) { run_ = &run; }

  std::string SettingText(TSetting setting) override {
    switch (setting) {
      case TSetting::Edit1: return flashSpec_;
      case TSetting::comdevice: return port_;
      case TSetting::combaud: return settings_.baud;
      case TSetting::combits: return settings_.bits;
      case TSetting::drivemask0: return settings_.drive0;
      case TSetting::drivemask1: return settings_.drive1;
      case TSetting::receivebitno: return settings_.receiveMask;
      case TSetting::timeoutv: return settings_.timeout;
      case TSetting::Edit3: return settings_.syncKey;
    }
    return std::string();
  }
  int DeviceIndex() override { return settings_.deviceIndex; }
  bool UploadChecked() override { return !saveName_.empty(); }
  bool SingleRead() override { return settings_.singleRead; }

  void SetStatusText(const std::string& text) override {
    lastStatus_ = text;
    if (text == kWaitingText) {
      waiting_ = true;
      waitStart_ = Clock::now();
    } else if (text == kSyncText) {
      waiting_ = false;
      synced_ = true;
    }
    const TSeries series = SeriesOf(text);
    if (series != TSeries::None) {
      ShowSeries(series, text);
      return;
    }
    series_ = TSeries::None;
    if (settings_.quiet) return;
    EndBar();
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
  }

  // The waiting loop sets the colour right before it looks at the cancel flag: the
  // moment to give up a wait that --wait bounds.
  void SetStatusColour(TColor) override {
    if (!waiting_ || !settings_.waitSeconds || waitExpired_ || run_ == nullptr || run_->FCancel.load()) return;
    const double waited = std::chrono::duration<double>(Clock::now() - waitStart_).count();
    if (waited >= *settings_.waitSeconds) {
      waitExpired_ = true;
      run_->FCancel = true;
      Error("no answer from the loader within " + FormatSeconds(*settings_.waitSeconds) + " (--wait)");
    }
  }

  void SetArmEnabled(bool) override {}

  void ProcessMessages() override {
    if (synced_ && !cancelNoted_ && run_ != nullptr && run_->FCancel.load()) {
      cancelNoted_ = true;
      Error("cancel noted: the loader has answered, so the run goes on to its end (Ctrl-C again stops it at once)");
    }
  }

  void MessageBox(const std::string& text, const std::string& caption, TIcon) override {
    std::string message = text + " (" + caption + ")";
    // The system's reason, where the port gave one, tells the user what to fix.
    if (run_ != nullptr && (text == kCannotOpenText || text == kLostPortText || text == kRefusedText)) {
      const std::string& reason = run_->Line().FPort.LastError();
      if (!reason.empty()) message += ": " + reason;
    }
    Error(message);
  }

  void ShowException(const std::exception& error) override { Error(error.what()); }

  bool ChecksumPrompt(int) override { return settings_.ignoreChecksum; }

  bool AskSaveFileName(std::string& fileName) override {
    fileName = saveName_;
    return true;
  }

  void Progress(TPhase phase, uint32_t done, uint32_t total) override {
    if (phase != phase_ || done < done_ || !phaseStarted_) {
      phaseStart_ = Clock::now();
      phaseStarted_ = true;
      startDone_ = done;
    }
    phase_ = phase;
    done_ = done;
    total_ = total;
  }

  // Messages of the command line itself, on standard error.
  void Error(const std::string& message) {
    EndBar();
    std::fflush(stdout);
    std::fprintf(stderr, "fenwo-loader: %s\n", message.c_str());
  }

  const std::string& LastStatus() const { return lastStatus_; }
  bool WaitExpired() const { return waitExpired_; }

 private:
  enum class TSeries { None, LinkTest, Programming, Uploading };

  static bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
  }
  static TSeries SeriesOf(const std::string& text) {
    if (StartsWith(text, kLinkTestPrefix)) return TSeries::LinkTest;
    if (StartsWith(text, kProgrammingPrefix)) return TSeries::Programming;
    if (StartsWith(text, kUploadingPrefix)) return TSeries::Uploading;
    return TSeries::None;
  }
  static std::string FormatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
  }

  // A text that repeats with a changing number: a progress bar on a terminal, else
  // the text itself, a few times a second at most.
  void ShowSeries(TSeries series, const std::string& text) {
    const bool first = series != series_;
    series_ = series;
    if (settings_.quiet) return;
    const Clock::time_point now = Clock::now();
    if (barOnTerminal_) {
      if (!first && now - lastDraw_ < kBarRedrawInterval) return;
      lastDraw_ = now;
      DrawBar(series, text);
      return;
    }
    if (!first && now - lastSeriesPrint_ < kSeriesPrintInterval) return;
    lastSeriesPrint_ = now;
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
  }

  void DrawBar(TSeries series, const std::string& text) {
    double fraction = 0;
    char detail[96];
    const char* label = "";
    if (series == TSeries::LinkTest) {
      label = "link test";
      const long remaining = std::strtol(text.c_str() + std::strlen(kLinkTestPrefix), nullptr, 10);
      fraction = 1.0 - static_cast<double>(remaining) / LinkTestMs;
      std::snprintf(detail, sizeof detail, "%4.1f s left", remaining > 0 ? remaining / 1000.0 : 0.0);
    } else {
      label = phase_ == TPhase::Programming ? "programming" : phase_ == TPhase::Verify ? "verifying" : "uploading";
      fraction = total_ == 0 ? 1.0 : static_cast<double>(done_) / total_;
      const double seconds = std::chrono::duration<double>(Clock::now() - phaseStart_).count();
      const double rate = seconds > 0 ? (done_ - startDone_) / seconds : 0;
      char left[32] = "--:--";
      if (rate > 0) {
        const long s = static_cast<long>((total_ - done_) / rate + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
      }
      std::snprintf(detail, sizeof detail, "%u/%u bytes  %.1f KiB/s  %s left", done_, total_, rate / 1024, left);
    }
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    std::fflush(stdout);
    std::fprintf(stderr, "\r%-11s [%s] %s\033[K", label, bar.c_str(), detail);
    std::fflush(stderr);
    barShown_ = true;
  }

  void EndBar() {
    if (!barShown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    barShown_ = false;
  }

  const TLineSettings& settings_;
  const std::string port_;
  const std::string flashSpec_;
  const std::string saveName_;
  const bool barOnTerminal_;
  TDownloadRun* run_ = nullptr;

  std::string lastStatus_;
  bool waiting_ = false;
  bool synced_ = false;
  bool waitExpired_ = false;
  bool cancelNoted_ = false;
  Clock::time_point waitStart_{};

  TSeries series_ = TSeries::None;
  Clock::time_point lastSeriesPrint_{};
  Clock::time_point lastDraw_{};
  bool barShown_ = false;

  TPhase phase_ = TPhase::Programming;
  bool phaseStarted_ = false;
  uint32_t done_ = 0;
  uint32_t startDone_ = 0;
  uint32_t total_ = 0;
  Clock::time_point phaseStart_{};
};

int ExitStatus(TRunEnd end) {
  switch (end) {
    case TRunEnd::Happy:
    case TRunEnd::Saved:
      return 0;
    case TRunEnd::Aborted:
    case TRunEnd::LostPort:
    case TRunEnd::LineNotQuiet:
    case TRunEnd::BadResponse:
    case TRunEnd::TooBig:
    case TRunEnd::FirstInstruction:
    case TRunEnd::VerifyError:
      return 1;
    case TRunEnd::None:
    case TRunEnd::SetupError:
    case TRunEnd::Error:
    case TRunEnd::SaveCancelled:
    case TRunEnd::SaveFailed:
      return 2;
  }
  return 2;
}

// The options every line command takes. Returns 0 and fills settings and the one
// positional argument, or the exit status of a usage error (or -1 after --help).
int ParseLineOptions(const std::string& command, const TArgs& args, TLineSettings& settings,
                     std::string& positional) {
  TCliOptions options;
  options.Flag({"-h", "--help"})
      .Flag({"-q", "--quiet"})
      .Flag({"--ignore-checksum"})
      .Flag({"--single-read"})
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
      .Option({"--wait"});
  std::string error;
  if (!options.Parse(args, error)) return Usage(command, error);
  if (options.Has("-h")) {
    std::fputs(UsageText(), stdout);
    return -1;
  }
  const auto& rest = options.Positional();
  const char* what = command == "upload" ? "OUT.hex" : "FLASHSPEC";
  if (rest.size() != 1) {
    return Usage(command, rest.empty() ? std::string("needs ") + what
                                       : std::string("takes one ") + what + ", not " + std::to_string(rest.size()) +
                                             " arguments (quote a specification that holds blanks)");
  }
  positional = rest[0];

  settings.quiet = options.Has("-q");
  if (options.Has("--single-read") && command != "upload") return Usage(command, "--single-read is for upload");
  settings.singleRead = options.Has("--single-read");
  if (auto v = options.Get("--sim-latency")) {
    if (!options.Has("--simulate")) return Usage(command, "--sim-latency needs --simulate");
    char* end = nullptr;
    errno = 0;
    const unsigned long ms = std::strtoul(v->c_str(), &end, 10);
    if (v->empty() || (*v)[0] < '0' || (*v)[0] > '9' || *end != '\0' || errno != 0 || ms > 60000) {
      return Usage(command, "--sim-latency takes milliseconds, 0 to 60000, not '" + *v + "'");
    }
    settings.simLatencyMs = static_cast<uint32_t>(ms);
  }
  settings.ignoreChecksum = options.Has("--ignore-checksum");
  if (auto v = options.Get("-P")) settings.port = *v;
  if (auto v = options.Get("--simulate")) {
    if (options.Has("-P")) return Usage(command, "--simulate and --port exclude each other");
    if (DeviceIndexOf(*v) < 0) return Usage(command, "unknown device '" + *v + "' (devices: " + DeviceNames() + ")");
    settings.simulate = *v;
    // The simulated device's own profile, unless another one is asked for.
    settings.deviceIndex = DeviceIndexOf(*v);
  }
  if (auto v = options.Get("-p")) {
    settings.deviceIndex = DeviceIndexOf(*v);
    if (settings.deviceIndex < 0) return Usage(command, "unknown device '" + *v + "' (devices: " + DeviceNames() + ")");
  }
  // The numbers go to the run as typed: it converts them where the window would, with
  // the window's messages.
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
      return Usage(command, "--wait takes a number of seconds, not '" + *v + "'");
    }
    settings.waitSeconds = seconds;
  }
  return 0;
}

// The run itself, on the port or on a simulated device started for it.
int RunLine(const TLineSettings& settings, const std::string& flashSpec, const std::string& saveName) {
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
      std::fprintf(stderr, "fenwo-loader: cannot start the simulated device: %s\n", error.what());
      return 2;
    }
    port = sim->SlavePath();
  }

  TCliFront front(settings, port, flashSpec, saveName);
  TDownloadRun run(front);
  front.Attach(run);
  {
    TInterruptGuard guard(run.FCancel);
    run.Button1Click();
  }
  const TRunEnd end = run.LastEnd();
  const int status = ExitStatus(end);
  if (end == TRunEnd::Saved && !settings.quiet) {
    std::fprintf(stdout, "saved %s\n", saveName.c_str());
    std::fflush(stdout);
  }
  if (status == 1 && settings.quiet && !front.LastStatus().empty()) front.Error(front.LastStatus());
  return status;
}

// The flash file is looked at before anything is opened: a name that does not open,
// a fill form that does not convert, or an Intel HEX file with a checksum error (whose
// text would be programmed as raw bytes) would otherwise show only after the wait and
// the link test, or not at all (a missing file is an empty image, which a device
// without a safety limit "verifies").
int CheckFlashSpec(const std::string& spec, bool ignoreChecksum) {
  if (spec.find("$FILLBYTE") == std::string::npos) {
    const std::string name = ResolveFileName(spec);
    TFileStream file;
    if (name.empty()) {
      std::fprintf(stderr, "fenwo-loader: the flash file specification names no file\n");
      return 2;
    }
    if (!file.OpenRead(name)) {
      const int error = errno;
      std::fprintf(stderr, "fenwo-loader: cannot read the flash file \"%s\": %s\n", name.c_str(),
                   error == EINVAL ? "not a regular file" : std::strerror(error));
      return 2;
    }
  }
  bool checksumError = false;
  try {
    (void)LoadImage(spec, [&](int) {
      checksumError = true;
      return ignoreChecksum;
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fenwo-loader: %s\n", error.what());
    return 2;
  }
  if (checksumError) {
    const std::string name = ResolveFileName(spec);
    if (!ignoreChecksum) {
      std::fprintf(stderr,
                   "fenwo-loader: \"%s\": checksum error in its Intel HEX records; nothing was programmed "
                   "(--ignore-checksum keeps the records)\n",
                   name.c_str());
      return 2;
    }
    std::fprintf(stderr, "note: \"%s\": checksum errors in its Intel HEX records were ignored\n", name.c_str());
  }
  const std::string note = RecordTextTakenAsRawNote(spec);
  if (!note.empty()) std::fprintf(stderr, "warning: %s\n", note.c_str());
  return 0;
}

// An upload takes a while; find out first whether its file can be written at all.
int CheckSaveName(const std::string& saveName) {
  const std::filesystem::path path(ResolveFileName(saveName));
  std::error_code ec;
  if (path.empty() || std::filesystem::is_directory(path, ec)) {
    std::fprintf(stderr, "fenwo-loader: cannot write '%s': %s\n", path.string().c_str(),
                 path.empty() ? "no file name" : "it is a directory");
    return 2;
  }
  // An existing file must itself be writable; a device (/dev/null) is written where it
  // stands, any other file is replaced through its folder.
  const bool exists = std::filesystem::exists(path, ec);
  if (exists && access(path.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "fenwo-loader: cannot write '%s': %s\n", path.string().c_str(), std::strerror(errno));
    return 2;
  }
  if (exists && !std::filesystem::is_regular_file(path, ec)) return 0;
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (access(dir.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "fenwo-loader: cannot write '%s': %s\n", path.string().c_str(), std::strerror(errno));
    return 2;
  }
  return 0;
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
  if (const int checked = CheckFlashSpec(spec, settings.ignoreChecksum); checked != 0) return checked;
  return RunLine(settings, spec, std::string());
}

int CmdUpload(const TArgs& args) {
  TLineSettings settings;
  std::string saveName;
  const int parsed = ParseLineOptions("upload", args, settings, saveName);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  if (const int checked = CheckSaveName(saveName); checked != 0) return checked;
  return RunLine(settings, std::string(), saveName);
}

int CmdDevices(const TArgs& args) {
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (!args.empty()) return Usage("devices", "takes no arguments");
  std::printf("%-11s %10s %11s  %s\n", "name", "byte limit", "page words", "window item");
  for (const TDeviceProfile& p : DeviceTable) {
    std::printf("%-11s %10u %11u  %s\n", p.name, p.byteLimit, p.pageSize, p.itemText);
  }
  return 0;
}

}  // namespace fenwo
