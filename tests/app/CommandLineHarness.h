#pragma once
// What the end-to-end tests of fenwo-loader share: the built programs, a fenwo-sim of
// the test's own, and looking up lines of output.

#include <signal.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace fenwo {

constexpr int kRunMs = 60000;

inline std::vector<std::string> Loader(std::vector<std::string> args) {
  args.insert(args.begin(), FENWO_LOADER_PROGRAM);
  return args;
}

// fenwo-sim on a terminal of its own, until the test ends (or Finish).
class TSimProgram {
 public:
  explicit TSimProgram(std::vector<std::string> args) {
    args.insert(args.begin(), FENWO_SIM_PROGRAM);
    process_ = std::make_unique<TProcess>(args);
    path_ = process_->FirstLine(5000);
    if (path_.empty()) throw std::runtime_error("fenwo-sim printed no path");
  }
  const std::string& Path() const { return path_; }
  // Stops the device as Ctrl-C does; it then writes its --dump.
  int Finish() {
    process_->Signal(SIGTERM);
    return process_->Wait(10000);
  }

 private:
  std::unique_ptr<TProcess> process_;
  std::string path_;
};

inline size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return lines.size();
}

}  // namespace fenwo
