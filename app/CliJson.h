#pragma once
// The command line's progress stream under --progress json: one JSON object per line on
// standard error, for an editor or a script to follow the run. The objects go out
// through standard error's output queue (platform/OutputQueue), so that a reader who
// stops reading never holds the run up; the closing object says how many lines were
// dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CliMessages.h"
#include "line/Front.h"

namespace fenwo {

struct TRunReport;

class TJsonProgress {
 public:
  void Phase(TPhase phase);
  void Status(TPhase phase, const std::string& text);
  void Waiting(int64_t seconds);
  // Bytes done of the part's total with their rate; for the link test milliseconds done
  // of its length, without a rate.
  void Progress(TPhase phase, uint32_t done, uint32_t total, std::optional<double> bytesPerSecond);
  void Message(TMessageKind kind, const std::string& text);
  void Failure(const TRunReport& report);
  // The closing object; then waits, within a bound, until the lines have gone out.
  void End(const char* result, const std::string& status, const std::string& summary, int exitStatus);
};

// The message object for text, as one line with its line end (for a stop note).
std::string JsonMessageLine(TMessageKind kind, const std::string& text);

// A usage error under --progress json: its message and the closing object.
void JsonUsageError(const std::string& message);

// Whether the command's arguments ask for --progress json (before they are parsed, so
// that a usage error among them comes as JSON too).
bool AsksForJsonProgress(const std::vector<std::string>& args);

}  // namespace fenwo
