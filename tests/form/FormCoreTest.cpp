// The form's rules without a window, on a fake view: the flash field's measuring and its
// guard, the small handlers, the checks at Arm before the port opens, the save name, the
// port chooser, drops, closing during a run, the bar's texts and the failure decision
// after whole runs on the simulated device, and what the settings keep.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/WindowCore.h"
#include "download/DownloadRun.h"
#include "download/PrepareApp.h"
#include "line/Line.h"
#include "fileformatreader/fileformatreader.h"
#include "form/FormCore.h"
#include "form/IniSettings.h"
#include "sim/SimDevice.h"
#include "tests/form/FakeView.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

using Clock = std::chrono::steady_clock;

class FormCore : public ::testing::Test {
 protected:
  TTempDir dir_;
  TFakeForm form_;
  TFakeView& view_ = form_.view;
  TFormCore& core_ = form_.core;

  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ / name;
    WriteFile(path, bytes);
    return path;
  }
};

// ---- the flash field

struct TMeasureCase {
  const char* name;
  const char* spec;
  const char* length;
  bool error;
};

class Measuring : public FormCore, public ::testing::WithParamInterface<TMeasureCase> {};

TEST_P(Measuring, ShowsTheLengthOrTheErrorInRed) {
  const TMeasureCase& c = GetParam();
  view_.Type(TField::Edit1, c.spec);
  EXPECT_EQ(view_.length, c.length);
  EXPECT_EQ(view_.lengthError, c.error);
  EXPECT_TRUE(view_.boxes.empty()) << "a box would take the next key";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Measuring,
    ::testing::Values(TMeasureCase{"Fill", "$FILLBYTE 16 $FF", "16 bytes flash used", false},
                      TMeasureCase{"FillBeingTyped", "$FILLBYTE 16 $", "'$' is not a valid integer value", true},
                      TMeasureCase{"FillWithoutCount", "$FILLBYTE", "'' is not a valid integer value", true},
                      TMeasureCase{"Empty", "", "0 bytes flash used", false},
                      TMeasureCase{"LowerCaseIsAName", "$fillbyte 10 $FF", "0 bytes flash used", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormCore, ALoadErrorDropsTheFileNameFromTheLabelButNotFromTheTip) {
  // A record far above any flash: the reader refuses the file by its name.
  const std::string path = Put("far.hex", ":02000004FFFFFC\n:0100000000FF\n:00000001FF\n");
  view_.Type(TField::Edit1, path);
  ASSERT_TRUE(view_.lengthError) << view_.length;
  EXPECT_EQ(view_.length.find(path), std::string::npos) << view_.length;
  EXPECT_NE(view_.lengthTip.find(path), std::string::npos) << view_.lengthTip;
}

TEST_F(FormCore, AChangeDuringTheChecksumQuestionIsMeasuredAfterIt) {
  const std::string bad = Put("bad.hex", ":0400000001020304F3\n:00000001FF\n");  // sum off by one
  int questions = 0;
  view_.answerBox = [&](const TBox& box) {
    EXPECT_EQ(box.caption, kChecksumCaption);
    EXPECT_FALSE(box.owned);
    EXPECT_EQ(box.buttons, TButtons::OkCancel);
    // The user types on while the question is up: measured once it is answered.
    if (++questions == 1) view_.Type(TField::Edit1, "$FILLBYTE 7 1");
    return TAnswer::Ok;
  };
  view_.Type(TField::Edit1, bad);
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(view_.length, "7 bytes flash used");
}

// ---- the small handlers

TEST_F(FormCore, BrowsingFillsItsFieldAndTheSameFileIsReadAgain) {
  const std::string path = Put("flash.bin", std::string(37, 'x'));
  view_.dialogAnswers.push_back(path);
  core_.SpeedButton1Click();
  EXPECT_EQ(view_.fields[TField::Edit1], path);
  EXPECT_EQ(view_.length, "37 bytes flash used");
  Put("flash.bin", std::string(50, 'y'));
  view_.dialogAnswers.push_back(path);
  core_.SpeedButton1Click();
  EXPECT_EQ(view_.length, "50 bytes flash used");

  // The EE row's browse fills its own field only.
  view_.dialogAnswers.push_back(dir_ / "ee.bin");
  core_.SpeedButton2Click();
  EXPECT_EQ(view_.fields[TField::Edit2], dir_ / "ee.bin");
  EXPECT_EQ(view_.fields[TField::Edit1], path);
  // Cancelled: nothing changes.
  core_.SpeedButton1Click();
  EXPECT_EQ(view_.fields[TField::Edit1], path);
  EXPECT_EQ(view_.dialogs, (std::vector<TFileDialog>(4, TFileDialog::Open)));
}

TEST_F(FormCore, TheEERowFollowsItsBoxAndKeepsItsText) {
  view_.fields[TField::Edit2] = "eeprom.hex";
  for (const bool on : {true, false}) {
    view_.checks[TCheck::CheckBox2] = on;
    core_.CheckBox2Click();
    EXPECT_EQ(view_.enabled[TControl::Edit2], on);
    EXPECT_EQ(view_.enabled[TControl::SpeedButton2], on);
  }
  EXPECT_EQ(view_.fields[TField::Edit2], "eeprom.hex");
}

TEST_F(FormCore, DefaultAndCancel) {
  for (const char* typed : {"", "zz", "c35a69"}) {
    view_.fields[TField::Edit3] = typed;
    core_.Button3Click();
    EXPECT_EQ(view_.fields[TField::Edit3], kDefaultSyncKey);
  }
  core_.Button2Click();
  EXPECT_TRUE(core_.Run().FCancel.load());
  EXPECT_EQ(view_.status, kStatusAtStart);
  EXPECT_TRUE(view_.boxes.empty());
}

// ---- the checks at Arm, before the port opens

struct TFieldCase {
  const char* name;
  TField field;
  const char* text;
  const char* box;
};

class FieldAtArm : public FormCore, public ::testing::WithParamInterface<TFieldCase> {};

// A field the run could not take stops the run at Arm, as the command line stops at its
// options: the port (here one that is not there) is never opened, the status line shows
// only the window's first text (Arm cleared the run before's), and the box names the field.
TEST_P(FieldAtArm, StopsTheRunBeforeThePortOpens) {
  const TFieldCase& c = GetParam();
  view_.fields[TField::comdevice] = dir_ / "no-such-port";
  view_.fields[TField::Edit1] = "$FILLBYTE 16 $FF";
  view_.fields[c.field] = c.text;
  core_.Button1Click();
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].text, c.box);
  EXPECT_EQ(view_.boxes[0].icon, TIcon::Error);
  EXPECT_EQ(view_.statusTexts, std::vector<std::string>{kStatusAtStart});
  EXPECT_EQ(view_.colour, clBtnFace);
  EXPECT_TRUE(view_.bar.failed);
  EXPECT_EQ(view_.bar.text, kBarFailedText);
  EXPECT_EQ(view_.details, std::string(c.box) + " Nothing was written.");
  EXPECT_TRUE(view_.enabled[TControl::Button1]);
  EXPECT_FALSE(core_.RunActive());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FieldAtArm,
    ::testing::Values(
        TFieldCase{"SyncKey", TField::Edit3, "zz",
                   "Sync key: 'zz' is not a hexadecimal value (six digits, e.g. C35A69)."},
        TFieldCase{"SyncKeyTooLong", TField::Edit3, "1C35A69",
                   "Sync key: '1C35A69' is not a hexadecimal value (six digits, e.g. C35A69)."},
        TFieldCase{"NegativeBaud", TField::combaud, "-9600",
                   "Baud rate: '-9600' is not a baud rate (a whole number, e.g. 115200)."},
        TFieldCase{"Bits", TField::combits, "9", "Bits: '9' is not a character size (5, 6, 7 or 8 data bits)."},
        TFieldCase{"Drive", TField::drivemask1, "1FF",
                   "Drive 1: '1FF' is not a hexadecimal value (two digits, e.g. FF)."},
        TFieldCase{"EmptyMask", TField::receivebitno, "00", "Receive mask: '00' selects no bit of the echo (e.g. 02)."},
        TFieldCase{"Timeout", TField::timeoutv, "0",
                   "Timeout: '0' is not a read limit (a positive number of milliseconds, e.g. 50)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormCore, TheRunReadsHexadecimalFieldsAsTheirDigits) {
  view_.fields[TField::Edit3] = "$C35A69";
  view_.fields[TField::drivemask0] = "0xFE";
  EXPECT_EQ(core_.SettingText(TSetting::Edit3), "C35A69");
  EXPECT_EQ(core_.SettingText(TSetting::drivemask0), "FE");
  EXPECT_EQ(core_.SettingText(TSetting::combaud), kDefaultBaud);
}

TEST_F(FormCore, CancelInTheChecksumQuestionStopsAtArm) {
  view_.fields[TField::comdevice] = dir_ / "no-such-port";
  view_.fields[TField::Edit1] = Put("bad.hex", ":0400000001020304F3\n:00000001FF\n");
  view_.answerBox = [](const TBox&) { return TAnswer::Cancel; };
  core_.Button1Click();
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].caption, kChecksumCaption);
  EXPECT_EQ(view_.status, kAbortedText);
  EXPECT_EQ(view_.colour, clBtnFace);
  EXPECT_FALSE(view_.bar.failed);  // stopped as asked, not failed
  EXPECT_NE(view_.details.find("nothing was written"), std::string::npos) << view_.details;
}

// ---- flash files the window does not take as they stand

struct TFileCase {
  const char* name;
  const char* file;   // in the test's folder
  const char* text;   // its contents
  const char* label;  // the length label (without the file's name)
  bool refused;       // red, and Arm stops before the port opens with the label's reason
};

class FlashFileAtArm : public FormCore, public ::testing::WithParamInterface<TFileCase> {
 protected:
  void SetUp() override { ConnectWindowCore(core_); }
};

// The window reads a file as the command line does: record text behind a comment line,
// or a broken record, is not an image of its text, and data beyond flash is not flash;
// the label says why, naming the line, and Arm refuses with the command line's words
// before the port (here one that is not there) is opened.
TEST_P(FlashFileAtArm, IsReadAsTheCommandLineReadsIt) {
  const TFileCase& c = GetParam();
  const std::string path = Put(c.file, c.text);
  view_.fields[TField::comdevice] = dir_ / "no-such-port";
  view_.Type(TField::Edit1, path);
  EXPECT_EQ(view_.length, c.label);
  EXPECT_EQ(view_.lengthError, c.refused);
  EXPECT_TRUE(view_.boxes.empty());
  if (!c.refused) return;
  EXPECT_EQ(view_.lengthTip, "\"" + path + "\" " + c.label);
  core_.Button1Click();
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].text, "\"" + path + "\" " + c.label + ".");
  EXPECT_EQ(view_.boxes[0].icon, TIcon::Error);
  EXPECT_EQ(view_.statusTexts, std::vector<std::string>{kStatusAtStart}) << "the port was not opened";
  EXPECT_EQ(view_.details, view_.boxes[0].text + " Nothing was written.");
  EXPECT_EQ(view_.length, c.label);
  EXPECT_TRUE(view_.lengthError);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FlashFileAtArm,
    ::testing::Values(
        TFileCase{"ByteOrderMarkBeforeRecords", "bom.hex", "\xEF\xBB\xBF:0400000001020304F2\r\n:00000001FF\r\n",
                  "4 bytes flash used", false},
        TFileCase{"SRecordsBehindAByteOrderMark", "bom.srec", "\xEF\xBB\xBFS107000001020304EE\nS9030000FC\n",
                  "4 bytes flash used", false},
        TFileCase{"CommentLineBeforeRecords", "comment.hex", "; made by hand\n:0400000001020304F2\n:00000001FF\n",
                  "holds Intel HEX records from its line 2, but its line 1 is not an Intel HEX record (\"; made by "
                  "hand\"), so its text would be programmed as raw bytes",
                  true},
        TFileCase{"BrokenRecordAmongRecords", "broken.hex", ":0400000001020304F2\n:04000000zz030405F2\n:00000001FF\n",
                  "begins like Intel HEX text, but its line 2 does not read as an Intel HEX record "
                  "(\":04000000zz030405F2\"): it holds a character that is not a hex digit, so its text would be "
                  "programmed as raw bytes",
                  true},
        TFileCase{"EepromInAHexFile", "eeprom.hex",
                  ":0400000001020304F2\n:02000004008179\n:0100000055AA\n:00000001FF\n",
                  "holds EEPROM at 0x810000, which is not flash; make the file with avr-objcopy -O ihex -R .eeprom, "
                  "which leaves it out",
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// The reason for nothing to program comes from the read Arm made (the command line's
// words), not from the file read again.
TEST_F(FormCore, NothingToProgramSaysWhyFromTheReadAtArm) {
  ConnectWindowCore(core_);
  view_.fields[TField::comdevice] = dir_ / "no-such-port";
  const std::string path = Put("end.hex", ":00000001FF\n");
  view_.fields[TField::Edit1] = path;
  core_.Button1Click();
  EXPECT_TRUE(view_.boxes.empty());
  EXPECT_EQ(view_.status, kNothingToProgramText);
  EXPECT_EQ(view_.details, "Nothing was written: \"" + path + "\" holds no data.");
}

// ---- the save name

struct TSaveCase {
  const char* name;
  const char* typed;     // in the test's folder
  const char* existing;  // a file already there, or ""
  TAnswer answer;        // to the replace question, where it comes
  const char* saved;     // the name taken, or "" for none
  bool asked;
};

class SaveName : public FormCore, public ::testing::WithParamInterface<TSaveCase> {};

TEST_P(SaveName, GetsTheSuffixAndIsNotReplacedUnasked) {
  const TSaveCase& c = GetParam();
  if (*c.existing) Put(c.existing, "old");
  view_.dialogAnswers.push_back(dir_ / c.typed);
  view_.answerBox = [&](const TBox&) { return c.answer; };
  std::string name;
  const bool taken = core_.AskSaveFileName(name);
  EXPECT_EQ(view_.dialogs, std::vector<TFileDialog>{TFileDialog::Save});
  EXPECT_EQ(taken, *c.saved != 0);
  if (taken) {
    EXPECT_EQ(name, dir_ / c.saved);
  }
  ASSERT_EQ(view_.boxes.size(), c.asked ? 1u : 0u);
  if (c.asked) {
    EXPECT_EQ(view_.boxes[0].buttons, TButtons::YesNo);
    EXPECT_EQ(view_.boxes[0].defaultAnswer, TAnswer::No);
    EXPECT_EQ(view_.boxes[0].text, "\"" + dir_ / c.existing + "\" already exists.\nReplace it?");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveName,
                         ::testing::Values(TSaveCase{"NoSuffix", "up", "", TAnswer::Yes, "up.hex", false},
                                           TSaveCase{"EndsInADot", "up.", "", TAnswer::Yes, "up.hex", false},
                                           TSaveCase{"OwnSuffix", "up.bin", "up.bin", TAnswer::No, "up.bin", false},
                                           TSaveCase{"ReplaceYes", "up", "up.hex", TAnswer::Yes, "up.hex", true},
                                           TSaveCase{"ReplaceNo", "up", "up.hex", TAnswer::No, "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ports and drops

TEST_F(FormCore, ThePortChooserListsThePortsAndFillsTheField) {
  core_.PortLister = [] { return std::vector<TPortOffer>{{"/dev/ttyUSB0", "FT232R USB UART"}, {"/dev/ttyACM1", ""}}; };
  view_.fields[TField::comdevice] = "/dev/ttyACM1";
  view_.portChoice = 0;
  core_.PortListClick();
  ASSERT_EQ(view_.portMenus.size(), 1u);
  const std::vector<TPortItem>& items = view_.portMenus[0];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "/dev/ttyUSB0    FT232R USB UART");
  EXPECT_EQ(items[1].text, "/dev/ttyACM1");
  EXPECT_FALSE(items[0].current);
  EXPECT_TRUE(items[1].current);
  EXPECT_EQ(view_.fields[TField::comdevice], "/dev/ttyUSB0");
  EXPECT_EQ(view_.offeredPaths, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM1"}));

  // None present: the chooser says so; closed without a choice, the field stays.
  core_.PortLister = [] { return std::vector<TPortOffer>(); };
  view_.portChoice = -1;
  core_.PortListClick();
  EXPECT_TRUE(view_.portMenus.back().empty());
  EXPECT_EQ(view_.portMenuEmptyTexts.back(), core_.noPortsText);
  EXPECT_EQ(view_.fields[TField::comdevice], "/dev/ttyUSB0");

  // A listing that fails is an error box, and the window goes on.
  core_.PortLister = []() -> std::vector<TPortOffer> { throw std::runtime_error("no listing here"); };
  core_.PortFieldFocused();
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].text, "no listing here");
}

TEST_F(FormCore, ADropTakesTheFirstFile) {
  const std::string file = Put("app.bin", std::string(12, 'a'));
  const std::vector<std::string> folderOnly = {dir_.Path().string()};
  EXPECT_FALSE(core_.Droppable(folderOnly));
  EXPECT_FALSE(core_.DropFiles(folderOnly));
  EXPECT_EQ(view_.fields[TField::Edit1], "Edit1");
  const std::vector<std::string> both = {dir_.Path().string(), file, dir_ / "none.hex"};
  EXPECT_TRUE(core_.Droppable(both));
  EXPECT_TRUE(core_.DropFiles(both));
  EXPECT_EQ(view_.fields[TField::Edit1], file);
  EXPECT_EQ(view_.length, "12 bytes flash used");
  // The same file dropped again is read again.
  Put("app.bin", std::string(20, 'b'));
  EXPECT_TRUE(core_.DropFiles({file}));
  EXPECT_EQ(view_.length, "20 bytes flash used");
}

// ---- whole runs on the simulated device

class FormRun : public FormCore {
 protected:
  std::unique_ptr<TSimDevice> sim_;

  void StartSim(const std::string& device, const std::string& fault = std::string()) {
    TSimOptions options;
    options.device = device;
    if (!fault.empty()) options.faults.push_back(ParseSimFault(fault));
    sim_ = TSimDevice::Start(options);
    view_.fields[TField::comdevice] = sim_->SlavePath();
    view_.itemIndex = DeviceIndexOf(device);
  }
  void TearDown() override { sim_.reset(); }
  // An image of count bytes that keeps the device's jump to its loader.
  std::string KeepingTheLoader(size_t count) const {
    const std::vector<uint8_t> fresh = sim_->Flash();
    std::string image(count, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 1);
    image[0] = static_cast<char>(fresh[0]);
    image[1] = static_cast<char>(fresh[1]);
    return image;
  }
  // A run that waits for a device that never answers still ends: the test presses
  // Cancel itself after this long, and fails.
  void BoundTheRun(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    auto previous = view_.onPump;
    view_.onPump = [this, deadline, previous] {
      if (previous) previous();
      if (Clock::now() > deadline) {
        core_.Run().FCancel = true;
        ADD_FAILURE() << "the run did not end in time";
      }
    };
  }
};

TEST_F(FormRun, ProgramsAndSaysSo) {
  StartSim("tiny13");
  const std::string image = KeepingTheLoader(300);
  view_.Type(TField::Edit1, Put("flash.bin", image));
  BoundTheRun(std::chrono::seconds(60));
  core_.Button1Click();
  EXPECT_TRUE(view_.boxes.empty());
  EXPECT_EQ(view_.status, kHappyText);
  EXPECT_EQ(view_.colour, clSynced);
  // Arm clears the text of the run before; the wait is the run's first text.
  ASSERT_GE(view_.statusTexts.size(), 2u);
  EXPECT_EQ(view_.statusTexts[0], kStatusAtStart);
  EXPECT_EQ(view_.statusTexts[1], kWaitingText);
  // Arm is disabled for the run and enabled at its end.
  ASSERT_FALSE(view_.armStates.empty());
  EXPECT_FALSE(view_.armStates.front());
  EXPECT_TRUE(view_.armStates.back());
  EXPECT_FALSE(view_.bar.failed);
  EXPECT_EQ(view_.bar.value, view_.bar.maximum);
  EXPECT_EQ(view_.bar.text.rfind("verify: ", 0), 0u) << view_.bar.text;
  // The chip row chosen is checked against the loader, which names it.
  EXPECT_EQ(view_.details, "300 bytes programmed and verified. ATtiny13, 1 KiB flash, 928 bytes below the loader.");
  const std::vector<uint8_t> flash = sim_->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
}

TEST_F(FormRun, AVerifyErrorFailsTheBarAndNamesTheBytes) {
  StartSim("tiny13", "flip-read:0x10");
  view_.Type(TField::Edit1, Put("flash.bin", KeepingTheLoader(64)));
  BoundTheRun(std::chrono::seconds(60));
  core_.Button1Click();
  EXPECT_EQ(view_.status, kVerifyErrorText);
  EXPECT_EQ(view_.colour, clLightRed);
  EXPECT_TRUE(view_.bar.failed);
  EXPECT_EQ(view_.bar.text, "verify failed");
  EXPECT_EQ(view_.details.rfind("The flash read back differs from the image: ", 0), 0u) << view_.details;
  EXPECT_TRUE(view_.enabled[TControl::Button1]);
}

// An image of nothing stops at Arm, before the port opens, on a row without a safety
// limit too (an upload, which needs no image, goes on: the upload below has none).
TEST_F(FormRun, AnImageOfNothingStopsBeforeThePortOpens) {
  StartSim("nosafety16");
  const std::vector<uint8_t> before = sim_->Flash();
  std::string askedAbout;
  core_.NothingToProgramReason = [&](const TFlashFile& file) {
    askedAbout = file.name;
    return file.image.empty() ? std::string("the reason given") : std::string();
  };
  const std::string empty = Put("empty.bin", "");
  view_.Type(TField::Edit1, empty);
  BoundTheRun(std::chrono::seconds(60));
  core_.Button1Click();
  EXPECT_EQ(askedAbout, empty);
  // No wait: Arm puts the first text back, and the stop follows.
  EXPECT_EQ(view_.statusTexts, (std::vector<std::string>{kStatusAtStart, kNothingToProgramText}));
  EXPECT_TRUE(view_.boxes.empty());
  EXPECT_EQ(view_.colour, clLightRed);
  EXPECT_EQ(view_.bar.text, kBarStoppedText);
  EXPECT_TRUE(view_.bar.failed);
  EXPECT_EQ(view_.details, "Nothing was written: the reason given.");
  EXPECT_TRUE(sim_->Flash() == before);
}

TEST_F(FormRun, AnUploadIsSavedUnderTheSuffixedName) {
  StartSim("tiny13");
  view_.checks[TCheck::uploadb] = true;
  view_.dialogAnswers.push_back(dir_ / "up");
  BoundTheRun(std::chrono::seconds(60));
  core_.Button1Click();
  EXPECT_TRUE(view_.boxes.empty());
  EXPECT_EQ(view_.details, "Saved as \"" + dir_ / "up.hex" + "\". ATtiny13, 1 KiB flash, 928 bytes below the loader.");
  EXPECT_FALSE(view_.bar.failed);
  const std::string saved = LoadImage(dir_ / "up.hex", nullptr);
  const std::vector<uint8_t> flash = sim_->Flash();
  ASSERT_FALSE(saved.empty());
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), flash.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
}

// ---- the device type, detection and plain applications

// A plain avr-gcc application: word 0 an rjmp to its start at word 1, a few words of code.
std::string PlainApplication() { return std::string("\x00\xC0\x11\x22\x33\x44\x55\x66", 8); }

struct TDeviceCase {
  const char* name;
  const char* device;   // the simulated chip
  int row;              // the row chosen at Arm (kDetectItem: detect)
  const char* fault;    // the simulator's fault, or ""
  TRunEnd end;          // how the run ends
  const char* details;  // a part of the details line
};

class DeviceChoice : public FormRun, public ::testing::WithParamInterface<TDeviceCase> {};

// The chip is detected from the loader, a chip's row is checked against it, and an
// inconclusive detection stands only on a chosen row.
TEST_P(DeviceChoice, EndsAsTheRowAndTheLoaderSay) {
  const TDeviceCase& c = GetParam();
  StartSim(c.device, c.fault);
  view_.itemIndex = c.row;
  const std::vector<uint8_t> before = sim_->Flash();
  view_.Type(TField::Edit1, Put("flash.bin", KeepingTheLoader(64)));
  BoundTheRun(std::chrono::seconds(60));
  core_.Button1Click();
  EXPECT_EQ(core_.Run().LastEnd(), c.end) << view_.status;
  EXPECT_NE(view_.details.find(c.details), std::string::npos) << view_.details;
  if (c.end != TRunEnd::Happy) {
    EXPECT_TRUE(sim_->Flash() == before) << "something was written";
  }
  EXPECT_TRUE(view_.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceChoice,
    ::testing::Values(
        TDeviceCase{"DetectTiny85", "tiny85", kDetectItem, "", TRunEnd::Happy,
                    "64 bytes programmed and verified. ATtiny85, 8 KiB flash, 8064 bytes below the loader."},
        TDeviceCase{"DetectTiny13", "tiny13", kDetectItem, "", TRunEnd::Happy,
                    "ATtiny13, 1 KiB flash, 928 bytes below the loader."},
        TDeviceCase{"ChosenRowOfAnotherChip", "tiny85", 0, "", TRunEnd::WrongDevice,
                    "Choose \"8K-128  Tiny85\" and press Arm again."},
        TDeviceCase{"InconclusiveOnAChosenRow", "tiny85", 3, "health-only", TRunEnd::Happy,
                    "64 bytes programmed and verified. The loader answers as none of the chips."},
        TDeviceCase{"InconclusiveOnDetect", "tiny85", kDetectItem, "health-only", TRunEnd::WrongDevice,
                    "Choose the device's row and press Arm again."}),
    [](const auto& info) { return std::string(info.param.name); });

struct TChangeCase {
  const char* name;
  int atArm;           // the row chosen at Arm
  int duringLinkTest;  // the row chosen while the link test runs
  TRunEnd end;
  int rowTaken;  // the row the run took (-1: none)
};

class ChangeDuringLinkTest : public FormRun, public ::testing::WithParamInterface<TChangeCase> {};

// The device type is read after "Link is reliable.", also where the chip was detected
// before the link test: the row chosen meanwhile is the one taken, and a chip's row is
// still checked against the chip found.
TEST_P(ChangeDuringLinkTest, IsTheOneTaken) {
  const TChangeCase& c = GetParam();
  StartSim("tiny85");
  view_.itemIndex = c.atArm;
  const std::vector<uint8_t> before = sim_->Flash();
  view_.Type(TField::Edit1, Put("flash.bin", KeepingTheLoader(64)));
  view_.onPump = [this, &c] {
    if (view_.status.rfind(kLinkTestPrefix, 0) == 0) view_.itemIndex = c.duringLinkTest;
  };
  BoundTheRun(std::chrono::seconds(60));
  core_.Button1Click();
  EXPECT_EQ(core_.Run().LastEnd(), c.end) << view_.status << " / " << view_.details;
  EXPECT_EQ(core_.Run().Report().deviceIndex, c.rowTaken);
  if (c.end != TRunEnd::Happy) {
    EXPECT_TRUE(sim_->Flash() == before) << "something was written";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ChangeDuringLinkTest,
                         ::testing::Values(TChangeCase{"DetectToAnotherChip", kDetectItem, 0, TRunEnd::WrongDevice, -1},
                                           TChangeCase{"ChipToNoSafetyRow", 3, 5, TRunEnd::Happy, 5},
                                           TChangeCase{"ChipToDetect", 3, kDetectItem, TRunEnd::Happy, 3},
                                           TChangeCase{"DetectToTheSameChip", kDetectItem, 3, TRunEnd::Happy, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain application is prepared for the detected chip, and the details say so; "as it
// is" programs it unprepared, which the device's first word then refuses.
TEST_F(FormRun, APlainApplicationIsPreparedUnlessAsItIs) {
  StartSim("tiny85");
  view_.itemIndex = kDetectItem;
  core_.PrepareApplication = [](std::string& image, std::vector<TImageSpan>&, int row, bool asIs, bool) {
    if (asIs) return std::string();
    image = PrepareForLoader(image, DeviceTable[static_cast<size_t>(row)]);
    return std::string("prepared for the loader: the application's reset jump moved to 0x1F7E");
  };
  view_.Type(TField::Edit1, Put("app.bin", PlainApplication()));
  BoundTheRun(std::chrono::seconds(60));
  core_.Button1Click();
  EXPECT_EQ(view_.status, kHappyText);
  EXPECT_NE(view_.details.find("ATtiny85, 8 KiB flash, 8064 bytes below the loader. Prepared for the loader: the "
                               "application's reset jump moved to 0x1F7E."),
            std::string::npos)
      << view_.details;
  const std::vector<uint8_t> flash = sim_->Flash();
  EXPECT_EQ(flash[2], 0x11);
  EXPECT_NE(flash[0x1F7F], 0xFF) << "no jump to the application below the loader";

  view_.checks[TCheck::asIs] = true;
  core_.Button1Click();
  EXPECT_EQ(view_.status, kFirstInstructionText);
  EXPECT_EQ(view_.details.find("Prepared"), std::string::npos) << view_.details;
  // The advice is the window's own: the box that kept it unprepared.
  EXPECT_NE(view_.details.find("Untick \"" + std::string(kAsIsText) + "\" for an avr-gcc application"),
            std::string::npos)
      << view_.details;
  EXPECT_EQ(view_.details.find("fenwo-loader"), std::string::npos) << view_.details;
}

// An upload reads the device only: a flash file with a checksum error asks nothing, and
// one that does not load stops nothing.
TEST_F(FormRun, AnUploadNeverLoadsTheFlashField) {
  for (const std::string& flash :
       {Put("bad.hex", ":0400000001020304F3\n:00000001FF\n"), dir_ / "missing.hex", std::string("$FILLBYTE 1$0 1")}) {
    SCOPED_TRACE(flash);
    StartSim("tiny13");
    view_.fields[TField::Edit1] = flash;
    view_.checks[TCheck::uploadb] = true;
    view_.boxes.clear();
    view_.dialogAnswers.push_back(dir_ / "up.hex");
    BoundTheRun(std::chrono::seconds(60));
    core_.Button1Click();
    EXPECT_TRUE(view_.boxes.empty()) << view_.boxes.front().text;
    EXPECT_EQ(core_.Run().LastEnd(), TRunEnd::Saved) << view_.status;
    sim_.reset();
  }
}

// The wait explains itself: the seconds, and after 10 s what to check.
TEST_F(FormCore, TheWaitCountsItsSecondsAndHintsAfterTen) {
  view_.fields[TField::comdevice] = "/dev/ttyUSB3";
  view_.fields[TField::combaud] = "57600";
  core_.Waiting(3400);
  EXPECT_EQ(view_.details, "Waited 3 s for the loader.");
  core_.Waiting(kWaitingHintMs + 200);
  EXPECT_EQ(view_.details.rfind("Waited 10 s for the loader. No answer from the loader after 10 s: check the "
                                "wiring",
                                0),
            0u)
      << view_.details;
  EXPECT_NE(view_.details.find("57600 baud and 5-bit characters (Bits)"), std::string::npos) << view_.details;
}

// A port that does not open: the box stays the seed's, the details name the port, the
// system's reason and the ports there are; Arm took the last run's status text away.
TEST_F(FormCore, APortThatDoesNotOpenNamesTheReasonAndThePortsPresent) {
  const std::string port = dir_ / "no-such-port";
  view_.fields[TField::comdevice] = port;
  view_.fields[TField::Edit1] = "$FILLBYTE 16 $FF";
  view_.itemIndex = 4;
  for (const std::vector<TPortOffer>& present :
       {std::vector<TPortOffer>{{"/dev/ttyUSB0", "FTDI"}, {"/dev/ttyS0", ""}}, std::vector<TPortOffer>{}}) {
    core_.PortLister = [present] { return present; };
    view_.status = kAbortedText;
    view_.boxes.clear();
    core_.Button1Click();
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, kCannotOpenText);
    EXPECT_EQ(view_.status, kStatusAtStart);
    EXPECT_EQ(view_.details.rfind(std::string(kCannotOpenText) + " \"" + port + "\": ", 0), 0u) << view_.details;
    // The system's reason, in its own words.
#ifdef _WIN32
    EXPECT_NE(view_.details.find("File not found"), std::string::npos) << view_.details;
#else
    EXPECT_NE(view_.details.find("No such file or directory"), std::string::npos) << view_.details;
#endif
    const std::string ports =
        present.empty() ? "No serial ports are present." : "Ports present: /dev/ttyUSB0, /dev/ttyS0.";
    EXPECT_NE(view_.details.find(ports), std::string::npos) << view_.details;
  }
}

// The open dialog starts at the flash file named in the field, or in its folder.
TEST_F(FormCore, TheOpenDialogStartsAtTheFlashFile) {
  const std::string file = Put("app.hex", ":00000001FF\n");
  const struct {
    std::string field, start;
  } cases[] = {{file, file},
               {"$ABSOLUTE " + file, file},
               {dir_ / "not-yet.hex", dir_.Path().string()},
               {"$FILLBYTE 16 $FF", ""},
               {dir_ / "no-folder/app.hex", ""}};
  for (const auto& c : cases) {
    view_.fields[TField::Edit1] = c.field;
    view_.dialogStarts.clear();
    core_.SpeedButton1Click();
    ASSERT_EQ(view_.dialogStarts.size(), 1u);
    EXPECT_EQ(view_.dialogStarts[0], c.start) << c.field;
  }
}

// Ticking the EE row says the loader writes no EEPROM; unticking takes it back.
TEST_F(FormCore, TheEERowSaysTheLoaderWritesNoEeprom) {
  view_.checks[TCheck::CheckBox2] = true;
  core_.CheckBox2Click();
  EXPECT_EQ(view_.details, kNoEepromText);
  EXPECT_TRUE(view_.enabled[TControl::Edit2]);
  view_.checks[TCheck::CheckBox2] = false;
  core_.CheckBox2Click();
  EXPECT_EQ(view_.details, "");
}

// A settings file written before "detect from the loader" keeps its row; detection is
// kept as "auto"; the "as it is" box is kept.
TEST_F(FormCore, TheDeviceTypeAndAsItIsAreKept) {
  for (const char* device : {"tiny13", "tiny85", "nosafety64", "auto"}) {
    const std::string ini = Put("old.ini", std::string("[window]\ndeviceType=") + device + "\n");
    TFakeForm fresh;
    fresh.core.KeepSettingsIn(std::make_unique<TIniSettings>(ini));
    EXPECT_EQ(fresh.view.itemIndex, std::string(device) == "auto" ? kDetectItem : DeviceIndexOf(device)) << device;
    EXPECT_TRUE(fresh.view.notes.empty()) << fresh.view.notes.front();
  }
  const std::string ini = dir_ / "new.ini";
  {
    TFakeForm first;
    first.core.KeepSettingsIn(std::make_unique<TIniSettings>(ini));
    EXPECT_EQ(first.view.itemIndex, kDetectItem) << "a new window detects";
    first.view.checks[TCheck::asIs] = true;
    EXPECT_TRUE(first.core.CloseQuery());
  }
  TFakeForm second;
  second.core.KeepSettingsIn(std::make_unique<TIniSettings>(ini));
  EXPECT_EQ(second.view.itemIndex, kDetectItem);
  EXPECT_TRUE(second.view.checks[TCheck::asIs]);
}

// The reset line chosen in the window is the one the run pulses: a pseudo-terminal has no
// modem lines, so a chosen line is told once as doing nothing, and the run goes on. (On
// Windows the simulated device sits in the process behind a line that takes the pulses:
// the run ends happy with nothing to tell.)
TEST_F(FormRun, TheResetChoiceIsTheLineTheRunPulses) {
  for (const TResetLine line : {TResetLine::None, TResetLine::Dtr, TResetLine::Rts}) {
    SCOPED_TRACE(ResetLineName(line));
    StartSim("tiny13");
    view_.boxes.clear();
    view_.reset = line;
    view_.Type(TField::Edit1, Put("flash.bin", KeepingTheLoader(64)));
    BoundTheRun(std::chrono::seconds(60));
    core_.Button1Click();
    EXPECT_EQ(view_.status, kHappyText);
    std::vector<std::string> told;
    for (const TBox& box : view_.boxes) {
      if (box.caption == kNoResetLineCaption) told.push_back(box.text);
    }
#ifdef _WIN32
    constexpr bool kPortHasModemLines = true;
#else
    constexpr bool kPortHasModemLines = false;
#endif
    if (line == TResetLine::None || kPortHasModemLines) {
      EXPECT_TRUE(told.empty()) << told.front();
    } else {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_NE(told[0].find(std::string("through ") + ResetLineName(line) + ":"), std::string::npos) << told[0];
    }
  }
}

// Closing while the run waits: the window stays until the run has taken its end
// ("aborted", which is no failure), then closes, and the settings are saved then.
TEST_F(FormRun, ClosingDuringARunWaitsForItsEnd) {
  StartSim("tiny13", "absent");
  const std::string ini = dir_ / "settings.ini";
  core_.KeepSettingsIn(std::make_unique<TIniSettings>(ini));
  view_.fields[TField::combaud] = "57600";
  view_.Type(TField::Edit1, "$FILLBYTE 16 $FF");
  int pumps = 0;
  bool refused = false;
  view_.onPump = [&] {
    if (++pumps == 3) refused = !core_.CloseQuery();
  };
  BoundTheRun(std::chrono::seconds(30));
  core_.Button1Click();
  EXPECT_TRUE(refused);
  EXPECT_EQ(view_.status, kAbortedText);
  EXPECT_FALSE(view_.bar.failed);
  EXPECT_TRUE(view_.closed);
  EXPECT_EQ(TIniSettings(ini).Value("baud"), "57600");
}

// ---- settings

TEST_F(FormCore, SettingsSurviveARestartExceptWhatTheSimulatedDeviceSet) {
  const std::string ini = (dir_.Path() / "config" / "fenwo-loader.ini").string();  // the folder is made
  const std::string flash = Put("app.bin", std::string(70, 'a'));
  {
    TFakeForm first;
    first.core.KeepSettingsIn(std::make_unique<TIniSettings>(ini));
    first.view.fields[TField::Edit1] = flash;
    first.view.fields[TField::comdevice] = "/dev/ttyACM3";
    first.view.fields[TField::Edit3] = "123ABC";
    first.view.itemIndex = 2;
    first.view.checks[TCheck::uploadb] = true;
    ASSERT_TRUE(first.core.CloseQuery());
    EXPECT_TRUE(first.view.notes.empty());
  }
  {
    TFakeForm second;
    second.core.KeepSettingsIn(std::make_unique<TIniSettings>(ini));
    EXPECT_EQ(second.view.fields[TField::Edit1], flash);
    EXPECT_EQ(second.view.length, "70 bytes flash used");
    EXPECT_EQ(second.view.fields[TField::Edit3], "123ABC");
    EXPECT_EQ(second.view.itemIndex, 2);
    EXPECT_TRUE(second.view.checks[TCheck::uploadb]);
    second.core.PointAtSimulatedDevice("/dev/pts/42", 3);
    ASSERT_TRUE(second.core.CloseQuery());
  }
  const TIniSettings kept(ini);
  EXPECT_EQ(kept.Value("port"), "/dev/ttyACM3");
  EXPECT_EQ(kept.Value("deviceType"), "tiny45");
}

// The reset line is kept by the name --reset takes; a name it does not take keeps none.
TEST_F(FormCore, TheResetLineIsKeptAndCheckedWhenReadBack) {
  const std::string ini = dir_ / "reset.ini";
  {
    TFakeForm first;
    first.core.KeepSettingsIn(std::make_unique<TIniSettings>(ini));
    EXPECT_EQ(first.view.reset, TResetLine::None) << "a new window pulses no line";
    first.view.reset = TResetLine::Rts;
    ASSERT_TRUE(first.core.CloseQuery());
  }
  EXPECT_EQ(TIniSettings(ini).Value("reset"), "rts");
  TFakeForm second;
  second.core.KeepSettingsIn(std::make_unique<TIniSettings>(ini));
  EXPECT_EQ(second.view.reset, TResetLine::Rts);
  EXPECT_TRUE(second.view.notes.empty()) << second.view.notes.front();

  const struct {
    const char* value;
    TResetLine line;  // what the window then holds
    bool refused;
  } cases[] = {{"DTR", TResetLine::Dtr, false},
               {"none", TResetLine::None, false},
               {"dsr", TResetLine::None, true},
               {"rts dtr", TResetLine::None, true}};
  for (const auto& c : cases) {
    TFakeForm form;
    form.core.RestoreSettings(TIniSettings::FromText(std::string("[window]\nreset=") + c.value + "\n"));
    EXPECT_EQ(form.view.reset, c.line) << c.value;
    ASSERT_EQ(form.view.notes.size(), c.refused ? 1u : 0u) << c.value;
    if (c.refused) {
      EXPECT_NE(form.view.notes[0].find(std::string("reset: '") + c.value + "' is none of none, dtr and rts"),
                std::string::npos)
          << form.view.notes[0];
    }
  }
}

struct TStoredCase {
  const char* name;
  const char* key;
  std::string value;
  TField field;
  const char* note;  // what the note says about it
};

class StoredValue : public FormCore, public ::testing::WithParamInterface<TStoredCase> {};

// A value read back is checked as a typed one is: what the field would refuse keeps the
// window's default, and one note names it.
TEST_P(StoredValue, IsRefusedAsATypedOneWouldBe) {
  const TStoredCase& c = GetParam();
  TIniSettings store = TIniSettings::FromText(std::string("[window]\n") + c.key + "=" + IniEscaped(c.value) + "\n");
  const std::string before = view_.fields[c.field];
  core_.RestoreSettings(store);
  EXPECT_EQ(view_.fields[c.field], before);
  ASSERT_EQ(view_.notes.size(), 1u);
  EXPECT_NE(view_.notes[0].find(std::string(c.key) + ": " + c.note), std::string::npos) << view_.notes[0];
  EXPECT_TRUE(view_.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoredValue,
    ::testing::Values(
        TStoredCase{"NegativeBaud", "baud", "-9600", TField::combaud, "'-9600' is not a baud rate"},
        TStoredCase{"SyncKey", "syncKey", "C35A6G", TField::Edit3, "'C35A6G' is not a hexadecimal value"},
        TStoredCase{"LineBreakInThePort", "port", "/dev/tty\nUSB0", TField::comdevice, "not one line of UTF-8 text"},
        TStoredCase{"ControlCharacterInTheFlash", "flash", "app\x01.hex", TField::Edit1, "not one line of UTF-8 text"},
        TStoredCase{"Bits", "bits", "4", TField::combits, "'4' is not a character size"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormCore, SoundStoredValuesGoInWithoutANote) {
  TIniSettings store = TIniSettings::FromText(
      "[window]\nbaud=9600\nsyncKey=C35A6\nreceiveMask=0200\nport=/dev/ttyS1\nupload=true\ndeviceType=t85\n");
  core_.RestoreSettings(store);
  EXPECT_TRUE(view_.notes.empty()) << view_.notes[0];
  EXPECT_EQ(view_.fields[TField::combaud], "9600");
  EXPECT_EQ(view_.fields[TField::Edit3], "C35A6");
  EXPECT_EQ(view_.fields[TField::receivebitno], "0200");
  EXPECT_EQ(view_.itemIndex, DeviceIndexOf("tiny85"));
  EXPECT_TRUE(view_.checks[TCheck::uploadb]);
}

// After a damaged file the save at close reports nothing, since it saved; only a save
// that fails is reported.
TEST_F(FormCore, TheSaveIsReportedFailedOnlyWhenItFailed) {
  const std::string ini = Put("fenwo-loader.ini", "[window]\nbaud=\"9600\n\x01\x02garbage\n");
  core_.KeepSettingsIn(std::make_unique<TIniSettings>(ini));
  ASSERT_EQ(view_.notes.size(), 1u);
  EXPECT_NE(view_.notes[0].find("damaged"), std::string::npos) << view_.notes[0];
  view_.fields[TField::combaud] = "38400";
  EXPECT_TRUE(core_.CloseQuery());
  EXPECT_EQ(view_.notes.size(), 1u) << view_.notes.back();
  EXPECT_EQ(TIniSettings(ini).Value("baud"), "38400");
  EXPECT_TRUE(TIniSettings(ini).LoadNote().empty());

  // A file in a folder that cannot be made: the save fails, and says so once.
  TFakeForm other;
  const std::string blocked = Put("blocker", "a file, not a folder") + "/fenwo-loader.ini";
  other.core.KeepSettingsIn(std::make_unique<TIniSettings>(blocked));
  EXPECT_TRUE(other.view.notes.empty());
  EXPECT_TRUE(other.core.CloseQuery());
  ASSERT_EQ(other.view.notes.size(), 1u);
  EXPECT_EQ(other.view.notes[0].rfind("cannot save the window's settings to " + blocked, 0), 0u) << other.view.notes[0];
}

TEST_F(FormCore, ASettingsFileAbove64KiBIsNotRead) {
  std::string big = "[window]\nbaud=9600\n";
  big += "; " + std::string(kSettingsFileLimit, 'x') + "\n";
  const std::string ini = Put("fenwo-loader.ini", big);
  core_.KeepSettingsIn(std::make_unique<TIniSettings>(ini));
  ASSERT_EQ(view_.notes.size(), 1u);
  EXPECT_NE(view_.notes[0].find("larger than 64 KiB"), std::string::npos) << view_.notes[0];
  EXPECT_EQ(view_.fields[TField::combaud], kDefaultBaud);
  // Closing replaces it with the window's own settings, and says nothing more.
  EXPECT_TRUE(core_.CloseQuery());
  EXPECT_EQ(view_.notes.size(), 1u);
  const TIniSettings kept(ini);
  EXPECT_TRUE(kept.LoadNote().empty());
  EXPECT_EQ(kept.Value("baud"), kDefaultBaud);
}

}  // namespace
}  // namespace fenwo
