// Finding out which chip the loader runs on: the run with a front that asks for it,
// against the simulated device: every chip found and its row used, a chosen row the
// answer contradicts, a loader that answers as no chip, line faults during the reads,
// and the image handed to the front before the link test.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "download/DeviceDetect.h"
#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "line/DeviceTable.h"
#include "line/LoaderConstants.h"
#include "tests/download/RunFixture.h"

namespace fenwo {
namespace {

bool HasStep(const TRunFront& front, const std::string& step) {
  return std::find(front.steps.begin(), front.steps.end(), step) != front.steps.end();
}

// Ended before the link test, with nothing written.
void EndedBeforeTheLinkTest(const TRunFixture& f) {
  EXPECT_EQ(f.front.ShownStartingWith(kLinkTestPrefix), 0u);
  EXPECT_FALSE(f.front.Shown(kReliableText));
  EXPECT_EQ(f.sim->Flash(), f.initialFlash);
}

class DetectedChip : public ::testing::TestWithParam<TDeviceProfile> {};

// -1 asks for the detected row: an upload then reads the chip's flash up to its loader.
TEST_P(DetectedChip, ItsRowIsUsed) {
  const TDeviceProfile& chip = GetParam();
  TRunFixture f(chip.name, {}, RandomBytes(chip.LoaderStart(), 5));
  f.front.detectDevice = true;
  f.front.deviceIndex = -1;
  f.front.upload = true;
  f.front.saveConfirmed = true;
  f.front.saveFileName = f.dir / "up.hex";
  f.Run();
  ASSERT_EQ(f.run.LastEnd(), TRunEnd::Saved) << f.front.statusTexts.back();
  EXPECT_TRUE(HasStep(f.front, std::string("detected:") + chip.name));
  EXPECT_EQ(LoadImage(f.front.saveFileName, nullptr), f.FlashBytes(0, chip.LoaderStart()));
  EXPECT_EQ(f.sim->Flash(), f.initialFlash) << "the detection only reads";
}

// The detection's batch takes the line longer than a single word: it is read within the
// raised read limit, as the link test's batches are.
TEST(DetectedChipOnARealLine, IsReadWithinTheRaisedReadLimit) {
  TRunFixture f("tiny85", {}, std::string(), true);
  // At 2400 baud a word's echo takes 70 ms and the detection's batch 1.3 s: the plain read
  // limit takes the one with room to spare, and only the raised one the other.
  f.front.settings[TSetting::combaud] = "2400";
  f.front.settings[TSetting::timeoutv] = "500";
  f.front.detectDevice = true;
  f.front.deviceIndex = DeviceIndexOf("tiny13");  // ends the run right after the detection
  f.Run();
  EXPECT_EQ(f.run.LastEnd(), TRunEnd::WrongDevice) << f.front.statusTexts.back();
  EXPECT_TRUE(HasStep(f.front, "detected:tiny85"));
}

// A chosen chip row that the answer confirms is programmed as without the detection.
TEST_P(DetectedChip, ConfirmsTheChosenRow) {
  const TDeviceProfile& chip = GetParam();
  TRunFixture f(chip.name);
  f.front.detectDevice = true;
  f.front.deviceIndex = DeviceIndexOf(chip.name);
  f.front.settings[TSetting::Edit1] = f.dir / "image.bin";
  WriteFile(f.dir / "image.bin", f.FirstWord() + RandomBytes(300, 9));
  f.Run();
  ASSERT_EQ(f.run.LastEnd(), TRunEnd::Happy) << f.front.statusTexts.back();
  EXPECT_EQ(f.FlashBytes(0, 302), ReadFile(f.dir / "image.bin"));
}

INSTANTIATE_TEST_SUITE_P(Chips, DetectedChip, ::testing::ValuesIn(kChips),
                         [](const auto& info) { return std::string(info.param.name); });

// Every chip against every other chip's row: the run ends after the health check.
TEST(DetectedChipContradicts, TheChosenRowEndsTheRunBeforeAnythingIsWritten) {
  for (const TDeviceProfile& device : kChips) {
    for (const TDeviceProfile& chosen : kChips) {
      if (&device == &chosen) continue;
      SCOPED_TRACE(std::string(chosen.name) + " chosen, " + device.name + " present");
      TRunFixture f(device.name);
      f.front.detectDevice = true;
      f.front.deviceIndex = DeviceIndexOf(chosen.name);
      f.front.settings[TSetting::Edit1] = "$FILLBYTE 64 $00";
      f.Run();
      EXPECT_EQ(f.run.LastEnd(), TRunEnd::WrongDevice);
      EXPECT_EQ(f.front.statusTexts.back(), kWrongDeviceText);
      EXPECT_EQ(f.front.statusColours.back(), clLightRed);
      EXPECT_TRUE(HasStep(f.front, std::string("detected:") + device.name));
      EndedBeforeTheLinkTest(f);
    }
  }
}

struct TNoChip {
  const char* name;
  const char* device;
  std::vector<std::string> faults;
  int deviceIndex;
};

class NoChip : public ::testing::TestWithParam<TNoChip> {};

// The health read answers, but no chip's last word holds the signature.
TEST_P(NoChip, EndsTheRunBeforeAnythingIsWritten) {
  std::vector<TSimFault> faults;
  for (const std::string& spec : GetParam().faults) faults.push_back(Fault(spec));
  TRunFixture f(GetParam().device, faults);
  f.front.detectDevice = true;
  f.front.deviceIndex = GetParam().deviceIndex;
  f.front.settings[TSetting::Edit1] = "$FILLBYTE 64 $00";
  f.Run();
  EXPECT_TRUE(f.front.Shown(kHealthyText));
  EXPECT_EQ(f.run.LastEnd(), TRunEnd::WrongDevice);
  EXPECT_EQ(f.front.statusTexts.back(), kUnknownDeviceText);
  EXPECT_TRUE(HasStep(f.front, "detected:none"));
  EndedBeforeTheLinkTest(f);
}

INSTANTIATE_TEST_SUITE_P(Loaders, NoChip,
                         ::testing::Values(TNoChip{"HealthOnlyTiny13", "tiny13", {"health-only"}, -1},
                                           TNoChip{"HealthOnlyTiny85", "tiny85", {"health-only"}, -1},
                                           TNoChip{"HealthOnlyTiny45Chosen", "tiny45", {"health-only"}, 2},
                                           TNoChip{"SixtyFourKiB", "nosafety32", {}, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// An application on an ATtiny85 that holds the signature's value at the smaller chips'
// last words: the read at their sizes does not come round to word 0, so they are not
// taken for the chip.
TEST(DetectedChipDespite, AnApplicationHoldingTheSignatureLowerDown) {
  std::string flash =
      "\xBF\xCF" + std::string(FindDevice("tiny85")->LoaderStart() - 2, '\x00');  // word 0: to the loader
  for (const TDeviceProfile& smaller : kChips.first(3)) {
    flash[smaller.flashBytes - 2] = static_cast<char>(FENWO_SIGNATURE & 0xFF);
    flash[smaller.flashBytes - 1] = static_cast<char>(FENWO_SIGNATURE >> 8);
  }
  TRunFixture f("tiny85", {}, flash);
  f.front.detectDevice = true;
  f.front.deviceIndex = -1;
  f.front.settings[TSetting::Edit1] = f.dir / "image.bin";
  WriteFile(f.dir / "image.bin", f.FirstWord() + RandomBytes(200, 3));
  f.Run();
  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Happy) << f.front.statusTexts.back();
  EXPECT_TRUE(HasStep(f.front, "detected:tiny85"));
  EXPECT_TRUE(HasStep(f.front, "prepare:3 202")) << "the tiny85's row";
}

// An application that mimics a smaller chip's wrap: the signature at that chip's last word
// and its own word 0 at that chip's size. A size counts only when every larger size wraps
// too, so a larger chip is taken for a smaller one only where its data mimics the wrap at
// every size between them (for the next smaller chip, at that one's size alone: a limit).
struct TMimicRow {
  const char* name;
  const char* device;
  std::vector<const char*> mimicked;  // the smaller chips whose wrap the data holds
};

class DetectedChipMimicked : public ::testing::TestWithParam<TMimicRow> {};

TEST_P(DetectedChipMimicked, IsTheLargerChip) {
  const TDeviceProfile& device = *FindDevice(GetParam().device);
  std::string flash = RandomBytes(device.LoaderStart(), 7);
  for (const char* name : GetParam().mimicked) {
    const TDeviceProfile* smaller = FindDevice(name);
    flash[smaller->flashBytes - 2] = static_cast<char>(FENWO_SIGNATURE & 0xFF);
    flash[smaller->flashBytes - 1] = static_cast<char>(FENWO_SIGNATURE >> 8);
    flash[smaller->flashBytes] = flash[0];
    flash[smaller->flashBytes + 1] = flash[1];
  }
  TRunFixture f(device.name, {}, flash);
  f.front.detectDevice = true;
  f.front.deviceIndex = -1;
  f.front.upload = true;
  f.front.saveConfirmed = true;
  f.front.saveFileName = f.dir / "up.hex";
  f.Run();
  ASSERT_EQ(f.run.LastEnd(), TRunEnd::Saved) << f.front.statusTexts.back();
  EXPECT_TRUE(HasStep(f.front, std::string("detected:") + device.name));
  EXPECT_EQ(LoadImage(f.front.saveFileName, nullptr), flash) << "the whole flash below the loader";
}

INSTANTIATE_TEST_SUITE_P(Rows, DetectedChipMimicked,
                         ::testing::Values(TMimicRow{"Tiny85AsTiny13", "tiny85", {"tiny13"}},
                                           TMimicRow{"Tiny85AsTiny25", "tiny85", {"tiny25"}},

                                           TMimicRow{"Tiny85AsTiny13And25", "tiny85", {"tiny13", "tiny25"}},

                                           TMimicRow{"Tiny45AsTiny13", "tiny45", {"tiny13"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Words 2 to 4 are the health check; the detection's 19 words follow (each address
// twice, word 0 last, then the word that brings its answer back).
class FlippedDuringDetection : public ::testing::TestWithParam<const char*> {};

TEST_P(FlippedDuringDetection, IsABadResponseNotAnotherChip) {
  // On the ATtiny13 a flipped signature read at 1 KiB would otherwise find a 2 KiB chip.
  TRunFixture f("tiny13", {Fault(GetParam())});
  f.front.detectDevice = true;
  f.front.deviceIndex = -1;
  f.Run();
  EXPECT_EQ(f.run.LastEnd(), TRunEnd::BadResponse);
  EXPECT_EQ(f.front.statusTexts.back(), kBadResponseText);
  EXPECT_FALSE(HasStep(f.front, "detected:tiny25"));
  EndedBeforeTheLinkTest(f);
}

INSTANTIATE_TEST_SUITE_P(Faults, FlippedDuringDetection,
                         ::testing::Values("flip:5", "flip:6", "flip:6:0", "flip:22", "stop:10"));

// The image reaches the front before the link test once the row is known, and what the
// front makes of it is what is programmed.
TEST(PrepareImage, ComesBeforeTheLinkTestAndGivesWhatIsProgrammed) {
  TRunFixture f("tiny45");
  f.front.detectDevice = true;
  f.front.deviceIndex = -1;
  f.front.settings[TSetting::Edit1] = "$FILLBYTE 100 $11";
  const std::string replaced = f.FirstWord() + RandomBytes(98, 4);
  f.front.onPrepareImage = [&](std::string& image, int) { image = replaced; };
  f.Run();
  ASSERT_EQ(f.run.LastEnd(), TRunEnd::Happy) << f.front.statusTexts.back();
  EXPECT_EQ(f.FlashBytes(0, 100), replaced);
  const auto at = [&](const std::string& prefix) {
    return std::find_if(f.front.steps.begin(), f.front.steps.end(),
                        [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }) -
           f.front.steps.begin();
  };
  EXPECT_LT(at("detected:tiny45"), at("prepare:2 100"));
  EXPECT_LT(at("prepare:2 100"), at("phase:linktest"));
  EXPECT_EQ(std::count(f.front.steps.begin(), f.front.steps.end(), "prepare:2 100"), 2)
      << "before the link test and where the image is programmed";
}

TEST(PrepareImage, ThatRaisesEndsTheRunBeforeTheLinkTest) {
  TRunFixture f("tiny85");
  f.front.detectDevice = true;
  f.front.deviceIndex = -1;
  f.front.settings[TSetting::Edit1] = "$FILLBYTE 100 $11";
  f.front.onPrepareImage = [](std::string&, int) { throw std::runtime_error("does not suit the device"); };
  f.Run();
  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Error);
  EXPECT_EQ(f.front.exceptions, std::vector<std::string>{"does not suit the device"});
  EndedBeforeTheLinkTest(f);
}

// A front that does not ask (the window): no detection, and the image reaches the front
// only where it is programmed, for the row read after the link test.
TEST(PrepareImage, WithoutDetectionOnlyWhereTheImageIsProgrammed) {
  TRunFixture f("tiny13");
  f.front.settings[TSetting::Edit1] = f.dir / "image.bin";
  WriteFile(f.dir / "image.bin", f.FirstWord() + RandomBytes(40, 2));
  f.front.onStatus = [&](const std::string& text) {
    if (text == kReliableText) f.front.deviceIndex = 4;
  };
  f.Run();
  ASSERT_EQ(f.run.LastEnd(), TRunEnd::Happy);
  EXPECT_EQ(std::count_if(f.front.steps.begin(), f.front.steps.end(),
                          [](const std::string& s) { return s.rfind("detected:", 0) == 0; }),
            0);
  EXPECT_EQ(std::count_if(f.front.steps.begin(), f.front.steps.end(),
                          [](const std::string& s) { return s.rfind("prepare:", 0) == 0; }),
            1);
  EXPECT_TRUE(HasStep(f.front, "prepare:4 42"));
}

}  // namespace
}  // namespace fenwo
