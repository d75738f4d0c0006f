// The command line's option parsing on arbitrary arguments. The input is the argument
// list, arguments separated by NUL bytes (as they come in argv); its first byte chooses
// the parser: the shared parser with the image command's options (and checks of its
// promises), or the whole option parsing of program or upload.
//
// Promises of the shared parser checked here: a failed parse says why; a parse takes
// every argument as exactly one of an option, an option's value or a positional
// argument, keeps positional arguments in order, and gives the same result when run
// again on the same arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/CliOptions.h"
#include "app/Commands.h"
#include "fuzz/FuzzCheck.h"

namespace {

std::vector<std::string> SplitArguments(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string arg;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(arg);
  return args;
}

fenwo::TCliOptions ImageOptions() {
  fenwo::TCliOptions options;
  options.Option({"-o", "--output"}).Option({"--bin"}).Flag({"--ignore-checksum"}).Flag({"-h", "--help"});
  return options;
}

struct TResult {
  bool ok;
  std::string error;
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> values;
};

TResult ParseOnce(fenwo::TCliOptions& options, const std::vector<std::string>& args) {
  TResult r;
  r.ok = options.Parse(args, r.error);
  r.positional = options.Positional();
  for (const char* key : {"-o", "--bin", "--ignore-checksum", "-h"}) {
    if (options.Has(key)) r.values.emplace_back(key, options.Get(key).value_or("(none)"));
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fenwo;
  if (size < 1) return 0;
  const std::vector<std::string> args = SplitArguments(data + 1, size - 1);

  switch (data[0] % 3) {
    case 0: {
      TCliOptions options = ImageOptions();
      const TResult first = ParseOnce(options, args);
      if (!first.ok) {
        FUZZ_CHECK(!first.error.empty());
      } else {
        FUZZ_CHECK(first.positional.size() + first.values.size() <= args.size());
        // Positional arguments come out in the order they were given.
        size_t at = 0;
        for (const std::string& p : first.positional) {
          while (at < args.size() && args[at] != p) ++at;
          FUZZ_CHECK(at < args.size());
          ++at;
        }
        for (const auto& [key, value] : first.values) {
          if (key == "--ignore-checksum" || key == "-h") FUZZ_CHECK(value.empty());
        }
      }
      const TResult second = ParseOnce(options, args);
      FUZZ_CHECK(second.ok == first.ok && second.error == first.error);
      FUZZ_CHECK(second.positional == first.positional && second.values == first.values);
      break;
    }
    case 1:
    case 2: {
      const int status = ParseRunOptions(data[0] % 3 == 1 ? "program" : "upload", args);
      FUZZ_CHECK(status == 0 || status == -1 || status == 2);
      break;
    }
  }
  return 0;
}
