// fenwo-simavr: the device loader run bit by bit on a simulated ATtiny (simavr), with the
// shared wire modelled on a pseudo-terminal. Prints the terminal's path as the first
// line, then the changes of the watched pins; serves until SIGINT, SIGTERM or SIGHUP,
// resets the chip on SIGUSR1, and writes the flash to the --dump file at the end.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/simavr/AvrTarget.h"
#include "firmware/simavr/BitLine.h"
#include "firmware/simavr/FirmwareFile.h"
#include "firmware/simavr/LineServer.h"
#include "line/DeviceTable.h"
#include "platform/DataDir.h"
#include "platform/FileSave.h"
#include "platform/OptionParser.h"

namespace {

using namespace fenwo;

#ifndef FENWO_SIMAVR_FIRMWARE_DIR
// Without a definition from the build, the loader files are looked for relative to the working
// directory.
#define FENWO_SIMAVR_FIRMWARE_DIR "."
#endif
#ifndef FENWO_SIMAVR_PIN
// Feeds both the default in TOptions and the PB%d of the help text, so the two cannot disagree.
#define FENWO_SIMAVR_PIN 1
#endif

// This is a printf format: the clocks, the loader folder and the pin number fill %s, %s and %d in
// that order. Keep the conversions in step with the call in ParseOptions, and write a literal
// percent sign as two.
constexpr const char* kUsage =
    "Usage: fenwo-simavr [--device NAME] [--clock HZ] [--loader FILE] [--app FILE]\n"
    "                    [--pin PBn] [--bits N] [--baud N] [--watch PBn]... [--dump OUT.bin]\n"
    "                    [--stats]\n"
    "\n"
    "Runs the device loader on a simulated ATtiny, bit by bit, behind a pseudo-terminal.\n"
    "The terminal's path is the first line of the output; open it as the serial device.\n"
    "Then each change of a watched pin is a line \"pin PB4 high at 1.602311 s\" (low,\n"
    "input), in simulated time. Runs until SIGINT, SIGTERM or SIGHUP, then writes the\n"
    "flash to OUT.bin. SIGUSR1 resets the chip (power-on: the loader waits for a host,\n"
    "then starts the application).\n"
    "\n"
    "  --device NAME   tiny13, tiny25, tiny45 or tiny85 (the default)\n"
    "  --clock HZ      the chip's clock, as the loader was built for (default: the\n"
    "                  build's, %s)\n"
    "  --loader FILE   the loader (ELF, Intel HEX, S-record or raw binary from address\n"
    "                  0; default: the one built for the device, fenwo-loader-<device>.hex\n"
    "                  in %s)\n"
    "  --app FILE      an application on top, for example one prepared with\n"
    "                  fenwo-loader image APP.hex --for DEVICE (it must leave the\n"
    "                  loader's area erased)\n"
    "  --pin PBn       the line's pin, as the loader was built for (default PB%d)\n"
    "  --bits N        the host's character size, 5 to 8; without it the size the\n"
    "                  terminal reports, or 5 where it reports 8 (a Linux\n"
    "                  pseudo-terminal always does, whatever the host set)\n"
    "  --baud N        the rate when the terminal reports none (default 115200); the\n"
    "                  host's own setting counts otherwise\n"
    "  --watch PBn     report the pin's changes (may be given several times)\n"
    "  --dump OUT.bin  where to write the whole flash at the end (replaced only when\n"
    "                  the whole flash is written)\n"
    "  --stats         on exit, how much simulated time took how long\n"
    "  --help          this text\n";

// The folder of the device loader files: the installation's where it holds the file, else
// the build's; where neither does, the one a missing file is reported in.
std::string LoaderDir(const std::string& name) {
  const std::string dir = DataDirHolding(name, FENWO_SIMAVR_FIRMWARE_DIR);
  if (!dir.empty()) return dir;
  const std::string installed = InstalledDataDir();
  // No error is raised here. The caller still gets a path, and ReadFirmwareFile names it when the
  // open fails.
  return installed.empty() ? std::string(FENWO_SIMAVR_FIRMWARE_DIR) : installed;
}

// Returns the status so that callers can report and leave in one statement. main also uses 2 for
// set-up and dump failures, so the status alone does not tell a usage error from those.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "fenwo-simavr: %s\nTry 'fenwo-simavr --help'.\n", message.c_str());
  return 2;
}

// "PB4", "pb4" or "4".
std::optional<int> ParsePin(const std::string& text) {
  std::string digits = text;
  // The prefix is dropped only from a text of exactly three characters: "PB4" becomes "4", while
  // "B4" and "PB10" stay as they are and fail the length check below.
  if (digits.size() == 3 && (digits[0] == 'P' || digits[0] == 'p') && (digits[1] == 'B' || digits[1] == 'b')) {
    digits = digits.substr(2);
  }
  if (digits.size() != 1 || digits[0] < '0' || digits[0] > '5') return std::nullopt;
  return digits[0] - '0';
}

// Puts a file's segments into the flash. The loader may fill any of it; an application
// must leave the loader's own area erased.
void Load(TAvrTarget& target, const std::string& path, bool application) {
  const TDeviceProfile& model = target.Model();
  for (const TFlashSegment& segment : ReadFirmwareFile(path)) {
    // The address is tested first so that the subtraction cannot go below zero, and no sum is
    // formed that could overflow. With 8192 bytes of flash, a segment at 8000 may hold at most 192
    // bytes. WriteFlash does not wrap, so it relies on this check.
    if (segment.address > model.flashBytes || segment.bytes.size() > model.flashBytes - segment.address) {
      throw std::runtime_error("\"" + path + "\" does not fit into the " + std::to_string(model.flashBytes) +
                               " bytes of the " + model.name + "'s flash");
    }
    std::vector<uint8_t> bytes = segment.bytes;
    if (application) {
      for (size_t i = 0; i < bytes.size(); ++i) {
        // 0xFF is what erased flash reads as, so an image padded with it to the full flash size is
        // still accepted.
        if (segment.address + i >= model.LoaderStart() && bytes[i] != 0xFF) {
          throw std::runtime_error("\"" + path + "\" reaches into the loader's area (byte " +
                                   std::to_string(model.LoaderStart()) + " up)");
        }
      }
      // Erased bytes at the top stand for nothing: the loader's stay.
      const size_t keep = segment.address >= model.LoaderStart()
                              ? 0
                              : std::min<size_t>(bytes.size(), model.LoaderStart() - segment.address);
      // If the loader began at 7680, an 8192-byte image from address 0 would keep bytes 0 to 7679.
      // Writing its 0xFF tail as well would wipe the loader that main has already put there. A
      // segment that starts inside the loader's area keeps nothing, which also avoids a
      // subtraction below zero.
      bytes.resize(keep);
    }
    target.WriteFlash(segment.address, bytes);
  }
}

// Builds the list for the help text from kChips, as name and Hz pairs separated by commas, so a
// chip added to the table shows up by itself.
std::string DefaultClocks() {
  std::string text;
  for (const TDeviceProfile& chip : kChips) {
    if (!text.empty()) text += ", ";
    text += std::string(chip.name) + " " + std::to_string(BuiltClock(chip));
  }
  return text;
}

// Serve calls these hooks from its own loop, between runs of the simulation, so Signal can reset
// the target directly without any locking.
class THooks final : public TLineServer::THooks {
 public:
  explicit THooks(TAvrTarget& target) : target_(target) {}
  bool Signal(int signal) override {
    if (signal == SIGUSR1) {
      target_.Reset();
      return true;
    }
    // Of the signals main blocks, the remaining ones (SIGINT, SIGTERM, SIGHUP) all end Serve,
    // after which main writes the dump.
    return false;
  }
  void Pins(const std::vector<TPinEvent>& events) override {
    for (const TPinEvent& e : events) {
      // The test for a negative level has to come first: -1 is also nonzero and would otherwise
      // print as "high".
      const char* level = e.level < 0 ? "input" : e.level != 0 ? "high" : "low";
      // Cycles become simulated seconds: at 8000000 Hz, cycle 12818488 prints as 1.602311 s.
      std::printf("pin PB%d %s at %.6f s\n", e.pin, level, static_cast<double>(e.cycle) / target_.Frequency());
    }
    // Output to a pipe is buffered in blocks; the flush lets a reading program see each change as
    // it is reported.
    std::fflush(stdout);
  }

 private:
  TAvrTarget& target_;
};

// What the command line asks for.
struct TOptions {
  std::string device = "tiny85";
  // Stays empty unless --clock is given, because the default depends on the device, which main
  // looks up later.
  std::optional<uint32_t> clock;
  std::optional<std::string> loaderPath, appPath, dumpPath;
  int pin = FENWO_SIMAVR_PIN;
  TLineServerOptions lineOptions;
  std::vector<int> watched;
  bool stats = false;
};

// The exit status when the program ends here (--help, a usage error), else nullopt.
std::optional<int> ParseOptions(const std::vector<std::string>& args, TOptions& o) {
  TOptionParser parser;
  parser.Flag({"--help", "-h"}).Flag({"--stats"});
  parser.Option({"--device"}).Option({"--clock"}).Option({"--loader"}).Option({"--app"}).Option({"--pin"});
  parser.Option({"--bits"}).Option({"--baud"}).Option({"--dump"}).Repeated({"--watch"});
  std::string error;
  if (!parser.Parse(args, error)) return UsageError(error);
  // Handled before the positional check, so --help with a stray argument still prints the help and
  // gives status 0. The folder shown is the one found for the tiny85's loader, whatever --device
  // says.
  if (parser.Has("--help")) {
    std::printf(kUsage, DefaultClocks().c_str(), LoaderDir("fenwo-loader-tiny85.hex").c_str(), FENWO_SIMAVR_PIN);
    return 0;
  }
  if (!parser.Positional().empty()) return UsageError("unknown argument '" + parser.Positional().front() + "'");

  o.stats = parser.Has("--stats");
  if (auto v = parser.Get("--device")) o.device = *v;
  if (auto v = parser.Get("--clock")) {
    // The lower bound also keeps the frequency above zero, which the pin report and
    // SimulatedSeconds divide by.
    o.clock = ParseDecimal(*v, 100000, 40000000);
    if (!o.clock) return UsageError("--clock must be a frequency in Hz from 100000 to 40000000, not \"" + *v + "\"");
  }
  o.loaderPath = parser.Get("--loader");
  o.appPath = parser.Get("--app");
  if (auto v = parser.Get("--pin")) {
    const auto p = ParsePin(*v);
    if (!p) return UsageError("--pin takes a pin PB0 to PB5, not \"" + *v + "\"");
    o.pin = *p;
  }
  for (const std::string& v : parser.All("--watch")) {
    const auto p = ParsePin(v);
    if (!p) return UsageError("--watch takes a pin PB0 to PB5, not \"" + v + "\"");
    o.watched.push_back(*p);
  }
  if (auto v = parser.Get("--bits")) {
    const auto n = ParseDecimal(*v, 5, 8);
    if (!n) return UsageError("--bits must be 5, 6, 7 or 8, not \"" + *v + "\"");
    o.lineOptions.bits = static_cast<int>(*n);
    // Makes ReadHost ignore the size the terminal reports. Without it a reported 5, 6 or 7 wins
    // and 8 falls back to the default, so 8-bit characters need --bits 8.
    o.lineOptions.fixedBits = true;
  }
  if (auto v = parser.Get("--baud")) {
    const auto n = ParseDecimal(*v, 50, 4000000);
    if (!n) return UsageError("--baud must be a rate from 50 to 4000000, not \"" + *v + "\"");
    o.lineOptions.fallbackBaud = *n;
  }
  if (auto v = parser.Get("--dump")) {
    if (v->empty()) return UsageError("--dump needs a file name");
    o.dumpPath = *v;
  }

  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  // The test is whether a status is present, not its value: the 0 of --help ends the program too.
  if (const std::optional<int> status = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o)) {
    return *status;
  }
  const TDeviceProfile* model = FindDevice(o.device);
  if (model == nullptr) return UsageError(UnknownDeviceText(o.device));
  // TAvrTarget and BuiltClock both require a chip's row, so other table entries are turned away
  // before either is used.
  if (!model->IsChip()) return UsageError(NoChipText(*model));
  if (!o.loaderPath) {
    const std::string name = std::string("fenwo-loader-") + model->name + ".hex";
    o.loaderPath = LoaderDir(name) + "/" + name;
  }
  if (o.dumpPath) {
    // Checked before the run so that a bad path does not come to light only after a long session.
    // The save at the end can still fail and is checked again.
    const TSaveResult check = CheckSavePath(*o.dumpPath);
    if (!check.Ok()) {
      return UsageError("cannot write the dump file " + *o.dumpPath + ": " + check.reason);
    }
  }

  // Blocked before anything else, so that only the signal descriptor sees them.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
  // Unblocked, SIGINT would end the process by its default action, before the dump is written. A
  // blocked signal that arrives during set-up stays pending until Serve polls the descriptor.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) {
    std::fprintf(stderr, "fenwo-simavr: cannot watch for signals: %s\n", std::strerror(errno));
    return 2;
  }

  // The line and the server hold references to the objects declared before them. Destruction runs
  // in reverse order, so keep this order.
  std::unique_ptr<TAvrTarget> target;
  std::unique_ptr<TBitLine> line;
  std::unique_ptr<TLineServer> server;
  try {
    target = std::make_unique<TAvrTarget>(*model, o.clock.value_or(BuiltClock(*model)));
    // The loader goes first: ReadFirmwareFile returns its image from address 0, so loading it
    // second would overwrite the application.
    Load(*target, *o.loaderPath, false);
    if (o.appPath) Load(*target, *o.appPath, true);
    line = std::make_unique<TBitLine>(*target, o.pin);
    for (const int p : o.watched) target->Watch(p);
    server = std::make_unique<TLineServer>(*target, *line, o.lineOptions);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fenwo-simavr: %s\n", error.what());
    return 2;
  }
  // Printed only once set-up has succeeded, and errors go to stderr, so a launcher can take the
  // first line of stdout as the path. The flush keeps it from waiting on a buffered pipe.
  std::printf("%s\n", server->SlavePath().c_str());
  std::fflush(stdout);

  THooks hooks(*target);
  // Blocks until Signal returns false or poll fails with something other than EINTR.
  server->Serve(signalFd, hooks);

  if (o.stats) {
    const double simulated = server->SimulatedSeconds();
    const double served = server->ServedSeconds();
    // Goes to stderr, leaving only the path and pin lines on stdout. For example, 12 s simulated
    // in 4 s shows as 3.00 x real time.
    std::fprintf(stderr,
                 "fenwo-simavr: %.3f s simulated in %.3f s (%.2f x real time); %llu pages erased, %llu written\n",
                 simulated, served, served > 0 ? simulated / served : 0.0,
                 static_cast<unsigned long long>(target->PagesErased()),
                 static_cast<unsigned long long>(target->PagesWritten()));
  }
  if (o.dumpPath) {
    // Taken after Serve has returned, so the simulation stands still and the copy includes what
    // the chip programmed into itself during the run.
    const TSaveResult saved = SaveFile(*o.dumpPath, target->Flash());
    if (!saved.Ok()) {
      std::fprintf(stderr, "fenwo-simavr: cannot write the dump file %s: %s\n", o.dumpPath->c_str(),
                   saved.reason.c_str());
      return 2;
    }
  }
  return 0;
}
