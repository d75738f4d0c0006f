/*
 * Draws one line in place on standard error and takes it away again. The public calls format their
 * numbers, Bar adds the label and the scaled bar, and Draw writes the result over the previous
 * line and sets shown_, which Clear resets.
 */
#include "app/CliBar.h"

#include <cstdio>

#include "download/DownloadRun.h"

namespace fenwo {

namespace {

constexpr int kBarWidth = 24;

}  // namespace

void TTerminalBar::Waiting(uint32_t seconds) {
  Draw(std::string(kWaitingText) + "  " + std::to_string(seconds) + " s");
}

void TTerminalBar::LinkTest(double elapsedMs, double lengthMs) {
  const double remaining = (lengthMs - elapsedMs) / 1000.0;
  char detail[64];
  std::snprintf(detail, sizeof detail, "%4.1f s left", remaining > 0 ? remaining : 0.0);
  // A zero length shows a full bar instead of dividing by zero.
  Bar("link test", lengthMs > 0 ? elapsedMs / lengthMs : 1.0, detail);
}

void TTerminalBar::Transfer(TPhase phase, uint32_t done, uint32_t total, double rate) {
  const char* label = phase == TPhase::Programming ? "programming"
                      : phase == TPhase::Verify    ? "verifying"
                                                   : "uploading";
  char left[32] = "--:--";
  if (rate > 0) {
    // Needs done <= total, as the unsigned difference would wrap. With 6144 bytes left at 1024 per
    // second this gives 6, shown as 0:06.
    const long s = static_cast<long>((total - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
  }
  char detail[96];
  std::snprintf(detail, sizeof detail, "%u/%u bytes  %.1f KiB/s  %s left", done, total, rate / 1024, left);
  Bar(label, total == 0 ? 1.0 : static_cast<double>(done) / total, detail);
}

void TTerminalBar::Bar(const char* label, double fraction, const std::string& detail) {
  // The clamp keeps filled within 0 to kBarWidth; outside it, a count below would turn negative
  // and become a huge size_t.
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  char line[160];
  std::snprintf(line, sizeof line, "%-11s [%s] %s", label, bar.c_str(), detail.c_str());
  Draw(line);
}

void TTerminalBar::Draw(const std::string& text) {
  std::fflush(stdout);
  // The erase code after the text removes the tail of a longer earlier line.
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void TTerminalBar::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace fenwo
