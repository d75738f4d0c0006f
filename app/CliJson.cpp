/*
 * Turns the events of a run into JSON objects of one line each and hands them to standard error's
 * output queue. Each TJsonProgress method builds its object and passes it to Put, except End,
 * which goes through PutEnd: that one adds the count of dropped lines and then waits for the queue
 * to empty. The class holds no state of its own; the queue is what the calls share. End belongs
 * after the other calls, since its object closes the stream.
 */
#include "app/CliJson.h"

#include <chrono>
#include <vector>

#include "app/JsonLine.h"
#include "download/RunReport.h"
#include "platform/OutputQueue.h"

namespace fenwo {

namespace {

// How long the end waits for a reader who takes no line at all before it gives up on
// the lines still queued.
constexpr auto kDrainStall = std::chrono::milliseconds(1000);

// The names of the parts in the objects.
const char* PhaseKey(TPhase phase) {
  // Readers match on these keys, so a changed one breaks them. Without a default, a compiler that
  // checks enum switches can point out a phase that has no key here; at run time it would come out
  // as an empty string.
  switch (phase) {
    case TPhase::Waiting: return "waiting";
    case TPhase::HealthCheck: return "health_check";
    case TPhase::LinkTest: return "link_test";
    case TPhase::Programming: return "programming";
    case TPhase::Verify: return "verify";
    case TPhase::Upload: return "upload";
  }
  return "";
}

const char* KindKey(TMessageKind kind) {
  switch (kind) {
    case TMessageKind::Error: return "error";
    case TMessageKind::Warning: return "warning";
    case TMessageKind::Note: return "note";
    case TMessageKind::Hint: return "hint";
    case TMessageKind::Info: return "info";
  }
  return "";
}

// Shared by the run's messages, the stop note and usage errors, so that a reader meets one shape
// for all three.
TJsonLine MessageObject(TMessageKind kind, const std::string& text) {
  TJsonLine object;
  object.Add("event", "message").Add("kind", KindKey(kind)).Add("text", text);
  return object;
}

void Put(const TJsonLine& object) { TOutputQueue::StandardError().Put(object.Text() + "\n"); }

// The closing object, always queued, and the wait for the lines to go out.
void PutEnd(const char* result, const std::string& status, const std::string& summary, int exitStatus) {
  TOutputQueue& queue = TOutputQueue::StandardError();
  TJsonLine object;
  // The drop count is read before this object is queued, so it covers losses up to here and not
  // lines that the wait below gives up on.
  object.Add("event", "end")
      .Add("result", result)
      .Add("status", status)
      .Add("summary", summary)
      .Add("exit", exitStatus)
      .Add("dropped", static_cast<int64_t>(queue.Dropped()));
  queue.Put(object.Text() + "\n", true);
  (void)queue.Drain(kDrainStall);
}

}  // namespace

void TJsonProgress::Phase(TPhase phase) { Put(TJsonLine().Add("event", "phase").Add("phase", PhaseKey(phase))); }

void TJsonProgress::Status(TPhase phase, const std::string& text) {
  Put(TJsonLine().Add("event", "status").Add("phase", PhaseKey(phase)).Add("text", text));
}

void TJsonProgress::Waiting(int64_t seconds) { Put(TJsonLine().Add("event", "waiting").Add("seconds", seconds)); }

void TJsonProgress::Progress(TPhase phase, uint32_t done, uint32_t total, std::optional<double> bytesPerSecond) {
  TJsonLine object;
  object.Add("event", "progress").Add("phase", PhaseKey(phase)).Add("done", done).Add("total", total);
  // Without a rate the key is left out altogether, whereas a failure's missing address is written
  // as null.
  if (bytesPerSecond) object.Add("bytes_per_second", *bytesPerSecond);
  Put(object);
}

void TJsonProgress::Message(TMessageKind kind, const std::string& text) { Put(MessageObject(kind, text)); }

void TJsonProgress::Failure(const TRunReport& report) {
  TJsonLine failure;
  failure.Add("event", "failure").Add("place", PlaceName(report.place));
  if (report.address) {
    failure.Add("address", *report.address);
  } else {
    failure.AddNull("address");
  }
  failure.Add("where", report.Where()).Add("seen", report.seen).Add("text", report.Text());
  failure.Add("port_lost", report.portLost).Add("cancelled", report.cancelled);
  if (report.mismatch) {
    const TVerifyMismatch& m = *report.mismatch;
    failure.Add("mismatch", TJsonLine()
                                .Add("count", m.count)
                                .Add("first", m.first)
                                .Add("last", m.last)
                                .Add("written", static_cast<uint32_t>(m.written))
                                .Add("read", static_cast<uint32_t>(m.read)));
  }
  Put(failure);
}

void TJsonProgress::End(const char* result, const std::string& status, const std::string& summary, int exitStatus) {
  PutEnd(result, status, summary, exitStatus);
}

std::string JsonMessageLine(TMessageKind kind, const std::string& text) {
  return MessageObject(kind, text).Text() + "\n";
}

// The text goes out twice, as an error message and as the closing summary, so a reader who looks
// at only one of them still gets it. The status stays empty and the exit is 2.
void JsonUsageError(const std::string& message) {
  Put(MessageObject(TMessageKind::Error, message));
  PutEnd("error", "", message, 2);
}

bool AsksForJsonProgress(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == "--progress=json") return true;
    // The value may be the next argument: with "--progress" at index 1 of three, index 2 must be
    // "json". As the last argument it has no value to look at, and the answer stays false.
    if (args[i] == "--progress" && i + 1 < args.size() && args[i + 1] == "json") return true;
  }
  return false;
}

}  // namespace fenwo
