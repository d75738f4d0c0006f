// The download run against the simulated device: the exact course of programming and
// verify, what reaches the device's flash, and every way such a run ends. The upload's
// suite and the wait's are beside it; all three build the same programs.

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

}  // namespace
}  // namespace fenwo
