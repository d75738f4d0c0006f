// The download run against the simulated device: the exact course of every branch,
// what reaches the device's flash and the saved file, and every way a run ends.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <thread>

#include "download/DownloadRun.h"
#include "tests/download/RunFixture.h"
#include "fileformatreader/fileformatreader.h"
#include "line/LoaderConstants.h"

namespace fenwo {
namespace {

std::string Hex6(TColor colour) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(colour));
  return text;
}
const std::string kColourA = "colour:" + Hex6(clWaitingA);
const std::string kColourB = "colour:" + Hex6(clWaitingB);
const std::string kColourSynced = "colour:" + Hex6(clSynced);
const std::string kColourRed = "colour:" + Hex6(clLightRed);
const std::string kColourFace = "colour:" + Hex6(clBtnFace);

std::string Status(const std::string& text) { return "status:" + text; }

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
void ExpectUpToReliableLink(TEvents& e, bool checksumPrompt) {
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

TLineCounters Minus(const TLineCounters& a, const TLineCounters& b) {
  return {a.writes - b.writes, a.reads - b.reads, a.charactersWritten - b.charactersWritten,
          a.charactersRead - b.charactersRead};
}

std::string Erased(size_t n) { return std::string(n, static_cast<char>(0xFF)); }

// An Intel HEX file of image whose first record's checksum is wrong.
void WriteHexWithChecksumError(const std::string& path, const std::string& image) {
  ASSERT_EQ(SaveImage(path, image), 0);
  std::string text = ReadFile(path);
  const size_t end = text.find("\r\n");
  ASSERT_NE(end, std::string::npos);
  char& digit = text[end - 1];
  digit = digit == '0' ? '1' : '0';
  WriteFile(path, text);
}

// ---------------------------------------------------------------- programming

TEST(ProgrammingRun, ProgramsVerifiesInOrderWithTwoTransfersPerPageAndOnePerBlock) {
  TRunFixture f("tiny13");
  // 927 bytes: padded to 928, the byte limit itself; the first word is the device's.
  std::string image = f.FirstWord() + RandomBytes(925, 1);
  WriteHexWithChecksumError(f.dir / "flash.hex", image);
  f.front.settings[TSetting::Edit1] = f.dir / "flash.hex";
  f.front.checksumAnswer = true;  // OK: keep the records
  f.run.FCancel = true;           // a Cancel before Arm is forgotten
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Happy);
  TEvents e(f.front.events);
  ExpectUpToReliableLink(e, true);
  ASSERT_TRUE(e.Expect("pump"));  // the first page's read
  ASSERT_TRUE(e.Expect("checksum:8"));
  for (uint32_t index = 0; index < 928; index += 32) {
    ASSERT_TRUE(e.Expect(Status(kProgrammingPrefix + std::to_string(index))));
    ASSERT_TRUE(e.Expect("pump"));
    ASSERT_TRUE(e.Expect("pump"));
  }
  ASSERT_TRUE(e.Expect(Status(kProgrammingDoneText)));
  for (uint32_t offset = 0; offset < 928; offset += 64) {
    ASSERT_TRUE(e.Expect(Status(kUploadingPrefix + std::to_string(offset))));
    ASSERT_TRUE(e.Expect("pump"));
  }
  ASSERT_TRUE(e.Expect(Status(kHappyText)));
  ASSERT_TRUE(e.Expect("arm:1"));
  EXPECT_TRUE(e.AtEnd()) << e.Rest();

  image.push_back(static_cast<char>(0xFF));
  EXPECT_EQ(f.FlashBytes(0, 928), image);
  EXPECT_EQ(f.FlashBytes(928, 96), std::string(f.initialFlash.begin() + 928, f.initialFlash.end()))
      << "the loader's area is untouched";

  // One batch for the first page, two per page, one per verify block. A block's batch
  // goes out while the echo of the one before it comes back: one write and one read per
  // block from the second on. The page waits take the echo as it comes, so only the
  // total of what was read counts there: every echo character, none dropped.
  const TLineCounters first = Minus(f.front.At(kProgrammingPrefix + std::string("0")), f.front.At(kReliableText));
  EXPECT_EQ(first.writes, 1u);
  EXPECT_EQ(first.reads, 1u);
  EXPECT_EQ(first.charactersWritten, 17u * SlotLength);
  const TLineCounters page =
      Minus(f.front.At(kProgrammingPrefix + std::string("32")), f.front.At(kProgrammingPrefix + std::string("0")));
  EXPECT_EQ(page.writes, 2u);
  EXPECT_EQ(page.charactersWritten, (16u + 4 + 2) * SlotLength);
  const TLineCounters lastPage =
      Minus(f.front.At(kProgrammingDoneText), f.front.At(kProgrammingPrefix + std::string("896")));
  EXPECT_EQ(lastPage.writes, 2u);
  const TLineCounters block =
      Minus(f.front.At(kUploadingPrefix + std::string("128")), f.front.At(kUploadingPrefix + std::string("64")));
  EXPECT_EQ(block.writes, 1u);
  EXPECT_EQ(block.reads, 1u);
  EXPECT_EQ(block.charactersWritten, 33u * SlotLength);
  EXPECT_EQ(block.charactersRead, 33u * SlotLength);
  const TLineCounters verify = Minus(f.front.At(kHappyText), f.front.At(kProgrammingDoneText));
  EXPECT_EQ(verify.writes, 15u);
  EXPECT_EQ(f.run.Line().Counters().charactersRead, f.run.Line().Counters().charactersWritten);

  ASSERT_FALSE(f.front.progress.empty());
  std::vector<TRecordingFront::TProgress> p;
  for (const auto& each : f.front.progress)
    if (each.phase != TPhase::LinkTest) p.push_back(each);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.front().phase, TPhase::Programming);
  EXPECT_EQ(p.front().done, 0u);
  EXPECT_EQ(p.back().phase, TPhase::Verify);
  EXPECT_EQ(p.back().done, p.back().total);
}

// The pages a run programs and the blocks its verify reads, with and without the spans
// of a prepared application.
TEST(ProgramPlan, ThePagesThatMeetASpanAndTheirBlocks) {
  struct TCase {
    const char* name;
    uint32_t length, pageBytes;
    std::vector<TImageSpan> spans;
    std::vector<uint32_t> pages, blocks;
    uint32_t pageBytesTotal, own;
  };
  const std::vector<TCase> cases = {
      {"AllPagesWithoutSpans", 100, 64, {}, {0, 64}, {0, 64}, 100, 100},
      // The 82-byte blink on an ATtiny85: its two pages and the jump word's page.
      {"BlinkOnTiny85", 8064, 64, {{0, 82}, {8062, 8064}}, {0, 64, 8000}, {0, 64, 8000}, 192, 84},
      // 32-byte pages: one block holds two pages, of which only one is written.
      {"Tiny13HalfBlocks", 928, 32, {{0, 10}, {926, 928}}, {0, 896}, {0, 896}, 64, 12},
      {"Tiny13SecondPageOfABlock", 928, 32, {{0, 40}, {926, 928}}, {0, 32, 896}, {0, 896}, 96, 42},
      {"OverlappingSpans", 256, 64, {{0, 10}, {4, 20}, {200, 300}}, {0, 192}, {0, 192}, 128, 76},
      {"EmptyImageReadsOneBlock", 0, 64, {}, {}, {0}, 0, 0},
  };
  for (const TCase& c : cases) {
    const TProgramPlan plan = PlanPages(c.length, c.pageBytes, c.spans);
    EXPECT_EQ(plan.pages, c.pages) << c.name;
    EXPECT_EQ(plan.blocks, c.blocks) << c.name;
    EXPECT_EQ(plan.pageBytes, c.pageBytesTotal) << c.name;
    EXPECT_EQ(plan.ownBytes, c.own) << c.name;
  }
}

// With the spans of a prepared application, only the pages that meet one are written
// and compared: a page between keeps what the device held, also where it shares a
// verify block with a written page, and the verify does not count it.
TEST(ProgrammingRun, PreparedSpansWriteAndVerifyOnlyTheirPages) {
  const std::string old = RandomBytes(928, 31);
  TRunFixture f("tiny13", {}, old);
  std::string image = f.FirstWord() + RandomBytes(926, 32);
  WriteFile(f.dir / "flash.bin", image);
  f.front.settings[TSetting::Edit1] = f.dir / "flash.bin";
  f.front.deviceIndex = 0;
  f.front.preparedSpans = {{0, 10}, {926, 928}};
  f.Run();
  ASSERT_EQ(f.run.LastEnd(), TRunEnd::Happy) << f.front.statusTexts.back();
  EXPECT_EQ(f.front.ShownStartingWith(kProgrammingPrefix), 2u);
  const std::string device = f.FlashBytes(0, 928);
  const std::string before(f.initialFlash.begin(), f.initialFlash.begin() + 928);
  for (uint32_t page = 0; page < 928; page += 32) {
    const bool written = page == 0 || page == 896;
    EXPECT_EQ(device.substr(page, 32), (written ? image : before).substr(page, 32)) << "page " << page;
  }
  EXPECT_EQ(f.run.Report().bytes, 12u);
  EXPECT_EQ(f.run.Report().pages, 2u);
  EXPECT_EQ(f.run.Report().imagePages, 29u);
}

// Verify only: the image is checked and compared with the device, and nothing is written.
TEST(ProgrammingRun, VerifyOnlyComparesAndWritesNothing) {
  for (const bool same : {true, false}) {
    const std::string old = RandomBytes(928, 33);
    TRunFixture f("tiny13", {}, old);
    std::string image = f.FlashBytes(0, 300);
    if (!same) image[200] = static_cast<char>(~image[200]);
    WriteFile(f.dir / "flash.bin", image);
    f.front.settings[TSetting::Edit1] = f.dir / "flash.bin";
    f.front.deviceIndex = 0;
    f.run.SetVerifyOnly(true);
    f.Run();
    EXPECT_EQ(f.run.LastEnd(), same ? TRunEnd::Happy : TRunEnd::VerifyError) << same;
    EXPECT_EQ(f.front.ShownStartingWith(kProgrammingPrefix), 0u) << same;
    EXPECT_FALSE(f.front.Shown(kProgrammingDoneText)) << same;
    EXPECT_EQ(f.sim->Flash(), f.initialFlash) << same;
    if (!same) {
      ASSERT_TRUE(f.run.Report().mismatch.has_value());
      EXPECT_EQ(f.run.Report().mismatch->first, 200u);
    }
  }
}

TEST(ProgrammingRun, OddImageIsPaddedAndTheImageIsLoadedAfterTheLinkTest) {
  // A device without a safety limit takes any first instruction.
  TRunFixture f("tiny13");
  const std::string image = RandomBytes(33, 2);
  WriteFile(f.dir / "flash.bin", image);
  f.front.deviceIndex = 4;  // 16-word pages
  // What the early load reads is not used: this one would not even fit.
  f.front.settings[TSetting::Edit1] = "$FILLBYTE 70000 0";
  f.front.onStatus = [&](const std::string& text) {
    if (text == kReliableText) f.front.settings[TSetting::Edit1] = f.dir / "flash.bin";
  };
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Happy);
  EXPECT_EQ(f.front.ShownStartingWith(kProgrammingPrefix), 2u);
  EXPECT_TRUE(f.front.Shown(kProgrammingPrefix + std::string("32")));
  EXPECT_EQ(f.front.ShownStartingWith(kUploadingPrefix), 1u);
  // Byte 33 is the pad; the rest of the second page got filler words.
  EXPECT_EQ(f.FlashBytes(0, 64), image + Erased(31));
}

TEST(ProgrammingRun, EmptyImageWithoutSafetyLimitReadsOneBlockAndIsHappy) {
  TRunFixture f("tiny13");
  f.front.deviceIndex = 6;
  f.front.settings[TSetting::Edit1] = f.dir / "no-such-file.hex";
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Happy);
  EXPECT_EQ(f.front.ShownStartingWith(kProgrammingPrefix), 0u);
  const std::vector<std::string> tail(f.front.statusTexts.end() - 3, f.front.statusTexts.end());
  EXPECT_EQ(tail, (std::vector<std::string>{kProgrammingDoneText, kUploadingPrefix + std::string("0"), kHappyText}));
  EXPECT_EQ(Minus(f.front.At(kHappyText), f.front.At(kProgrammingDoneText)).writes, 1u);
  EXPECT_EQ(f.sim->Flash(), f.initialFlash);
}

// A verify-only run loads and checks the image as programming does, sends no page, and
// compares what it reads back: the device holds the image or it does not, and its flash
// is never touched either way.
struct TVerifyOnlyCase {
  const char* name;
  size_t changedByte;  // the image differs from the flash here; 0: it does not
  TRunEnd end;
};

class VerifyOnlyRun : public ::testing::TestWithParam<TVerifyOnlyCase> {};

TEST_P(VerifyOnlyRun, ComparesWithoutWriting) {
  const std::string contents = std::string(1, '\0') + RandomBytes(1023, 13);
  TRunFixture f("tiny13", {}, contents);
  std::string image = f.FirstWord() + contents.substr(2, 298);
  if (GetParam().changedByte != 0) image[GetParam().changedByte] ^= 0x10;
  WriteFile(f.dir / "flash.bin", image);
  f.front.settings[TSetting::Edit1] = f.dir / "flash.bin";
  f.front.deviceIndex = 0;
  f.run.SetVerifyOnly(true);
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), GetParam().end);
  EXPECT_EQ(f.front.ShownStartingWith(kProgrammingPrefix), 0u);
  EXPECT_FALSE(f.front.Shown(kProgrammingDoneText));
  EXPECT_EQ(f.front.ShownStartingWith(kUploadingPrefix), 5u) << "the image's 300 bytes, 64 a block";
  EXPECT_EQ(f.sim->Flash(), f.initialFlash);
  if (GetParam().changedByte != 0) {
    const uint32_t at = static_cast<uint32_t>(GetParam().changedByte);
    EXPECT_EQ(f.run.Report().seen, "1 byte differs at " + ReportHex(at, 4) + "; first at " + ReportHex(at, 4) +
                                       ": the image has " + ReportHex(static_cast<uint8_t>(image[at]), 2) +
                                       ", the device " + ReportHex(static_cast<uint8_t>(contents[at]), 2));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, VerifyOnlyRun,
                         ::testing::Values(TVerifyOnlyCase{"Held", 0, TRunEnd::Happy},
                                           TVerifyOnlyCase{"NotHeld", 0xA5, TRunEnd::VerifyError}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TRefusal {
  const char* name;
  std::vector<TSimFault> faults;
  std::function<std::string(const TRunFixture&)> image;  // empty result: no file at all
  const char* text;
  // How the report's text begins; the device's first word follows where it is named.
  const char* detail;
};

class ProgrammingRefusal : public ::testing::TestWithParam<TRefusal> {};

// The image is refused before any page goes out: the device has had the first page's
// read and nothing else.
TEST_P(ProgrammingRefusal, EndsOnLightRedWithTheFlashUntouched) {
  TRunFixture f("tiny13", GetParam().faults);
  const std::string image = GetParam().image(f);
  if (!image.empty()) {
    WriteFile(f.dir / "flash.bin", image);
    f.front.settings[TSetting::Edit1] = f.dir / "flash.bin";
  }
  f.Run();

  ASSERT_FALSE(f.front.statusTexts.empty());
  EXPECT_EQ(f.front.statusTexts.back(), GetParam().text);
  EXPECT_EQ(f.front.statusColours.back(), clLightRed);
  EXPECT_EQ(f.front.ShownStartingWith(kProgrammingPrefix), 0u);
  const TLineCounters after = Minus(f.run.Line().Counters(), f.front.At(kReliableText));
  EXPECT_EQ(after.writes, 1u);
  EXPECT_EQ(f.sim->Flash(), f.initialFlash);
  const std::vector<std::string> end(f.front.events.end() - 3, f.front.events.end());
  EXPECT_EQ(end, (std::vector<std::string>{Status(GetParam().text), kColourRed, "arm:1"}));
  ASSERT_EQ(f.front.failures.size(), 1u);
  EXPECT_EQ(f.front.failures[0].place, TRunPlace::Image);
  EXPECT_EQ(f.front.failures[0].Text().rfind(GetParam().detail, 0), 0u) << f.front.failures[0].Text();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgrammingRefusal,
    ::testing::Values(TRefusal{"OneByteOverTheLimit",
                               {},
                               [](const TRunFixture& f) { return f.FirstWord() + RandomBytes(927, 3); },
                               kTooBigText,
                               "image: 930 bytes, 2 more than the byte limit of 928 (tiny13)"},
                      TRefusal{"SecondByteOfTheFirstWordDiffers",
                               {},
                               [](const TRunFixture& f) {
                                 std::string image = f.FirstWord() + RandomBytes(98, 4);
                                 image[1] = static_cast<char>(image[1] ^ 0x01);
                                 return image;
                               },
                               kFirstInstructionText,
                               "image: bytes 0 and 1 are 0x"},
                      TRefusal{"EmptyImage",
                               {},
                               [](const TRunFixture&) { return std::string(); },
                               kFirstInstructionText,
                               "image: 0 bytes; the device's first word holds 0x"},
                      // The health check's third word brings the first flash word; a flipped bit in
                      // it makes the right image look wrong.
                      TRefusal{"FirstFlashWordReadWrong",
                               {Fault("flip:3")},
                               [](const TRunFixture& f) { return f.FirstWord() + RandomBytes(98, 5); },
                               kFirstInstructionText,
                               "image: bytes 0 and 1 are 0x"}),
    [](const auto& info) { return std::string(info.param.name); });

// An avr-gcc program built for the ATtiny85, on a front that checked no image (as the
// window's, whose checked image says nothing of the device): the run's own load finds
// the device, and the run ends before anything is written, detected or given.
TEST(ProgrammingRun, ElfBuiltForAnotherChipIsRefusedBeforeWriting) {
  const std::string elf = FENWO_SOURCE_DIR "/fuzz/corpus/elf/blink-attiny85";
  for (const bool detect : {false, true}) {
    SCOPED_TRACE(detect ? "detected" : "given");
    TRunFixture f("tiny13");
    f.front.settings[TSetting::Edit1] = elf;
    f.front.detectDevice = detect;
    f.Run();
    EXPECT_EQ(f.run.LastEnd(), TRunEnd::Error);
    ASSERT_EQ(f.front.exceptions.size(), 1u);
    EXPECT_EQ(f.front.exceptions[0], elf + " was built for the ATtiny85" +
                                         (detect ? "; the loader answers as an ATtiny13" : ", not for the ATtiny13") +
                                         "; nothing was written");
    EXPECT_EQ(f.front.ShownStartingWith(kProgrammingPrefix), 0u);
    EXPECT_EQ(f.sim->Flash(), f.initialFlash);
  }
}

TEST(ProgrammingRun, PagesTheDeviceRefusesShowAsVerifyError) {
  // Without a safety limit the image reaches into the loader's area, which the device
  // does not let anyone overwrite.
  TRunFixture f("tiny13");
  const std::string image = RandomBytes(1024, 6);
  WriteFile(f.dir / "flash.bin", image);
  f.front.settings[TSetting::Edit1] = f.dir / "flash.bin";
  f.front.deviceIndex = 4;
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::VerifyError);
  EXPECT_EQ(f.front.statusTexts.back(), kVerifyErrorText);
  EXPECT_EQ(f.front.statusColours.back(), clLightRed);
  EXPECT_EQ(f.front.ShownStartingWith(kUploadingPrefix), 16u);
  EXPECT_EQ(f.FlashBytes(0, 928), image.substr(0, 928));

  // The report names the bytes that differ, as the device holds them.
  ASSERT_EQ(f.front.failures.size(), 1u);
  const TRunReport& report = f.front.failures[0];
  EXPECT_EQ(report.place, TRunPlace::Verify);
  ASSERT_TRUE(report.mismatch.has_value());
  const std::optional<TVerifyMismatch> expected = CompareReadBack(image, f.FlashBytes(0, 1024));
  ASSERT_TRUE(expected.has_value());
  EXPECT_GE(report.mismatch->first, 928u) << "the pages below the loader were written";
  EXPECT_EQ(report.mismatch->first, expected->first);
  EXPECT_EQ(report.mismatch->last, expected->last);
  EXPECT_EQ(report.mismatch->count, expected->count);
  EXPECT_EQ(report.mismatch->written, static_cast<uint8_t>(image[expected->first]));
  EXPECT_EQ(report.mismatch->read, static_cast<uint8_t>(f.FlashBytes(expected->first, 1)[0]));
  EXPECT_EQ(report.Text(), "verify: " + MismatchText(*expected));
  EXPECT_EQ(f.run.Report().Text(), report.Text()) << "the run keeps what it handed to the front";
}

// A device that stops answering after the pages are out used to read back as zeros;
// the read-back now refuses answers that do not carry the ready status. A port that
// goes away (the simulator closes its side) ends the run at once, at the page where it
// went.
class LostDuringProgramming : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(LostDuringProgramming, IsAFailureNotAVerifyVerdict) {
  TRunFixture f("tiny13");
  const std::string image = f.FirstWord() + RandomBytes(400, 7);
  WriteFile(f.dir / "flash.bin", image);
  f.front.settings[TSetting::Edit1] = f.dir / "flash.bin";
  const std::string at = GetParam().second;
  const bool unplug = std::string(GetParam().first) == "Unplugged";
  f.deviceUnplugged = unplug;
  f.front.onStatus = [&](const std::string& text) {
    if (text != at) return;
    if (unplug)
      f.sim->Stop();
    else
      f.sim->Reset();
  };
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), unplug ? TRunEnd::LostPort : TRunEnd::BadResponse);
  EXPECT_EQ(f.front.statusTexts.back(), unplug ? kPortLostText : kBadResponseText);
  EXPECT_EQ(f.front.statusColours.back(), clLightRed);
  EXPECT_FALSE(f.front.Shown(kVerifyErrorText));
  EXPECT_FALSE(f.front.Shown(kHappyText));
  EXPECT_TRUE(f.front.boxes.empty()) << "the box is the waiting loop's only";
  if (unplug) {
    EXPECT_FALSE(f.front.Shown(kProgrammingPrefix + std::string("96"))) << "no page after the port went";
    EXPECT_FALSE(f.front.Shown(kProgrammingDoneText));
    EXPECT_EQ(f.run.Report().place, TRunPlace::Programming);
    EXPECT_EQ(f.run.Report().address, 64u);
    EXPECT_TRUE(f.run.Report().portLost);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, LostDuringProgramming,
                         ::testing::Values(std::make_pair("Unplugged", "programming address 64"),
                                           std::make_pair("Reset", "uploading address 128")),
                         [](const auto& info) { return std::string(info.param.first); });

TEST(ProgrammingRun, DeviceStillBusyAfterTheWaitFails) {
  // Busy far longer than the host's wait after a page erase or write, so that however
  // late a busy machine lets the host go on after its wait, the device is still busy.
  TRunFixture f("tiny13", {Fault("busy:250000")});
  WriteFile(f.dir / "flash.bin", f.FirstWord() + RandomBytes(200, 8));
  f.front.settings[TSetting::Edit1] = f.dir / "flash.bin";
  f.Run();

  EXPECT_TRUE(f.run.LastEnd() == TRunEnd::BadResponse || f.run.LastEnd() == TRunEnd::VerifyError)
      << f.front.statusTexts.back();
  EXPECT_EQ(f.front.statusColours.back(), clLightRed);
}

// ---------------------------------------------------------------- cancel after sync

struct TLateCancel {
  const char* name;
  const char* at;       // Cancel is pressed at the first status text beginning so
  bool frontHonoursIt;  // CancelBeforeWriting
  TRunEnd end;
  TRunPlace place;  // where an aborted run says it was
};

class CancelAfterSync : public ::testing::TestWithParam<TLateCancel> {};

// Where the front lets it (Ctrl-C on the command line), Cancel ends a run whose loader
// has answered as long as nothing has been written; from the first page on, and always
// for the window, the run goes on to its end.
TEST_P(CancelAfterSync, EndsTheRunOnlyBeforeAnythingIsWritten) {
  const TLateCancel& c = GetParam();
  TRunFixture f("tiny13");
  const std::string image = f.FirstWord() + RandomBytes(200, 21);
  WriteFile(f.dir / "flash.bin", image);
  f.front.settings[TSetting::Edit1] = f.dir / "flash.bin";
  f.front.cancelBeforeWriting = c.frontHonoursIt;
  f.front.onStatus = [&](const std::string& text) {
    if (text.rfind(c.at, 0) == 0) f.run.FCancel = true;
  };
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), c.end);
  if (c.end == TRunEnd::Aborted) {
    EXPECT_EQ(f.front.statusTexts.back(), kAbortedText);
    EXPECT_EQ(f.front.statusColours.back(), clBtnFace);
    EXPECT_EQ(f.front.ShownStartingWith(kProgrammingPrefix), 0u);
    EXPECT_EQ(f.sim->Flash(), f.initialFlash);
    ASSERT_EQ(f.front.failures.size(), 1u);
    EXPECT_TRUE(f.front.failures[0].cancelled);
    EXPECT_EQ(f.front.failures[0].place, c.place);
    const std::vector<std::string> end(f.front.events.end() - 3, f.front.events.end());
    EXPECT_EQ(end, (std::vector<std::string>{"arm:1", kColourFace, Status(kAbortedText)}));
  } else {
    EXPECT_EQ(f.front.statusTexts.back(), kHappyText);
    EXPECT_EQ(f.FlashBytes(0, image.size()), image);
    EXPECT_TRUE(f.front.failures.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CancelAfterSync,
    ::testing::Values(TLateCancel{"InTheHealthCheck", kSyncText, true, TRunEnd::Aborted, TRunPlace::HealthCheck},
                      TLateCancel{"InTheLinkTest", kLinkTestPrefix, true, TRunEnd::Aborted, TRunPlace::LinkTest},
                      TLateCancel{"AfterTheLinkTest", kReliableText, true, TRunEnd::Aborted, TRunPlace::LinkTest},
                      TLateCancel{"AtTheFirstPage", kProgrammingPrefix, true, TRunEnd::Happy, TRunPlace::None},
                      TLateCancel{"WindowInTheHealthCheck", kSyncText, false, TRunEnd::Happy, TRunPlace::None},
                      TLateCancel{"WindowInTheLinkTest", kLinkTestPrefix, false, TRunEnd::Happy, TRunPlace::None}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- upload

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
