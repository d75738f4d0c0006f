// The download run's upload against the simulated device: what is read, what reaches
// the saved file, and every way an upload ends.

#include <gtest/gtest.h>

#include <sys/resource.h>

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

TEST(UploadRun, ReadsUpToTheLimitClosesThePortThenSaves) {
  // The answer to the last word of a link-test batch comes back in slot 0 of the next
  // one, which is never judged: a bit flipped there passes unseen.
  const std::string contents = std::string(1, '\0') + RandomBytes(1023, 9);
  TRunFixture f("tiny13", {Fault("flip:24")}, contents);
  // The branch and the device type are read after the link test.
  f.front.upload = false;
  f.front.deviceIndex = 6;
  f.front.onStatus = [&](const std::string& text) {
    if (text == kSyncText) f.run.FCancel = true;  // too late: the run goes on
    if (text == kReliableText) {
      f.front.upload = true;
      f.front.deviceIndex = 0;
    }
  };
  f.front.saveConfirmed = true;
  f.front.saveFileName = f.dir / "up.hex";
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Saved);
  TEvents e(f.front.events);
  ExpectUpToReliableLink(e, false);
  for (uint32_t offset = 0; offset < 928; offset += 64) {
    ASSERT_TRUE(e.Expect(Status(kUploadingPrefix + std::to_string(offset))));
    ASSERT_TRUE(e.Expect("pump"));
  }
  ASSERT_TRUE(e.Expect(Status("uploaded 960 bytes")));
  ASSERT_TRUE(e.Expect("arm:1"));
  ASSERT_TRUE(e.Expect("save"));
  EXPECT_TRUE(e.AtEnd()) << e.Rest();
  EXPECT_FALSE(f.front.portOpenAtSaveDialog);

  const std::string saved = LoadImage(f.front.saveFileName, nullptr);
  EXPECT_EQ(saved, f.FlashBytes(0, 928));
  EXPECT_EQ(saved.substr(0, 928), contents.substr(0, 928));
  // Each word twice, and one read word more; the next block's batch goes out before
  // the echo of this one is read.
  const TLineCounters block =
      Minus(f.front.At(kUploadingPrefix + std::string("128")), f.front.At(kUploadingPrefix + std::string("64")));
  EXPECT_EQ(block.writes, 1u);
  EXPECT_EQ(block.reads, 1u);
  EXPECT_EQ(block.charactersWritten, 65u * SlotLength);
  EXPECT_EQ(Minus(f.front.At("uploaded 960 bytes"), f.front.At(kReliableText)).writes, 15u);
  EXPECT_EQ(f.run.Line().Counters().charactersRead, f.run.Line().Counters().charactersWritten);
}

// Asked for raw bytes, the save writes the flash as it is, not its Intel HEX text.
TEST(UploadRun, SavesRawBytesWhenAsked) {
  TRunFixture f("tiny13", {}, std::string(1, '\0') + RandomBytes(1023, 14));
  f.front.upload = true;
  f.front.deviceIndex = 0;
  f.front.saveConfirmed = true;
  f.front.saveFileName = f.dir / "up.bin";
  f.run.SetSaveRaw(true);
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Saved);
  EXPECT_EQ(ReadFile(f.front.saveFileName), f.FlashBytes(0, 928));
}

TEST(UploadRun, WholeAddressRangeWithoutSafetyLimit) {
  TRunFixture f("tiny85", {}, std::string(1, '\0') + RandomBytes(8191, 10));
  f.front.upload = true;
  f.front.deviceIndex = 6;
  f.front.saveConfirmed = true;
  f.front.saveFileName = f.dir / "up.hex";
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Saved);
  EXPECT_EQ(f.front.statusTexts.back(), "uploaded 65536 bytes");
  EXPECT_EQ(Minus(f.front.At("uploaded 65536 bytes"), f.front.At(kUploadingPrefix + std::string("0"))).reads, 1024u);
  // The device answers addresses beyond its 8 KiB modulo its flash size.
  const std::vector<uint8_t> flash = f.sim->Flash();
  std::string expected;
  for (int copy = 0; copy < 8; ++copy) expected.append(flash.begin(), flash.end());
  EXPECT_EQ(LoadImage(f.front.saveFileName, nullptr), expected);
}

struct TSaveCase {
  const char* name;
  bool confirm;
  const char* fileName;  // in the test's folder
  TRunEnd end;
};

class UploadSave : public ::testing::TestWithParam<TSaveCase> {};

TEST_P(UploadSave, TheRunHasEndedAndNothingIsWritten) {
  TRunFixture f("tiny13");
  f.front.upload = true;
  f.front.saveConfirmed = GetParam().confirm;
  f.front.saveFileName = f.dir / GetParam().fileName;
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), GetParam().end);
  EXPECT_EQ(f.front.saveDialogs, 1);
  EXPECT_EQ(f.front.statusTexts.back(), "uploaded 960 bytes");
  EXPECT_FALSE(std::filesystem::exists(f.front.saveFileName));
  if (GetParam().end == TRunEnd::SaveFailed) {
    ASSERT_EQ(f.front.exceptions.size(), 1u);
    EXPECT_NE(f.front.exceptions[0].find("Cannot create file"), std::string::npos) << f.front.exceptions[0];
  } else {
    EXPECT_TRUE(f.front.exceptions.empty());
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.Path()), {}), 0)
      << "no file, no temporary left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadSave,
                         ::testing::Values(TSaveCase{"DialogCancelled", false, "up.hex", TRunEnd::SaveCancelled},
                                           TSaveCase{"FolderMissing", true, "missing/up.hex", TRunEnd::SaveFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

// A save that falls short (here: the file size limit, as a full disk would) is shown,
// and the file that was there before keeps its contents.
TEST(UploadRun, SaveThatFallsShortIsShownAndKeepsTheOldFile) {
  TRunFixture f("tiny13");
  f.front.upload = true;
  f.front.saveConfirmed = true;
  f.front.saveFileName = f.dir / "up.hex";
  WriteFile(f.front.saveFileName, "the old contents");

  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto oldFileSizeHandler = signal(SIGXFSZ, SIG_IGN);
  bool limited = false;
  auto restore = [&] {
    if (limited) setrlimit(RLIMIT_FSIZE, &saved);
    limited = false;
  };
  f.front.onStatus = [&](const std::string& text) {
    if (text.rfind(kUploadedPrefix, 0) != 0) return;
    struct rlimit small = saved;
    small.rlim_cur = 1000;  // the Intel HEX text of 928 bytes is longer
    limited = setrlimit(RLIMIT_FSIZE, &small) == 0;
  };
  f.front.onMessageBox = [&](const TRecordingFront::TBox&) { restore(); };
  f.Run();
  restore();
  signal(SIGXFSZ, oldFileSizeHandler);

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::SaveFailed);
  ASSERT_EQ(f.front.boxes.size(), 1u);
  EXPECT_EQ(f.front.boxes[0].caption, kSaveFailedCaption);
  EXPECT_EQ(f.front.boxes[0].icon, TIcon::Error);
  EXPECT_NE(f.front.boxes[0].text.find(f.front.saveFileName), std::string::npos) << f.front.boxes[0].text;
  EXPECT_NE(f.front.boxes[0].text.find("File too large"), std::string::npos) << "the system's reason";
  EXPECT_EQ(ReadFile(f.front.saveFileName), "the old contents");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.Path()), {}), 1) << "no temporary left";
}

class LostDuringUpload : public ::testing::TestWithParam<const char*> {};

TEST_P(LostDuringUpload, SavesNothingAndShowsNoDialog) {
  TRunFixture f("tiny13");
  f.front.upload = true;
  f.front.saveConfirmed = true;
  f.front.saveFileName = f.dir / "up.hex";
  const bool unplug = std::string(GetParam()) == "Unplugged";
  f.deviceUnplugged = unplug;
  f.front.onStatus = [&](const std::string& text) {
    if (text != kUploadingPrefix + std::string("128")) return;
    if (unplug)
      f.sim->Stop();
    else
      f.sim->Reset();
  };
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), unplug ? TRunEnd::LostPort : TRunEnd::BadResponse);
  EXPECT_EQ(f.front.statusTexts.back(), unplug ? kPortLostText : kBadResponseText);
  EXPECT_EQ(f.front.statusColours.back(), clLightRed);
  EXPECT_EQ(f.front.saveDialogs, 0);
  EXPECT_FALSE(std::filesystem::exists(f.front.saveFileName));
  EXPECT_EQ(f.front.events.back(), "arm:1");
}

INSTANTIATE_TEST_SUITE_P(Faults, LostDuringUpload, ::testing::Values("Unplugged", "Reset"),
                         [](const auto& info) { return std::string(info.param); });

// ---------------------------------------------------------------- waiting, health, link

}  // namespace
}  // namespace fenwo
