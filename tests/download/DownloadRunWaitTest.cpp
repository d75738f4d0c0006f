// The download run's wait for the loader, health check and link test against the
// simulated device, the run's calls on its front, and the ends before the first page.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "line/LoaderConstants.h"
#include "tests/download/RunEvents.h"
#include "tests/download/RunFixture.h"

namespace fenwo {
namespace {

TEST(WaitingRun, CancelWhileWaitingAbortsWithinOnePass) {
  TRunFixture f("tiny13", {Fault("absent")});
  f.front.onPump = [&] {
    if (f.front.pumps == 3) f.run.FCancel = true;
  };
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Aborted);
  const std::vector<std::string> expected = {
      "arm:0",     Status(kWaitingText), kColourA, "pump", kColourB, "pump", kColourA, "pump", kColourB, "arm:1",
      kColourFace, Status(kAbortedText)};
  EXPECT_EQ(f.front.events, expected);
}

TEST(WaitingRun, KeyTypedWhileWaitingIsSentOnTheNextPass) {
  // The device syncs only on the right key; its health answer then ends the run.
  TRunFixture f("tiny13", {Fault("wrong-health")});
  f.front.settings[TSetting::Edit3] = "123456";
  f.front.onPump = [&] {
    if (f.front.pumps == 4) f.front.settings[TSetting::Edit3] = TRecordingFront::DefaultSettings()[TSetting::Edit3];
    if (f.front.pumps > 200) f.run.FCancel = true;  // never hang
  };
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::BadResponse);
  EXPECT_TRUE(f.front.Shown(kSyncText));
  EXPECT_GE(f.front.pumps, 5);
  EXPECT_LE(f.front.pumps, 8);
}

TEST(WaitingRun, KeyThatDoesNotConvertIsReportedAndEndsTheRun) {
  TRunFixture f("tiny13", {Fault("absent")});
  f.front.onPump = [&] {
    if (f.front.pumps == 2) f.front.settings[TSetting::Edit3] = "zz";
  };
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Error);
  EXPECT_EQ(f.front.exceptions, std::vector<std::string>{"'$zz' is not a valid integer value"});
  EXPECT_EQ(f.front.statusTexts, std::vector<std::string>{kWaitingText});
  EXPECT_EQ(f.front.events.back(), "arm:1");
}

TEST(WaitingRun, PortLostWhileWaitingIsTheOperatingSystemBox) {
  TRunFixture f("tiny13", {Fault("absent")});
  f.deviceUnplugged = true;
  f.front.onPump = [&] {
    if (f.front.pumps == 2) f.sim->Stop();
    if (f.front.pumps > 50) f.run.FCancel = true;  // never hang
  };
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::LostPort);
  ASSERT_EQ(f.front.boxes.size(), 1u);
  EXPECT_EQ(f.front.boxes[0].text, kLostPortText);
  EXPECT_EQ(f.front.boxes[0].caption, kLostPortCaption);
  EXPECT_EQ(f.front.boxes[0].icon, TIcon::Error);
  EXPECT_EQ(f.front.statusTexts, std::vector<std::string>{kWaitingText});
  EXPECT_EQ(f.front.events.back(), "arm:1");
}

TEST(WaitingRun, LineThatNeverFallsQuietEndsWithABox) {
  TPseudoTerminal line;
  std::atomic<bool> stop{false};
  std::thread chatter([&] {
    const std::string noise(16, 'x');
    while (!stop) {
      try {
        line.Feed(noise);
      } catch (...) {}
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  TRunFront front;
  TDownloadRun run(front);
  front.run = &run;
  front.settings[TSetting::comdevice] = line.SlavePath();
  front.onPump = [&] {
    if (front.pumps > 20) run.FCancel = true;  // a drain that does not end is the fault
  };
  run.Button1Click();
  stop = true;
  chatter.join();

  EXPECT_EQ(run.LastEnd(), TRunEnd::LineNotQuiet);
  ASSERT_EQ(front.boxes.size(), 1u);
  EXPECT_EQ(front.boxes[0].text, kLineNotQuietText);
  EXPECT_TRUE(front.armEnabled);
  EXPECT_FALSE(run.Line().FPort.IsOpen());
}

struct TEarlyEnd {
  const char* name;
  const char* fault;
  bool healthy;  // the health check passed and the link test began
  const char* text = kBadResponseText;
  TRunEnd end = TRunEnd::BadResponse;
};

class EarlyBadResponse : public ::testing::TestWithParam<TEarlyEnd> {};

TEST_P(EarlyBadResponse, EndsOnLightRedBeforeTheDeviceTable) {
  TRunFixture f("tiny13", {Fault(GetParam().fault)});
  f.deviceUnplugged = std::string(GetParam().fault).rfind("unplug", 0) == 0;
  f.front.deviceIndex = 6;
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), GetParam().end);
  EXPECT_EQ(f.front.Shown(kHealthyText), GetParam().healthy);
  EXPECT_EQ(f.front.ShownStartingWith(kLinkTestPrefix) > 0, GetParam().healthy);
  EXPECT_FALSE(f.front.Shown(kReliableText));
  EXPECT_TRUE(f.front.boxes.empty());
  EXPECT_TRUE(f.front.exceptions.empty());
  const std::vector<std::string> end(f.front.events.end() - 3, f.front.events.end());
  EXPECT_EQ(end, (std::vector<std::string>{Status(GetParam().text), kColourRed, "arm:1"}));
  EXPECT_EQ(f.sim->Flash(), f.initialFlash);
}

// Word 1 is the key after the one that framed, 2 to 4 the health check, 5 to 24 the
// first link-test batch (whose slot k answers word 4 + k).
INSTANTIATE_TEST_SUITE_P(
    Faults, EarlyBadResponse,
    ::testing::Values(
        TEarlyEnd{"WrongHealth", "wrong-health", false}, TEarlyEnd{"HealthAnswerFlipped", "flip:2", false},
        TEarlyEnd{"HealthStatusFlipped", "flip:2:0", false}, TEarlyEnd{"StopsBeforeHealthAnswer", "stop:2", false},
        TEarlyEnd{"LinkSlotTwoFlipped", "flip:6", true}, TEarlyEnd{"LinkSlotNineteenFlipped", "flip:23", true},
        TEarlyEnd{"StopsInLinkTest", "stop:30", true}, TEarlyEnd{"ResetInLinkTest", "reset:30", true},
        // The simulator closes its side of the line: the port is lost.
        TEarlyEnd{"UnpluggedInLinkTest", "unplug:30", true, kPortLostText, TRunEnd::LostPort}),
    [](const auto& info) { return std::string(info.param.name); });

struct TLateSetting {
  const char* name;
  TSetting setting;
  const char* text;
  const char* error;
};

class SettingAfterHealthCheck : public ::testing::TestWithParam<TLateSetting> {};

// timeoutv is read again to raise the read limit, Edit1 for the early load.
TEST_P(SettingAfterHealthCheck, ThatDoesNotConvertIsReportedAndEndsTheRun) {
  TRunFixture f("tiny13");
  f.front.onStatus = [&](const std::string& text) {
    if (text == kHealthyText) f.front.settings[GetParam().setting] = GetParam().text;
  };
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Error);
  EXPECT_EQ(f.front.exceptions, std::vector<std::string>{GetParam().error});
  EXPECT_EQ(f.front.statusTexts.back(), kHealthyText);
  EXPECT_EQ(f.front.events.back(), "arm:1");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingAfterHealthCheck,
    ::testing::Values(TLateSetting{"Timeout", TSetting::timeoutv, "abc", "'abc' is not a valid integer value"},
                      TLateSetting{"FillCount", TSetting::Edit1, "$FILLBYTE 10", "'' is not a valid integer value"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- line setup

struct TSetupCase {
  const char* name;
  TSetting setting;
  const char* text;
  bool armDisabled;       // the run got as far as disabling Arm
  const char* box;        // the message box, or none
  const char* exception;  // the error report, or none
  TRunEnd end;
};

class LineSetup : public ::testing::TestWithParam<TSetupCase> {};

TEST_P(LineSetup, FailureShowsOnceAndLeavesNothingOpen) {
  TRunFixture f("tiny13");
  const TSetupCase& c = GetParam();
  f.front.settings[c.setting] = c.setting == TSetting::comdevice ? f.dir / c.text : c.text;
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), c.end);
  EXPECT_TRUE(f.front.statusTexts.empty());
  const std::vector<bool> arm = c.armDisabled ? std::vector<bool>{false, true} : std::vector<bool>{};
  EXPECT_EQ(f.front.armStates, arm);
  if (c.box != nullptr) {
    ASSERT_EQ(f.front.boxes.size(), 1u);
    EXPECT_EQ(f.front.boxes[0].text, c.box);
  } else {
    EXPECT_TRUE(f.front.boxes.empty());
  }
  if (c.exception != nullptr) {
    ASSERT_EQ(f.front.exceptions.size(), 1u);
    EXPECT_NE(f.front.exceptions[0].find(c.exception), std::string::npos) << f.front.exceptions[0];
  } else {
    EXPECT_TRUE(f.front.exceptions.empty());
  }
  EXPECT_EQ(f.sim->WordsFramed(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSetup,
                         ::testing::Values(TSetupCase{"MaskDoesNotConvert", TSetting::drivemask0, " FE", false, nullptr,
                                                      "'$ FE' is not a valid integer value", TRunEnd::Error},
                                           TSetupCase{"NoSuchDevice", TSetting::comdevice, "no-such-device", true,
                                                      kCannotOpenText, nullptr, TRunEnd::SetupError},
                                           TSetupCase{"BaudDoesNotConvert", TSetting::combaud, "abc", true,
                                                      kBadParamsText, nullptr, TRunEnd::SetupError},
                                           TSetupCase{"TimeoutZero", TSetting::timeoutv, "0", true, nullptr,
                                                      "positive number", TRunEnd::Error}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the front's explicit calls

// Walks the front's steps in order.
class TSteps {
 public:
  explicit TSteps(const std::vector<std::string>& steps) : steps_(steps) {}
  bool Next(const std::string& step) {
    if (i_ < steps_.size() && steps_[i_] == step) {
      ++i_;
      return true;
    }
    ADD_FAILURE() << "step " << i_ << " is \"" << (i_ < steps_.size() ? steps_[i_] : "(end)") << "\"; expected \""
                  << step << "\"";
    return false;
  }
  // How many steps in a row begin with prefix, taken.
  size_t TakeAll(const std::string& prefix) {
    size_t n = 0;
    while (i_ < steps_.size() && steps_[i_].rfind(prefix, 0) == 0) ++i_, ++n;
    return n;
  }
  bool AtEnd() const { return i_ == steps_.size(); }

 private:
  const std::vector<std::string>& steps_;
  size_t i_ = 0;
};

std::string ProgressStep(const char* phase, uint32_t done, uint32_t total) {
  return std::string("progress:") + phase + " " + std::to_string(done) + "/" + std::to_string(total);
}

// Up to the end of the link test: each part announced before its texts, the waiting
// ticks only while waiting, the link test's countdown as progress texts.
void ExpectStepsUpToTheLinkTest(TSteps& s, const std::vector<uint32_t>& waitingMs) {
  ASSERT_TRUE(s.Next("phase:waiting"));
  const size_t ticks = s.TakeAll("waiting");
  EXPECT_GE(ticks, 1u);
  EXPECT_EQ(ticks, waitingMs.size());
  for (size_t k = 1; k < waitingMs.size(); ++k) EXPECT_GE(waitingMs[k], waitingMs[k - 1]) << k;
  ASSERT_TRUE(s.Next("phase:health"));
  ASSERT_TRUE(s.Next("phase:linktest"));
  // Each batch's progress, milliseconds done of the test's length, and its countdown
  // text; the last progress says the test is done.
  size_t batches = 0;
  while (s.TakeAll("progress:linktest ") == 1) {
    if (s.TakeAll(std::string("progress-text:") + kLinkTestPrefix) != 1) break;
    ++batches;
  }
  EXPECT_GE(batches, 1u);
}

// The link test's progress rises to its length and ends there.
void ExpectLinkTestProgress(const std::vector<TRecordingFront::TProgress>& progress, uint32_t lengthMs) {
  uint32_t last = 0;
  size_t seen = 0;
  for (const auto& p : progress) {
    if (p.phase != TPhase::LinkTest) continue;
    ++seen;
    EXPECT_EQ(p.total, lengthMs);
    EXPECT_GE(p.done, last);
    EXPECT_LE(p.done, lengthMs);
    last = p.done;
  }
  EXPECT_GE(seen, 2u);
  EXPECT_EQ(last, lengthMs);
}

TEST(FrontCalls, ProgrammingRunAnnouncesEachPartBeforeItsProgress) {
  TRunFixture f("tiny13");
  f.front.settings[TSetting::Edit1] = "$FILLBYTE 40 $A5";
  f.front.deviceIndex = 4;  // no safety limit: any first word; 16-word pages
  f.Run();
  ASSERT_EQ(f.run.LastEnd(), TRunEnd::Happy);

  TSteps s(f.front.steps);
  ExpectStepsUpToTheLinkTest(s, f.front.waitingMs);
  ExpectLinkTestProgress(f.front.progress, LinkTestMs);
  ASSERT_TRUE(s.Next("phase:programming"));
  ASSERT_TRUE(s.Next("prepare:4 40"));  // the image, loaded for the pages, goes to the front
  for (uint32_t index : {0u, 32u}) {
    ASSERT_TRUE(s.Next(ProgressStep("programming", index, 40)));
    ASSERT_TRUE(s.Next("progress-text:" + (kProgrammingPrefix + std::to_string(index))));
  }
  ASSERT_TRUE(s.Next(ProgressStep("programming", 40, 40)));
  ASSERT_TRUE(s.Next("phase:verify"));
  ASSERT_TRUE(s.Next(ProgressStep("verify", 0, 64)));
  ASSERT_TRUE(s.Next("progress-text:" + (kUploadingPrefix + std::string("0"))));
  ASSERT_TRUE(s.Next(ProgressStep("verify", 64, 64)));
  EXPECT_TRUE(s.AtEnd());

  // The progress texts are the status line's texts as well; the end is not one of them.
  EXPECT_TRUE(f.front.Shown(kProgrammingPrefix + std::string("32")));
  EXPECT_EQ(f.front.statusTexts.back(), kHappyText);
  EXPECT_TRUE(f.front.portFailures.empty());
}

TEST(FrontCalls, UploadRunAnnouncesItsPartsInOrder) {
  TRunFixture f("tiny13");
  f.front.upload = true;
  f.Run();
  ASSERT_EQ(f.run.LastEnd(), TRunEnd::SaveCancelled);

  TSteps s(f.front.steps);
  ExpectStepsUpToTheLinkTest(s, f.front.waitingMs);
  ASSERT_TRUE(s.Next("phase:upload"));
  for (uint32_t offset = 0; offset < 928; offset += 64) {
    ASSERT_TRUE(s.Next(ProgressStep("upload", offset, 960)));
    ASSERT_TRUE(s.Next("progress-text:" + (kUploadingPrefix + std::to_string(offset))));
  }
  ASSERT_TRUE(s.Next(ProgressStep("upload", 960, 960)));
  EXPECT_TRUE(s.AtEnd());
}

// The tick comes right before the cancel flag is read: a flag set from it (as --wait
// does) ends the run in the same pass, before that pass sends anything.
TEST(FrontCalls, CancelFromTheWaitingTickEndsThatPass) {
  TRunFixture f("tiny13", {Fault("absent")});
  f.front.onWaiting = [&](uint32_t) {
    if (f.front.waitingMs.size() == 3) f.run.FCancel = true;
  };
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Aborted);
  EXPECT_EQ(f.front.steps, (std::vector<std::string>{"phase:waiting", "waiting", "waiting", "waiting"}));
  EXPECT_EQ(f.run.Line().Counters().writes, 2u) << "one sync word in each of the two passes before";
  EXPECT_EQ(f.front.statusTexts.back(), kAbortedText);
}

struct TPortFailureCase {
  const char* name;
  std::function<void(TRunFixture&)> arrange;
  const char* text;
  const char* caption;
  const char* reason;  // a part of the port's reason; "" for any reason at all
  TRunEnd end;
};

class PortFailure : public ::testing::TestWithParam<TPortFailureCase> {};

// The port's own reason goes to the front with the failure; the box is the same as ever.
TEST_P(PortFailure, HandsThePortsReasonToTheFront) {
  const TPortFailureCase& c = GetParam();
  TRunFixture f("tiny13", {Fault("absent")});
  c.arrange(f);
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), c.end);
  ASSERT_EQ(f.front.portFailures.size(), 1u);
  EXPECT_EQ(f.front.portFailures[0].text, c.text);
  EXPECT_EQ(f.front.portFailures[0].caption, c.caption);
  const std::string& reason = f.front.portFailures[0].reason;
  EXPECT_FALSE(reason.empty());
  EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  ASSERT_EQ(f.front.boxes.size(), 1u);
  EXPECT_EQ(f.front.boxes[0].text, c.text);
  EXPECT_EQ(f.front.boxes[0].caption, c.caption);
  EXPECT_EQ(f.front.boxes[0].icon, TIcon::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PortFailure,
    ::testing::Values(
        TPortFailureCase{"DoesNotOpen",
                         [](TRunFixture& f) { f.front.settings[TSetting::comdevice] = f.dir / "no-such-port"; },
                         kCannotOpenText, kCannotOpenCaption, "no-such-port: ", TRunEnd::SetupError},
        TPortFailureCase{"RefusesTheSettings", [](TRunFixture& f) { f.front.settings[TSetting::combits] = "9"; },
                         kRefusedText, kBadParamsCaption, "9 bits", TRunEnd::SetupError},
        TPortFailureCase{"LostWhileWaiting",
                         [](TRunFixture& f) {
                           f.deviceUnplugged = true;
                           f.front.onPump = [&f] {
                             if (f.front.pumps == 2) f.sim->Stop();
                             if (f.front.pumps > 50) f.run.FCancel = true;  // never hang
                           };
                         },
                         kLostPortText, kLostPortCaption, "", TRunEnd::LostPort}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwo
