#pragma once
// The command line's own messages on standard error, by kind, and where they go: plain
// lines ("fenwo-loader: ..." for errors, "warning: ...", "note: ..."), or the front's
// JSON lines under --progress json.

#include <cstdio>
#include <functional>
#include <string>

namespace fenwo {

enum class TMessageKind {
  Error,    // what ended the command or the run
  Warning,  // what is probably a mistake, though the command goes on
  Note,     // what the user should know
  Hint,     // what to check or try
  Info,     // what -v shows, and the closing summary
};

using TMessageSink = std::function<void(TMessageKind, const std::string&)>;

// A message as a plain line on standard error.
inline void PrintMessage(TMessageKind kind, const std::string& text) {
  switch (kind) {
    case TMessageKind::Error: std::fprintf(stderr, "fenwo-loader: %s\n", text.c_str()); break;
    case TMessageKind::Warning: std::fprintf(stderr, "warning: %s\n", text.c_str()); break;
    case TMessageKind::Note: std::fprintf(stderr, "note: %s\n", text.c_str()); break;
    case TMessageKind::Hint: std::fprintf(stderr, "hint: %s\n", text.c_str()); break;
    case TMessageKind::Info: std::fprintf(stderr, "%s\n", text.c_str()); break;
  }
  std::fflush(stderr);
}

}  // namespace fenwo
