// The fault matrix: every row injects one fault into a download run (through the
// simulated device's own faults, or through the line tap between the run and the
// device) and checks how the run ends. docs/fault-matrix.md tabulates the rows.
//
// The device is an ATtiny13 (16-word pages, 928-byte limit); the image is three pages
// (96 bytes) that begin with the device's own first word. The device's flash starts
// with random bytes, so that a page that was not erased, or a block read from the
// wrong place, shows.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fileformatreader/MemoryStream.h"
#include "line/LoaderConstants.h"
#include "platform/SignalGuard.h"
#include "tests/faults/FaultFixture.h"

namespace fenwo::faults {
namespace {

using TKind = TLineTap::TKind;

constexpr uint32_t kPageWords = 16;
constexpr uint32_t kImageBytes = 96;
const TSlots kSlots{kPageWords};

std::string Programming(uint32_t index) { return kProgrammingPrefix + std::to_string(index); }
std::string Uploading(uint32_t offset) { return kUploadingPrefix + std::to_string(offset); }

struct TRow {
  const char* name;
  bool upload = false;
  std::vector<std::string> simFaults;
  std::function<void(TFaultRun&)> place;  // places the fault (tap, hooks), before the run
  TRunEnd end = TRunEnd::Happy;
  const char* lastText = nullptr;         // the status line at the end (nullptr: not looked at)
  std::function<void(TFaultRun&)> check;  // what else the row shows
  // What the run's report says, as the command line prints it on standard error: the
  // whole text, or (ending in "...") how it begins. nullptr for a run that ends well.
  const char* detail = nullptr;
  bool singleRead = false;  // the upload reads each word once
};

void Untouched(TFaultRun& f) {
  const std::vector<uint8_t> now = f.sim->Flash();
  EXPECT_TRUE(now == f.initialFlash) << "the device's flash was changed";
}

void NoLinkTest(TFaultRun& f) {
  for (const std::string& t : f.front.statusTexts) EXPECT_NE(t.rfind(kLinkTestPrefix, 0), 0u) << t;
  Untouched(f);
}

// Arms a tap fault at a status text, `offset` slots on.
std::function<void(TFaultRun&)> Tap(std::string text, TKind kind, uint64_t offset, int bit = 0, bool prefix = false) {
  return [=](TFaultRun& f) { f.ArmAt(text, kind, offset, bit, prefix); };
}

// A row's expected report: "{health}" and "{ready}" stand for the loader's health answer
// and ready status, "{health^N}" and "{ready^N}" for them with the bits of hexadecimal N
// flipped, and "..." for any text (any number after "0x"; at the end, the rest).
std::string ExpandDetail(const std::string& pattern) {
  std::string text;
  for (size_t i = 0; i < pattern.size();) {
    const size_t open = pattern.find('{', i);
    if (open == std::string::npos) {
      text += pattern.substr(i);
      break;
    }
    text += pattern.substr(i, open - i);
    const size_t close = pattern.find('}', open);
    const std::string token = pattern.substr(open + 1, close - open - 1);
    const bool health = token.rfind("health", 0) == 0;
    uint32_t value = health ? HealthAnswer : ReadyStatus;
    const size_t caret = token.find('^');
    if (caret != std::string::npos) value ^= static_cast<uint32_t>(std::stoul(token.substr(caret + 1), nullptr, 16));
    text += ReportHex(value, health ? 6 : 2);
    i = close + 1;
  }
  return text;
}

bool DetailMatches(const std::string& report, const std::string& pattern) {
  // "..." stands for any text: the pieces between must come in order, the first at the
  // start and the last at the end.
  const std::string expected = ExpandDetail(pattern);
  size_t at = 0;
  size_t from = 0;
  for (bool first = true;; first = false) {
    const size_t dots = expected.find("...", from);
    const std::string piece = expected.substr(from, dots == std::string::npos ? std::string::npos : dots - from);
    if (dots == std::string::npos) {
      if (first) return report == piece;
      return report.size() >= at + piece.size() &&
             report.compare(report.size() - piece.size(), piece.size(), piece) == 0;
    }
    const size_t found = first ? (report.rfind(piece, 0) == 0 ? 0 : std::string::npos) : report.find(piece, at);
    if (found == std::string::npos) return false;
    at = found + piece.size();
    from = dots + 3;
  }
}

// An Intel HEX file of image whose second record's checksum is wrong.
std::string HexWithChecksumError(const std::string& image) {
  TMemoryStream out;
  WriteIntelHex(out, 8, TArrayOfByte(image.begin(), image.end()));
  std::string text = out.Data();
  const size_t secondRecordEnd = text.find("\r\n", text.find("\r\n") + 2);
  text[secondRecordEnd - 1] = text[secondRecordEnd - 1] == '0' ? '1' : '0';
  return text;
}

// A stop request (what Ctrl-C, kill and a hang-up send) while the run goes on, under the
// command line's guard: at once, or from another thread a moment later, so that it comes
// while the run's thread waits in a read.
class TStopRequests {
 public:
  explicit TStopRequests(std::atomic<bool>& cancel) : guard_(cancel), target_(pthread_self()) {}
  ~TStopRequests() {
    if (sender_.joinable()) sender_.join();
  }
  void SendSoon(int signal) {
    if (sender_.joinable()) return;
    sender_ = std::thread([this, signal] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      pthread_kill(target_, signal);
    });
  }

 private:
  TInterruptGuard guard_;
  const pthread_t target_;
  std::thread sender_;
};
std::optional<TStopRequests> gStops;

// The read limit of an hour, and a stop request while the loader is awaited.
std::function<void(TFaultRun&)> StopWhileWaitingWithAnHourLimit(int signal) {
  return [signal](TFaultRun& f) {
    f.front.settings[TSetting::timeoutv] = "3600000";
    gStops.emplace(f.run.FCancel);
    f.front.onWaiting = [signal](uint32_t) { gStops->SendSoon(signal); };
  };
}

// The image is checked before the run, and changed at `text`.
std::function<void(TFaultRun&)> CheckedThenChangedAt(const char* text, std::function<void(TFaultRun&)> change) {
  return [text, change](TFaultRun& f) {
    f.CheckImage();
    f.At(text, [&f, change] { change(f); });
  };
}

const char* const kFileChangedDetail =
    "image: the file no longer gives the image that was checked before the run; nothing was written";

void ChangedAndUntouched(TFaultRun& f) {
  EXPECT_TRUE(f.front.checksumPrompts.empty()) << "the run asked about checksums again";
  EXPECT_FALSE(f.front.Shown(kProgrammingPrefix + std::string("0")));
  Untouched(f);
}

// Waiting passes before sync: each shows one of the two waiting colours.
size_t WaitingPasses(const TFaultRun& f) { return f.front.ColoursShown(clWaitingA) + f.front.ColoursShown(clWaitingB); }

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = {
      // ---------------------------------------------------------------- device absent
      {"DeviceAbsent", false, {"absent"},
       [](TFaultRun& f) {
         f.front.onPump = [&f] {
           if (f.front.pumps >= 4) f.run.FCancel = true;  // the user gives up
         };
       },
       TRunEnd::Aborted, kAbortedText,
       [](TFaultRun& f) {
         EXPECT_EQ(f.front.statusColours.back(), clBtnFace);
         EXPECT_FALSE(f.front.Shown(kSyncText));
         EXPECT_TRUE(f.front.boxes.empty());
         Untouched(f);
       }},
      {"WrongHealthAnswer", false, {"wrong-health"}, nullptr, TRunEnd::BadResponse, kBadResponseText,
       [](TFaultRun& f) {
         EXPECT_TRUE(f.front.Shown(kSyncText));
         EXPECT_FALSE(f.front.Shown(kHealthyText));
         NoLinkTest(f);
       },
       "health check: health answer 0x... where {health} was expected"},

      // ---------------------------------------------------------------- flipped bits
      // Sync: the second key is the first the loader answers (it frames on the first).
      {"FlipSyncAnswerStatusBit", false, {}, Tap(kWaitingText, TKind::FlipToHost, 1, 0), TRunEnd::Happy,
       kHappyText, [](TFaultRun& f) { EXPECT_EQ(WaitingPasses(f), 3u) << "one pass more than without the fault"; }},
      {"FlipSyncAnswerResultBit", false, {}, Tap(kWaitingText, TKind::FlipToHost, 1, 20), TRunEnd::Happy,
       kHappyText, [](TFaultRun& f) { EXPECT_EQ(WaitingPasses(f), 2u) << "only the status byte counts for sync"; }},
      {"FlipSyncKeyToDevice", false, {}, Tap(kWaitingText, TKind::FlipToDevice, 0, 12), TRunEnd::Happy, kHappyText,
       [](TFaultRun& f) { EXPECT_EQ(WaitingPasses(f), 3u) << "the loader frames on the next key"; }},
      // Health check: words 2 (health read), 3 (read at 0), 4 (read at 0) after sync.
      {"FlipHealthAnswer", false, {"flip:2"}, nullptr, TRunEnd::BadResponse, kBadResponseText, NoLinkTest,
       "health check: health answer {health^100} where {health} was expected"},
      {"FlipHealthAnswerStatusBit", false, {"flip:2:3"}, nullptr, TRunEnd::BadResponse, kBadResponseText, NoLinkTest,
       "health check: status byte {ready^08} where {ready} was expected (answer {health^08})"},
      {"FlipHealthReadToDevice", false, {}, Tap(kSyncText, TKind::FlipToDevice, 0, 9), TRunEnd::BadResponse,
       kBadResponseText, NoLinkTest,
       "health check: health answer 0x... where {health} was expected"},
      {"FlipFirstFlashWord", false, {"flip:3"}, nullptr, TRunEnd::FirstInstruction, kFirstInstructionText,
       Untouched,
       "image: bytes 0 and 1 are 0x25 0xeb, the device's first word holds 0x24 0xeb"},
      {"FlipFirstFlashWordUpload", true, {"flip:3"}, nullptr, TRunEnd::Saved, "uploaded 960 bytes", nullptr},
      // The answer to the last health word comes in slot 0 of the first link batch,
      // which is never judged.
      {"FlipAnswerInUnjudgedSlot", false, {"flip:4"}, nullptr, TRunEnd::Happy, kHappyText, nullptr},
      // Link test: batches of 20 words from word 5 on; slots 1 to 19 are judged.
      {"FlipLinkTestFirstAnswer", false, {"flip:5"}, nullptr, TRunEnd::BadResponse, kBadResponseText,
       [](TFaultRun& f) { EXPECT_FALSE(f.front.Shown(kReliableText)); Untouched(f); },
       "link test: health answer {health^100} where {health} was expected in batch 1, word 2 of 20"},
      {"FlipLinkTestLastJudgedAnswer", false, {"flip:23"}, nullptr, TRunEnd::BadResponse, kBadResponseText,
       Untouched,
       "link test: health answer {health^100} where {health} was expected in batch 1, word 20 of 20"},
      {"FlipLinkTestSlot0", false, {"flip:24"}, nullptr, TRunEnd::Happy, kHappyText, nullptr},
      {"FlipLinkTestFourthBatch", false, {"flip:75:1"}, nullptr, TRunEnd::BadResponse, kBadResponseText, Untouched,
       "link test: status byte {ready^02} where {ready} was expected (answer {health^02}) in batch 4, word 12 of 20"},
      {"FlipLinkTestWordToDevice", false, {}, Tap(kLinkTestPrefix, TKind::FlipToDevice, 3, 10, true),
       TRunEnd::BadResponse, kBadResponseText, Untouched,
       "link test: health answer 0x... where {health} was expected in batch 1, word 5 of 20"},
      // Programming: nothing is decoded while pages go out, only the verify judges.
      {"FlipProgrammingAnswer", false, {}, Tap(Programming(32), TKind::FlipToHost, 5, 8), TRunEnd::Happy,
       kHappyText, nullptr},
      {"FlipFillWordToDevice", false, {}, Tap(Programming(32), TKind::FlipToDevice, kSlots.Fill(7),
                                               TSlots::ByteBit(39)),
       TRunEnd::VerifyError, kVerifyErrorText,
       [](TFaultRun& f) {
         EXPECT_EQ(f.FlashBytes(39, 1)[0], static_cast<char>(f.image[39] ^ 1)) << "the flipped bit is in the flash";
         EXPECT_EQ(f.FlashBytes(0, 39), f.image.substr(0, 39));
       },
       "verify: 1 byte differs at 0x0027; first at 0x0027: wrote 0x43, read 0x42"},
      // The erase word (0x03) turned into a word the loader does not know (0x07): the
      // loader drops its framing and answers nothing more.
      {"FlipEraseCommandToUnknown", false, {}, Tap(Programming(32), TKind::FlipToDevice, kSlots.Erase(), 2),
       TRunEnd::BadResponse, kBadResponseText, nullptr,
       "verify address 0x0000: the answer for 0x0000 has status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered"},
      // The erase word turned into a fill (0x01): the page is written over its old
      // contents without an erase.
      {"FlipEraseCommandToFill", false, {}, Tap(Programming(32), TKind::FlipToDevice, kSlots.Erase(), 1),
       TRunEnd::VerifyError, kVerifyErrorText, nullptr,
       "verify: 31 bytes differ in 0x0020..0x003f; first at 0x0020: wrote 0x67, read 0x00"},
      {"FlipWriteAddressToDevice", false, {}, Tap(Programming(64), TKind::FlipToDevice, kSlots.ThirdAddress(), 13),
       TRunEnd::VerifyError, kVerifyErrorText, nullptr,
       "verify: 60 bytes differ in 0x0020..0x005f; first at 0x0020: wrote 0x67, read 0x22"},
      // Verify: the read-back judges the flash; a flipped answer is refused.
      {"FlipVerifyAnswerData", false, {}, Tap(Uploading(0), TKind::FlipToHost, TSlots::AnswerOf(10), 8),
       TRunEnd::VerifyError, kVerifyErrorText,
       [](TFaultRun& f) { EXPECT_EQ(f.FlashBytes(0, kImageBytes), f.image) << "the flash itself is right"; },
       "verify: 1 byte differs at 0x000a; first at 0x000a: wrote 0x68, read 0x69"},
      {"FlipVerifyAnswerStatusBit", false, {}, Tap(Uploading(64), TKind::FlipToHost, TSlots::AnswerOf(4), 2),
       TRunEnd::BadResponse, kBadResponseText, nullptr,
       "verify address 0x0040: the answer for 0x0044 has status byte {ready^04} where {ready} was expected (answer 0x..."},
      {"FlipVerifyReadToDevice", false, {}, Tap(Uploading(0), TKind::FlipToDevice, TSlots::ReadOf(8), 9),
       TRunEnd::VerifyError, kVerifyErrorText, nullptr,
       "verify: 2 bytes differ in 0x0008..0x0009; first at 0x0008: wrote 0xd2, read 0x68"},
      // Upload: nothing to compare with, so a flipped bit must not reach the file.
      {"FlipUploadAnswerData", true, {}, Tap(Uploading(128), TKind::FlipToHost, TSlots::AnswerOf(12), 12),
       TRunEnd::BadResponse, kBadResponseText, nullptr,
       "upload address 0x0080: two reads of 0x0086 disagree (0x02d6a5, then 0x02c6a5)"},
      {"FlipUploadAnswerStatusBit", true, {}, Tap(Uploading(128), TKind::FlipToHost, TSlots::AnswerOf(12), 0),
       TRunEnd::BadResponse, kBadResponseText, nullptr,
       "upload address 0x0080: the answer for 0x0086 has status byte {ready^01} where {ready} was expected (answer 0x..."},
      {"FlipUploadReadToDevice", true, {}, Tap(Uploading(512), TKind::FlipToDevice, TSlots::ReadOf(20), 10),
       TRunEnd::BadResponse, kBadResponseText, nullptr,
       "upload address 0x0200: two reads of 0x020a disagree (0x..."},
      // Read once, a word's status byte is still judged (a flipped data bit would pass:
      // that is what reading twice is for).
      {"FlipUploadAnswerStatusBitSingleRead", true, {}, Tap(Uploading(128), TKind::FlipToHost, TSlots::AnswerOf(12), 0),
       TRunEnd::BadResponse, kBadResponseText, nullptr, "upload address 0x0080: the answer for 0x008c has status byte {ready^01} where {ready} was expected (answer 0x...", true},
      {"StopInUploadSingleRead", true, {}, Tap(Uploading(320), TKind::DeviceStop, 10), TRunEnd::BadResponse,
       kBadResponseText, nullptr, "upload address 0x0140: the answer for 0x0154 has status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered", true},

      // ---------------------------------------------------------------- device stops
      {"StopRightAfterSync", false, {"stop:1"}, nullptr, TRunEnd::BadResponse, kBadResponseText, NoLinkTest,
       "health check: status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered"},
      {"StopInHealthCheck", false, {"stop:2"}, nullptr, TRunEnd::BadResponse, kBadResponseText, NoLinkTest,
       "health check: status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered"},
      {"StopInLinkTest", false, {"stop:30"}, nullptr, TRunEnd::BadResponse, kBadResponseText, Untouched,
       "link test: status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered in batch 2, word 7 of 20"},
      {"StopInProgramming", false, {}, Tap(Programming(32), TKind::DeviceStop, 10), TRunEnd::BadResponse,
       kBadResponseText, nullptr,
       "verify address 0x0000: the answer for 0x0000 has status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered"},
      {"StopInVerify", false, {}, Tap(Uploading(64), TKind::DeviceStop, 10), TRunEnd::BadResponse,
       kBadResponseText, nullptr,
       "verify address 0x0040: the answer for 0x0054 has status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered"},
      {"StopInUpload", true, {}, Tap(Uploading(320), TKind::DeviceStop, 10), TRunEnd::BadResponse,
       kBadResponseText, nullptr,
       "upload address 0x0140: the answer for 0x014a has status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered"},

      // ---------------------------------------------------------------- device resets
      // A reset while the run waits is what the user is asked to do: the loader frames
      // on the next key.
      {"ResetWhileWaiting", false, {}, Tap(kWaitingText, TKind::DeviceReset, 0), TRunEnd::Happy, kHappyText,
       [](TFaultRun& f) { EXPECT_EQ(WaitingPasses(f), 3u); }},
      {"ResetRightAfterSync", false, {"reset:1"}, nullptr, TRunEnd::BadResponse, kBadResponseText, NoLinkTest,
       "health check: status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered"},
      {"ResetInHealthCheck", false, {"reset:2"}, nullptr, TRunEnd::BadResponse, kBadResponseText, NoLinkTest,
       "health check: status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered"},
      {"ResetInLinkTest", false, {"reset:50"}, nullptr, TRunEnd::BadResponse, kBadResponseText, Untouched,
       "link test: status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered in batch 3, word 7 of 20"},
      {"ResetInProgramming", false, {}, Tap(Programming(32), TKind::DeviceReset, 8), TRunEnd::BadResponse,
       kBadResponseText, nullptr,
       "verify address 0x0000: the answer for 0x0000 has status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered"},
      {"ResetInVerify", false, {}, Tap(Uploading(64), TKind::DeviceReset, 2), TRunEnd::BadResponse,
       kBadResponseText, nullptr,
       "verify address 0x0040: the answer for 0x0044 has status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered"},
      {"ResetInUpload", true, {}, Tap(Uploading(256), TKind::DeviceReset, 20), TRunEnd::BadResponse,
       kBadResponseText, nullptr,
       "upload address 0x0100: the answer for 0x0114 has status byte 0x00 where {ready} was expected: the echo came back as sent, so nothing answered"},

      // ---------------------------------------------------------------- port unplugged
      // The port goes away while the run waits in a read: the next drain read fails.
      {"UnplugWhileWaiting", false, {}, Tap(kWaitingText, TKind::Unplug, 1), TRunEnd::LostPort, kWaitingText,
       [](TFaultRun& f) {
         ASSERT_EQ(f.front.boxes.size(), 1u);
         EXPECT_EQ(f.front.boxes[0].text, kLostPortText);
         EXPECT_EQ(f.front.boxes[0].caption, kLostPortCaption);
         EXPECT_EQ(f.front.boxes[0].icon, TIcon::Error);
         Untouched(f);
       },
       "sync: the serial port was lost (..."},
      {"UnplugInHealthCheck", false, {}, Tap(kSyncText, TKind::Unplug, 0), TRunEnd::LostPort, kPortLostText,
       NoLinkTest,
       "health check: the serial port was lost (..."},
      {"UnplugInLinkTest", false, {}, Tap(kLinkTestPrefix, TKind::Unplug, 0, 0, true), TRunEnd::LostPort,
       kPortLostText, Untouched,
       "link test: the serial port was lost (..."},
      {"UnplugInProgramming", false, {}, Tap(Programming(32), TKind::Unplug, 0), TRunEnd::LostPort,
       kPortLostText, nullptr,
       "programming address 0x0020: the serial port was lost (..."},
      {"UnplugInVerify", false, {}, Tap(Uploading(64), TKind::Unplug, 0), TRunEnd::LostPort, kPortLostText,
       nullptr,
       "verify address 0x0040: the serial port was lost (..."},
      {"UnplugInUpload", true, {}, Tap(Uploading(192), TKind::Unplug, 0), TRunEnd::LostPort, kPortLostText,
       nullptr,
       "upload address 0x00c0: the serial port was lost (..."},
      // The line stops taking characters, and goes away while the run's write waits: the
      // write fails, and nothing more goes out.
      {"UnplugUnderBlockedWriteInLinkTest", false, {}, Tap(kLinkTestPrefix, TKind::UnplugWriting, 0, 0, true),
       TRunEnd::LostPort, kPortLostText, Untouched,
       "link test: the serial port was lost (..."},
      {"UnplugUnderBlockedWriteInProgramming", false, {}, Tap(Programming(32), TKind::UnplugWriting, 0),
       TRunEnd::LostPort, kPortLostText, nullptr,
       "programming address 0x0020: the serial port was lost (..."},
      {"UnplugUnderBlockedWriteInUpload", true, {}, Tap(Uploading(128), TKind::UnplugWriting, 0),
       TRunEnd::LostPort, kPortLostText, nullptr,
       "upload address 0x0080: the serial port was lost (..."},
      // The device side goes away (the simulator stops), the port stays: no echo comes
      // back at all, every read ends at its limit.
      // (After word 2: the answer to the sync key, in word 1's slot, has surely come.)
      {"DeviceGoneInHealthCheck", false, {"unplug:2"}, nullptr, TRunEnd::BadResponse, kBadResponseText, NoLinkTest,
       "health check: no echo within 250 ms"},
      {"DeviceGoneInLinkTest", false, {"unplug:40"}, nullptr, TRunEnd::BadResponse, kBadResponseText, nullptr,
       // How much of the echo on the line still comes back depends on the moment the
       // simulator goes.
       "link test: ...echo... in batch ..., word ... of 20"},
      {"DeviceGoneInProgramming", false, {},
       [](TFaultRun& f) { f.At(Programming(64), [&f] { f.sim->Stop(); }); }, TRunEnd::BadResponse,
       kBadResponseText, nullptr,
       "verify address 0x0000: no echo within 2250 ms"},
      {"DeviceGoneInUpload", true, {}, [](TFaultRun& f) { f.At(Uploading(448), [&f] { f.sim->Stop(); }); },
       TRunEnd::BadResponse, kBadResponseText, nullptr,
       // The block on the line when the simulator stops, or the one sent behind it.
       "upload address 0x01..."},

      // ---------------------------------------------------------------- the flash file changes
      // The image is loaded before the run and kept, as the window (at Arm) and the
      // command line (before the wait) do; the run programs those bytes or nothing.
      {"FileReplacedWhileWaiting", false, {},
       CheckedThenChangedAt(kWaitingText, [](TFaultRun& f) { WriteFile(f.dir / "flash.bin", f.FirstWord() + RandomBytes(60, 21)); }),
       TRunEnd::FileChanged, kFileChangedText, ChangedAndUntouched, kFileChangedDetail},
      {"FileRemovedWhileWaiting", false, {},
       CheckedThenChangedAt(kWaitingText, [](TFaultRun& f) { std::filesystem::remove(f.dir / "flash.bin"); }),
       TRunEnd::FileChanged, kFileChangedText, ChangedAndUntouched, kFileChangedDetail},
      {"FileReplacedAfterTheLinkTest", false, {},
       CheckedThenChangedAt(kReliableText, [](TFaultRun& f) { WriteFile(f.dir / "flash.bin", f.FirstWord() + RandomBytes(60, 22)); }),
       TRunEnd::FileChanged, kFileChangedText, ChangedAndUntouched, kFileChangedDetail},
      // Records of the very same bytes, but with a checksum error the check never saw.
      {"FileReplacedByRecordsWithAChecksumError", false, {},
       CheckedThenChangedAt(kWaitingText, [](TFaultRun& f) { WriteFile(f.dir / "flash.bin", HexWithChecksumError(f.image)); }),
       TRunEnd::FileChanged, kFileChangedText, ChangedAndUntouched, kFileChangedDetail},
      {"FillFormThatNoLongerLoads", false, {},
       CheckedThenChangedAt(kWaitingText, [](TFaultRun& f) { f.front.settings[TSetting::Edit1] = "$FILLBYTE 10"; }),
       TRunEnd::FileChanged, kFileChangedText, ChangedAndUntouched, kFileChangedDetail},
      // The window's length label loads the file during the run and finds it changed.
      {"FileChangeSeenByTheFront", false, {},
       CheckedThenChangedAt(kSyncText, [](TFaultRun& f) { f.run.FlashFileChanged(); }), TRunEnd::FileChanged,
       kFileChangedText, ChangedAndUntouched, kFileChangedDetail},
      {"FileRewrittenWithTheSameBytes", false, {},
       CheckedThenChangedAt(kWaitingText, [](TFaultRun& f) { WriteFile(f.dir / "flash.bin", f.image); }),
       TRunEnd::Happy, kHappyText, nullptr},
      // A checksum error answered at the check (keep the records) is answered so again,
      // without a question.
      {"ChecksumErrorAnsweredAtTheCheck", false, {},
       [](TFaultRun& f) {
         WriteFile(f.dir / "flash.bin", HexWithChecksumError(f.image));
         f.front.checksumAnswer = true;
         f.CheckImage();
         f.front.checksumAnswer = false;  // a question during the run would now say Cancel
       },
       TRunEnd::Happy, kHappyText,
       [](TFaultRun& f) { EXPECT_TRUE(f.front.checksumPrompts.empty()) << "asked again during the run"; }},
      {"FileReplacedDuringProgramming", false, {},
       CheckedThenChangedAt("programming address 32",
                            [](TFaultRun& f) { WriteFile(f.dir / "flash.bin", f.FirstWord() + RandomBytes(50, 23)); }),
       TRunEnd::Happy, kHappyText, nullptr},
      {"FileRemovedBeforeAnUpload", true, {},
       CheckedThenChangedAt(kWaitingText, [](TFaultRun& f) { std::filesystem::remove(f.dir / "flash.bin"); }),
       TRunEnd::Saved, "uploaded 960 bytes", nullptr},

      // ---------------------------------------------------------------- stop requests
      // With a read limit of an hour, Cancel while the loader is awaited still ends the
      // run: the reads wait in slices and look at the flag between them.
      {"CancelWhileWaitingWithAnHourLimit", false, {"absent"},
       [](TFaultRun& f) {
         f.front.settings[TSetting::timeoutv] = "3600000";
         f.front.onWaiting = [&f](uint32_t elapsedMs) {
           if (elapsedMs >= 300) f.run.FCancel = true;
         };
       },
       TRunEnd::Aborted, kAbortedText, Untouched},
      {"InterruptWhileWaitingWithAnHourLimit", false, {"absent"}, StopWhileWaitingWithAnHourLimit(SIGINT),
       TRunEnd::Aborted, kAbortedText, [](TFaultRun&) { gStops.reset(); }},
      {"TerminateWhileWaitingWithAnHourLimit", false, {"absent"}, StopWhileWaitingWithAnHourLimit(SIGTERM),
       TRunEnd::Aborted, kAbortedText, [](TFaultRun&) { gStops.reset(); }},
      {"HangUpWhileWaitingWithAnHourLimit", false, {"absent"}, StopWhileWaitingWithAnHourLimit(SIGHUP),
       TRunEnd::Aborted, kAbortedText, [](TFaultRun&) { gStops.reset(); }},
      // Once the device is written, a stop request changes nothing: the run goes on.
      {"TerminateWhileProgramming", false, {},
       [](TFaultRun& f) {
         gStops.emplace(f.run.FCancel);
         f.At("programming address 32", [] { raise(SIGTERM); });
       },
       TRunEnd::Happy, kHappyText,
       [](TFaultRun& f) {
         EXPECT_TRUE(f.run.FCancel.load()) << "the request was not taken";
         gStops.reset();
       }},
      {"HangUpTwiceWhileProgramming", false, {},
       [](TFaultRun& f) {
         gStops.emplace(f.run.FCancel);
         f.At("programming address 32", [] {
           raise(SIGHUP);
           raise(SIGHUP);
         });
       },
       TRunEnd::Happy, kHappyText, [](TFaultRun&) { gStops.reset(); }},
  };
  return rows;
}

class FaultMatrix : public ::testing::TestWithParam<TRow> {};

TEST_P(FaultMatrix, EndsAsItShould) {
  const TRow& row = GetParam();
  TFaultRun f("tiny13", row.simFaults, RandomBytes(900, 1));
  f.SetImage(f.FirstWord() + RandomBytes(kImageBytes - 2, 2));
  if (row.upload) f.SetUpload();
  f.front.singleRead = row.singleRead;
  if (row.place) row.place(f);
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), row.end);
  if (row.lastText != nullptr) {
    ASSERT_FALSE(f.front.statusTexts.empty());
    EXPECT_EQ(f.front.statusTexts.back(), row.lastText);
  }
  const bool failure = row.end == TRunEnd::BadResponse || row.end == TRunEnd::VerifyError ||
                       row.end == TRunEnd::TooBig || row.end == TRunEnd::FirstInstruction ||
                       row.end == TRunEnd::FileChanged;
  if (failure) {
    EXPECT_EQ(f.front.statusColours.back(), clLightRed);
  }
  if (failure || row.end == TRunEnd::Aborted || row.end == TRunEnd::LostPort) {
    EXPECT_EQ(f.front.saveDialogs, 0) << "a failed run offers nothing to save";
  }
  EXPECT_TRUE(f.front.exceptions.empty()) << f.front.exceptions.front();
  // A fault placed through the tap must have acted, or the row tests nothing.
  if (f.TapArmed()) {
    EXPECT_TRUE(f.tap->Fired()) << "the tap's fault never acted";
  }
  if (row.check) row.check(f);
  if (row.detail != nullptr) {
    EXPECT_TRUE(DetailMatches(f.run.Report().Text(), row.detail)) << f.run.Report().Text() << "\nexpected\n"
                                                                  << row.detail;
  } else {
    EXPECT_EQ(f.run.Report().seen, "") << "a run that ends well reports nothing";
  }
  if (row.end == TRunEnd::LostPort) {
    EXPECT_TRUE(f.run.Report().portLost);
    // The run ends under the transfer that failed: nothing after it is shown (no page
    // or block beyond the one already sent behind it, no "programming done. ").
    const std::vector<std::string>& texts = f.front.statusTexts;
    if (f.TapArmed() && texts.back() == kPortLostText) {
      size_t armed = texts.size();
      for (size_t i = 0; i < texts.size(); ++i) {
        if (f.ArmedAt(texts[i])) {
          armed = i;
          break;
        }
      }
      ASSERT_LT(armed, texts.size());
      EXPECT_LE(texts.size() - 1 - armed, 2u) << "\"" << texts[texts.size() - 2] << "\" came after the fault";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the upload's file

struct TSaveRow {
  const char* name;
  std::function<void(TFaultRun&)> place;
  const char* exceptionPart;  // what the shown error holds, or nullptr for the save box
};

class SaveFault : public ::testing::TestWithParam<TSaveRow> {};

// A full disk or a read-only folder, from the save dialog until the run has ended.
std::optional<TFileSizeLimit> gSizeLimit;
std::optional<TNoPermissionOverride> gNoOverride;

TEST_P(SaveFault, NothingIsSavedAndNoFileIsHarmed) {
  TFaultRun f("tiny13", {}, RandomBytes(900, 3));
  f.SetUpload();
  GetParam().place(f);
  f.Run();
  gSizeLimit.reset();
  gNoOverride.reset();

  EXPECT_EQ(f.run.LastEnd(), TRunEnd::SaveFailed);
  EXPECT_EQ(f.front.statusTexts.back(), "uploaded 960 bytes") << "the run itself had ended well";
  EXPECT_EQ(f.front.saveDialogs, 1);
  if (GetParam().exceptionPart == nullptr) {
    ASSERT_EQ(f.front.boxes.size(), 1u);
    EXPECT_EQ(f.front.boxes[0].caption, kSaveFailedCaption);
    EXPECT_NE(f.front.boxes[0].text.find(f.front.saveFileName), std::string::npos) << f.front.boxes[0].text;
    EXPECT_TRUE(f.front.exceptions.empty());
  } else {
    ASSERT_EQ(f.front.exceptions.size(), 1u);
    EXPECT_NE(f.front.exceptions[0].find(GetParam().exceptionPart), std::string::npos) << f.front.exceptions[0];
  }
  // No temporary file is left beside the target.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(f.front.saveFileName).parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SaveFault,
    ::testing::Values(TSaveRow{"DiskFull",
                               [](TFaultRun& f) { f.front.onSaveDialog = [] { gSizeLimit.emplace(1000); }; }, nullptr},
                      TSaveRow{"DiskFullOverAnExistingFile",
                               [](TFaultRun& f) {
                                 f.SetExistingSave(":00000001FF\r\n");
                                 f.front.onSaveDialog = [] { gSizeLimit.emplace(1000); };
                               },
                               nullptr},
                      TSaveRow{"ReadOnlyFolder",
                               [](TFaultRun& f) {
                                 std::filesystem::create_directory(f.dir / "ro");
                                 f.front.saveFileName = f.dir / "ro/up.hex";
                                 chmod((f.dir / "ro").c_str(), 0555);
                                 f.front.onSaveDialog = [] { gNoOverride.emplace(); };
                               },
                               "Cannot create file"},
                      TSaveRow{"ReadOnlyFileInAWritableFolder",
                               [](TFaultRun& f) {
                                 // The folder would let a new file be renamed over it; the file's own
                                 // protection still holds.
                                 f.SetExistingSave(":00000001FF\r\n");
                                 chmod(f.front.saveFileName.c_str(), 0444);
                                 f.front.onSaveDialog = [] { gNoOverride.emplace(); };
                               },
                               "Cannot create file"},
                      TSaveRow{"TargetIsAFolder",
                               [](TFaultRun& f) {
                                 f.front.saveFileName = f.dir / "folder";
                                 std::filesystem::create_directory(f.front.saveFileName);
                               },
                               "Cannot create file"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the flash file changes

struct TFileRow {
  const char* name;
  std::function<void(TFaultRun&)> change;  // at "Link is reliable.", between the two loads
  TRunEnd end;
  const char* lastText;
};

class FlashFileChanges : public ::testing::TestWithParam<TFileRow> {};

TEST_P(FlashFileChanges, TheSecondLoadIsWhatIsProgrammedAndJudged) {
  TFaultRun f("tiny13", {}, RandomBytes(900, 4));
  f.SetImage(f.FirstWord() + RandomBytes(kImageBytes - 2, 5));
  const std::string first = f.image;
  f.At(kReliableText, [&f, this] { GetParam().change(f); });
  f.Run();

  EXPECT_EQ(f.run.LastEnd(), GetParam().end);
  EXPECT_EQ(f.front.statusTexts.back(), GetParam().lastText);
  if (GetParam().end != TRunEnd::Happy) {
    EXPECT_TRUE(f.sim->Flash() == f.initialFlash) << "a refused image changed the flash";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FlashFileChanges,
    ::testing::Values(TFileRow{"Replaced", [](TFaultRun& f) { f.SetImage(f.FirstWord() + RandomBytes(60, 6)); },
                               TRunEnd::Happy, kHappyText},
                      TFileRow{"Removed", [](TFaultRun& f) { std::filesystem::remove(f.dir / "flash.bin"); },
                               TRunEnd::FirstInstruction, kFirstInstructionText},
                      TFileRow{"GrownPastTheLimit",
                               [](TFaultRun& f) { f.SetImage(f.FirstWord() + RandomBytes(928, 7)); }, TRunEnd::TooBig,
                               kTooBigText},
                      TFileRow{"FirstWordChanged", [](TFaultRun& f) { f.SetImage("\x12\x34" + RandomBytes(40, 8)); },
                               TRunEnd::FirstInstruction, kFirstInstructionText},
                      TFileRow{"ChecksumErrorCancelled",
                               [](TFaultRun& f) {
                                 // Cancel takes the file as raw text, whose first bytes are no
                                 // instruction of this device.
                                 f.front.checksumAnswer = false;
                                 WriteFile(f.dir / "flash.bin",
                                           HexWithChecksumError(f.FirstWord() + RandomBytes(70, 9)));
                               },
                               TRunEnd::FirstInstruction, kFirstInstructionText},
                      TFileRow{"ChecksumErrorIgnored",
                               [](TFaultRun& f) {
                                 f.front.checksumAnswer = true;
                                 const std::string image = f.FirstWord() + RandomBytes(70, 10);
                                 WriteFile(f.dir / "flash.bin", HexWithChecksumError(image));
                                 f.image = image;
                               },
                               TRunEnd::Happy, kHappyText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashFileChangesDuringProgramming, NoLongerMatters) {
  TFaultRun f("tiny13", {}, RandomBytes(900, 11));
  f.SetImage(f.FirstWord() + RandomBytes(kImageBytes - 2, 12));
  const std::string loaded = f.image;
  f.At(Programming(32), [&f] { WriteFile(f.dir / "flash.bin", f.FirstWord() + RandomBytes(50, 13)); });
  f.Run();
  f.image = loaded;
  f.CheckNoWrongSuccess();
  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Happy);
  EXPECT_EQ(f.FlashBytes(0, loaded.size()), loaded);
}

// The largest read limit is an hour (taken: the rows that wait with it); one above it is
// refused when the port is set up, with the conversion-style error, before anything goes
// out on the line.
struct TLimitRow {
  const char* name;
  const char* timeout;
};

class ReadLimit : public ::testing::TestWithParam<TLimitRow> {};

TEST_P(ReadLimit, AboveAnHourIsRefused) {
  TFaultRun f("tiny13", {}, RandomBytes(900, 24));
  f.SetImage(f.FirstWord() + RandomBytes(kImageBytes - 2, 25));
  f.front.settings[TSetting::timeoutv] = GetParam().timeout;
  f.Run();
  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Error);
  ASSERT_EQ(f.front.exceptions.size(), 1u);
  EXPECT_NE(f.front.exceptions[0].find("at most 3600000 milliseconds"), std::string::npos) << f.front.exceptions[0];
  EXPECT_TRUE(f.front.statusTexts.empty());
  EXPECT_EQ(f.tap->HostSlots(), 0u) << "something went out on the line";
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadLimit,
                         ::testing::Values(TLimitRow{"OneHourAndAMillisecond", "3600001"},
                                           TLimitRow{"LargestInteger", "2147483647"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwo::faults
