#pragma once
// What the download run's suites share: the recorded events walked in order, the
// colours and status texts as recorded, the line's counters between two points.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "download/DownloadRun.h"
#include "tests/download/RunFixture.h"

namespace fenwo {

inline std::string Hex6(TColor colour) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(colour));
  return text;
}
inline const std::string kColourA = "colour:" + Hex6(clWaitingA);
inline const std::string kColourB = "colour:" + Hex6(clWaitingB);
inline const std::string kColourSynced = "colour:" + Hex6(clSynced);
inline const std::string kColourRed = "colour:" + Hex6(clLightRed);
inline const std::string kColourFace = "colour:" + Hex6(clBtnFace);

inline std::string Status(const std::string& text) { return "status:" + text; }

// Walks the recorded events in order.
class TEvents {
 public:
  explicit TEvents(const std::vector<std::string>& events) : events_(events) {}

  // The next event must be this one.
  bool Expect(const std::string& event) {
    if (i_ >= events_.size()) {
      ADD_FAILURE() << "events ended; expected \"" << event << "\"";
      return false;
    }
    if (events_[i_] != event) {
      ADD_FAILURE() << "event " << i_ << " is \"" << events_[i_] << "\"; expected \"" << event << "\"";
      return false;
    }
    ++i_;
    return true;
  }
  // Takes the next event if it is this one.
  bool Take(const std::string& event) {
    if (i_ < events_.size() && events_[i_] == event) {
      ++i_;
      return true;
    }
    return false;
  }
  // Takes the next event if it begins with prefix; the rest goes to tail.
  bool TakePrefix(const std::string& prefix, std::string& tail) {
    if (i_ < events_.size() && events_[i_].rfind(prefix, 0) == 0) {
      tail = events_[i_].substr(prefix.size());
      ++i_;
      return true;
    }
    return false;
  }
  bool AtEnd() const { return i_ == events_.size(); }
  std::string Rest() const {
    std::string rest;
    for (size_t k = i_; k < events_.size(); ++k) rest += events_[k] + "\n";
    return rest;
  }

 private:
  const std::vector<std::string>& events_;
  size_t i_ = 0;
};

// From Arm up to and including the pump after "Link is reliable.": the waiting passes
// blink and pump once each, the health check pumps after its texts, every link-test
// pass pumps inside its exchange, and the countdown runs down from 1900.
inline void ExpectUpToReliableLink(TEvents& e, bool checksumPrompt) {
  ASSERT_TRUE(e.Expect("arm:0"));
  ASSERT_TRUE(e.Expect(Status(kWaitingText)));
  int passes = 0;
  while (!e.Take(Status(kSyncText))) {
    ASSERT_TRUE(e.Expect(passes % 2 == 0 ? kColourA : kColourB)) << "waiting pass " << passes;
    ASSERT_TRUE(e.Expect("pump"));
    ++passes;
  }
  EXPECT_GE(passes, 1);
  ASSERT_TRUE(e.Expect(kColourSynced));
  ASSERT_TRUE(e.Expect("pump"));
  ASSERT_TRUE(e.Expect(Status(kHealthyText)));
  ASSERT_TRUE(e.Expect("pump"));
  if (checksumPrompt) {
    ASSERT_TRUE(e.Expect("checksum:8"));
  }
  std::string tail;
  long last = LinkTestMs + 1;
  int linkPasses = 0;
  while (e.TakePrefix(Status(kLinkTestPrefix), tail)) {
    const long remaining = std::stol(tail);
    EXPECT_EQ(tail.back(), ')');
    if (linkPasses == 0) {
      EXPECT_GE(remaining, LinkTestMs - 100);
    }
    EXPECT_LE(remaining, last);
    last = remaining;
    ASSERT_TRUE(e.Expect("pump"));
    ++linkPasses;
  }
  EXPECT_GE(linkPasses, 1);
  EXPECT_LE(last, 0 + 100) << "the link test ends once 1900 ms have passed";
  ASSERT_TRUE(e.Expect(Status(kReliableText)));
  ASSERT_TRUE(e.Expect("pump"));
}

inline TLineCounters Minus(const TLineCounters& a, const TLineCounters& b) {
  return {a.writes - b.writes, a.reads - b.reads, a.charactersWritten - b.charactersWritten,
          a.charactersRead - b.charactersRead};
}

inline std::string Erased(size_t n) { return std::string(n, static_cast<char>(0xFF)); }

}  // namespace fenwo
