// fenwo-sim: a simulated device loader on a pseudo-terminal, for trying the loader
// without a chip. Prints the terminal's path, serves until SIGINT or SIGTERM, then
// writes the device's flash to the --dump file.

#include <signal.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSave.h"
#include "platform/OptionParser.h"
#include "sim/SimDevice.h"

namespace {

// The 5 to 8 of --bits is written again in ParseOptions, in the check and in its message, so a
// change has to reach each place.
constexpr const char* kUsage =
    "Usage: fenwo-sim [--device NAME] [--flash FLASHSPEC] [--dump OUT.bin] [--pace]\n"
    "                 [--latency MS [--packet N]] [--fault SPEC]... [--bits N]\n"
    "\n"
    "Serves a simulated device loader on a pseudo-terminal. The terminal's path is the\n"
    "first line of the output; open it as the serial device. Runs until SIGINT or\n"
    "SIGTERM, then writes the device's whole flash to OUT.bin.\n"
    "\n"
    "  --device NAME     tiny13, tiny25, tiny45, tiny85 (the default), nosafety16,\n"
    "                    nosafety32 or nosafety64 (64 KiB flash, 16/32/64-word pages)\n"
    "  --flash FLASHSPEC the flash's contents at the start, from address 0: a file name\n"
    "                    (Intel HEX, S-record or raw binary), \"$ABSOLUTE name\" or\n"
    "                    \"$FILLBYTE count value\"; the loader's own area always stays\n"
    "  --dump OUT.bin    where to write the flash at the end (replaced only when the\n"
    "                    whole flash is written)\n"
    "  --pace            deliver the echo at the line's real speed for the baud rate and\n"
    "                    character size the host set\n"
    "  --latency MS      deliver the echo as a USB-serial adapter does (implies --pace):\n"
    "                    held, and handed on in packets of N characters or when MS\n"
    "                    milliseconds have passed since the last packet (FTDI: 16 ms)\n"
    "  --packet N        the adapter's packet size for --latency (default 62)\n"
    "  --bits N          take the character size as N (5 to 8) instead of the host's\n"
    "  --fault SPEC      inject a fault; may be given several times:\n"
    "                      absent         never answers (plain echo)\n"
    "                      wrong-health   answers the health read with a wrong signature\n"
    "                      health-only    only the read at FFFE answers the signature; the\n"
    "                                     loader's last word reads erased (no chip found)\n"
    "                      flip:N[:BIT]   flips answer bit BIT (0-23, default 8) of word N\n"
    "                      flip-read:ADDR[:BIT]  flips that bit in every answer to a read\n"
    "                                     at byte address ADDR (decimal or 0x...)\n"
    "                      stop:N         falls silent after word N\n"
    "                      unplug:N       closes its side of the line after word N\n"
    "                      reset:N        waits for sync again after word N\n"
    "                      busy:US        page erase and write take US microseconds\n"
    "                    N counts the loader words since the latest sync, from 1.\n"
    "  --help            this text\n";

// Returns the exit status so that callers can report and leave in one return statement. The
// message goes to standard error, since standard output is where a script reads the terminal's
// path.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "fenwo-sim: %s\nTry 'fenwo-sim --help'.\n", message.c_str());
  return 2;
}

// The exit status when the program ends here (--help, a usage error), else nullopt.
std::optional<int> ParseOptions(const std::vector<std::string>& args, fenwo::TSimOptions& options,
                                std::optional<std::string>& dumpPath) {
  using namespace fenwo;
  TOptionParser parser;
  parser.Flag({"--help", "-h"}).Flag({"--pace"});
  parser.Option({"--device"}).Option({"--flash"}).Option({"--dump"}).Option({"--bits"});
  parser.Option({"--latency"}).Option({"--packet"}).Repeated({"--fault"});
  std::string error;
  // Parse comes before the help test, so --help next to an unknown option is an error. Help in
  // turn comes before the checks of arguments and values: --help --bits 9 prints the text and
  // returns 0.
  if (!parser.Parse(args, error)) return UsageError(error);
  if (parser.Has("--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parser.Positional().empty()) return UsageError("unknown argument '" + parser.Positional().front() + "'");

  options.pace = parser.Has("--pace");
  // An option that was not given leaves the default that TSimOptions holds.
  if (auto v = parser.Get("--device")) options.device = *v;
  if (auto v = parser.Get("--flash")) options.flashSpec = *v;
  if (auto v = parser.Get("--dump")) {
    if (v->empty()) return UsageError("--dump needs a file name");
    dumpPath = *v;
  }
  for (const char* name : {"--latency", "--packet"}) {
    const std::optional<std::string> v = parser.Get(name);
    if (!v) continue;
    const bool latency = std::string(name) == "--latency";
    // Latency may be 0, which stands for no adapter, but a packet must have at least one
    // character, as TEchoLatency requires. A value outside the range gives nothing, and the
    // message then names the range.
    const std::optional<uint32_t> n = ParseDecimal(*v, latency ? 0 : 1, latency ? 60000 : 4096);
    if (!n) {
      return UsageError(std::string(name) +
                        (latency ? " takes milliseconds, 0 to 60000" : " takes a packet size, 1 to 4096") + ", not \"" +
                        *v + "\"");
    }
    (latency ? options.latencyMs : options.packet) = *n;
  }
  // ParseSimFault reports a bad spec by throwing; the first one ends the parse with the
  // exception's text as the usage error.
  for (const std::string& v : parser.All("--fault")) {
    try {
      options.faults.push_back(ParseSimFault(v));
    } catch (const std::exception& e) {
      return UsageError(e.what());
    }
  }
  if (auto v = parser.Get("--bits")) {
    const std::optional<uint32_t> n = ParseDecimal(*v, 5, 8);
    if (!n) return UsageError("--bits must be 5, 6, 7 or 8, not \"" + *v + "\"");
    options.bits = static_cast<int>(*n);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fenwo;
  TSimOptions options;
  std::optional<std::string> dumpPath;
  if (const std::optional<int> status =
          ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, dumpPath)) {
    return *status;
  }

  // Tested before the simulation starts, so a path that cannot be written shows at once and not
  // after a long session whose flash would then be lost. SaveFile can still fail later and is
  // checked again.
  if (dumpPath) {
    const TSaveResult check = CheckSavePath(*dumpPath);
    if (!check.Ok()) {
      return UsageError("cannot write the dump file " + *dumpPath + ": " + check.reason);
    }
  }

  // Blocked before the device's thread starts, so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A closed terminal also ends the program in the ordinary way, with the dump written.
  sigaddset(&stopSignals, SIGHUP);
  // A new thread inherits the mask of the thread that creates it. Blocked after Start, the signals
  // could still reach the device's thread, where their default action would end the process before
  // the dump.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::unique_ptr<TSimDevice> device;
  try {
    device = TSimDevice::Start(options);
  } catch (const std::exception& error) {
    return UsageError(error.what());
  }
  std::printf("%s\n", device->SlavePath().c_str());
  // Standard output to a pipe or file is buffered in full, and the program now waits in sigwait:
  // without the flush, a script reading the path would not get it until the end.
  std::fflush(stdout);

  int signal = 0;
  // sigwait returns nonzero on an error and then has taken no signal, so the wait is repeated.
  // Which of the signals came makes no difference.
  while (sigwait(&stopSignals, &signal) != 0) {}
  // Serving ends before Flash() is read, so the dump shows the state at the end.
  device->Stop();

  if (dumpPath) {
    const TSaveResult saved = SaveFile(*dumpPath, device->Flash());
    if (!saved.Ok()) {
      std::fprintf(stderr, "fenwo-sim: cannot write the dump file %s: %s\n", dumpPath->c_str(), saved.reason.c_str());
      return 2;
    }
  }
  return 0;
}
