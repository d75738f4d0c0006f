#pragma once
// The download run that "Arm" starts: sync, health check, link test, the device table,
// then programming and verify, or upload.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "download/RunReport.h"
#include "line/Front.h"
#include "line/DeviceTable.h"
#include "line/Line.h"

namespace fenwo {

// A row without a safety limit is taken as it says on a loader that answers as no known
// chip; on one that answers as a chip, its erase of a page of another size would clear
// the wrong words (a 16-word erase clears a whole 32-word page, and with the first one
// the jump into the loader). What refuses it: "the loader answers as an ATtiny85, whose
// pages are 32 words"; empty when the row's pages are the chip's.
std::string PageSizeMismatch(const TDeviceProfile& row, const TDeviceProfile& chip);

// The status texts of a run.
inline constexpr const char* kWaitingText = "Waiting for loader .. power on or reset device";
inline constexpr const char* kAbortedText = "aborted";
inline constexpr const char* kSyncText = "Sync received..";
inline constexpr const char* kBadResponseText = "Bad response from loader.";
inline constexpr const char* kHealthyText = "Bootloader looks healthy.";
inline constexpr const char* kReliableText = "Link is reliable.";
inline constexpr const char* kTooBigText = "Flash is too big to fit!";
inline constexpr const char* kFirstInstructionText = "First instruction looks like it's incorrect";
inline constexpr const char* kProgrammingDoneText = "programming done. ";
inline constexpr const char* kHappyText = "deliriously happy!";
inline constexpr const char* kVerifyErrorText = "Verify error";
inline constexpr const char* kWrongDeviceText = "Device type does not match the loader.";
inline constexpr const char* kUnknownDeviceText = "Loader answers as no known device.";
inline constexpr const char* kFileChangedText = "the flash file changed during the run";
// An image with no flash bytes (an empty file, "$FILLBYTE 0 0", an ELF file without
// segments or with EEPROM data only) programs nothing: the window and the commands stop
// with this text before the wait, on every row.
inline constexpr const char* kNothingToProgramText = "Nothing to program";
inline constexpr const char* kLostPortText = "It appears we lost the com port.";
inline constexpr const char* kLostPortCaption = "really unexpected O/S error";
// The port failed once the loader had answered: the run ends at once.
inline constexpr const char* kPortLostText = "the serial port was lost";

// After this long without an answer from the loader, one hint says what to check.
constexpr uint32_t kWaitingHintMs = 10000;
// That hint, for the line's baud rate, its character size as the front names it ("5-bit
// characters") and the port.
std::string WaitingHint(const std::string& baud, const std::string& characters, const std::string& port);

// The texts that repeat with a changing number; the number follows the prefix.
inline constexpr const char* kLinkTestPrefix = "testing link reliability (";
inline constexpr const char* kProgrammingPrefix = "programming address ";
inline constexpr const char* kUploadingPrefix = "uploading address ";
inline constexpr const char* kUploadedPrefix = "uploaded ";
inline constexpr const char* kUploadedSuffix = " bytes";

// A line that keeps bringing characters while the run drains it before each sync word
// (a device that chatters, a wrong baud rate) would keep the run from ever sending the
// key or seeing Cancel; after this long without a quiet read the run gives up.
constexpr uint32_t DrainLimitMs = 2000;
inline constexpr const char* kLineNotQuietText =
    "The line never falls quiet: characters keep arriving while the loader is awaited. "
    "Check the wiring, the baud rate and that nothing else is sending on the line.";
inline constexpr const char* kLineNotQuietCaption = "line not quiet";

// The reset through a modem line (a capacitor from it to RESET): the line is off this
// long for each pulse, at the start of the wait and again this often while no loader
// answers. The loader listens for about a second after a reset, while the keys keep
// going out.
constexpr uint32_t ResetPulseMs = 100;
constexpr uint32_t ResetRepeatMs = 3000;
inline constexpr const char* kNoResetLineCaption = "the reset line does nothing";

// The save after an upload could not write the whole file.
inline constexpr const char* kSaveFailedCaption = "upload not saved";

constexpr int LinkTestWords = 20;
constexpr uint32_t ReadLimitRaiseMs = 2000;
constexpr int32_t PageWaitUs = 8000;
constexpr uint32_t BlockBytes = 64;

// How a run ended, for fronts that report it beyond the status line (the command
// line's exit status).
enum class TRunEnd {
  None,              // no run yet, or still running
  SetupError,        // the line setup failed (its message box was shown)
  Error,             // an error escaped (a setting that does not convert, ...) and was shown
  Aborted,           // Cancel while waiting for the loader (or before anything was written)
  LostPort,          // the port failed (a drain read while waiting, any transfer after)
  LineNotQuiet,      // the drain never fell quiet
  BadResponse,       // health check, link test or a read-back answered wrongly
  TooBig,            // image longer than the byte limit
  FirstInstruction,  // image's first word differs from the device's
  WrongDevice,       // the loader answers as another chip than the chosen one, or as none
  FileChanged,       // the flash file no longer gives the image checked before the run
  VerifyError,       // read-back differs from the image
  Happy,             // programmed and verified
  SaveCancelled,     // upload read; the save dialog was cancelled
  SaveFailed,        // upload read; the file could not be written (shown)
  Saved,             // upload read and saved
};

// What an end means beyond the status line, in one place for every front: whether the
// run failed (the window's bar turns red; a Cancel and a save dialog cancelled are no
// failures), and the command line's exit status: 0 success, 1 a failure status, 2 a
// setup or usage error, an error that escaped, or a save not done.
struct TRunEndMeaning {
  bool failed;
  int exitStatus;
};
constexpr TRunEndMeaning MeaningOf(TRunEnd end) {
  switch (end) {
    case TRunEnd::Happy:
    case TRunEnd::Saved: return {false, 0};
    case TRunEnd::Aborted: return {false, 1};
    case TRunEnd::LostPort:
    case TRunEnd::LineNotQuiet:
    case TRunEnd::BadResponse:
    case TRunEnd::TooBig:
    case TRunEnd::FirstInstruction:
    case TRunEnd::WrongDevice:
    case TRunEnd::FileChanged:
    case TRunEnd::VerifyError: return {true, 1};
    case TRunEnd::SetupError:
    case TRunEnd::Error:
    case TRunEnd::SaveFailed: return {true, 2};
    case TRunEnd::None:
    case TRunEnd::SaveCancelled: return {false, 2};
  }
  return {true, 2};
}
constexpr bool RunFailed(TRunEnd end) { return MeaningOf(end).failed; }
constexpr int ExitStatus(TRunEnd end) { return MeaningOf(end).exitStatus; }

// Loads the flash file specification again and tells whether it still gives the image
// checked before the run: the checksum prompt is not shown but gets the answer given
// then, and a checksum error where there was none counts as a change. length, where
// given, gets the length of what the load gave. Raises what LoadImage raises.
// builtFor, where given, gets the device an ELF file was built for when the image is
// the same (see TCheckedImage).
bool LoadsAsChecked(const std::string& specification, const TCheckedImage& checked, size_t* length = nullptr,
                    std::string* builtFor = nullptr);

// The pages a run programs and the blocks its verify reads, for an image of length
// bytes (even) in pages of pageBytes: every page, or where spans are given only the
// pages that meet one (a prepared application: its own pages and the page of the moved
// reset jump; what lies between is the preparation's filler and is neither sent nor
// read back). ownBytes: the bytes of the image inside the spans (all of it without).
struct TProgramPlan {
  std::vector<uint32_t> pages;   // byte offsets, ascending
  std::vector<uint32_t> blocks;  // the 64-byte blocks that hold them, ascending; at least one
  uint32_t pageBytes = 0;        // the image's bytes in those pages
  uint32_t ownBytes = 0;
};
TProgramPlan PlanPages(uint32_t length, uint32_t pageBytes, const std::vector<TImageSpan>& spans);

class TDownloadRun {
 public:
  explicit TDownloadRun(TFront& front);

  // The whole run, from reading the masks to the common end (and, for an upload, the
  // save that follows it). Never raises: an error that escapes is shown through the
  // front's ShowException and the common end is still taken.
  void Button1Click();

  // Set by Cancel (or Ctrl-C); cleared at the start of each run and read once per
  // pass of the waiting loop and between the slices of its transfers.
  std::atomic<bool> FCancel{false};

  // For a front that loads the flash file during a run on its own account (the window's
  // length label) and finds it changed: the run, which has not begun to program yet,
  // then ends as its own load would have it end. Cleared at the start of each run.
  void FlashFileChanged() { fileChanged_ = true; }

  // A run that only reads back and compares: the image is prepared and checked as for
  // programming, and nothing is written to the device.
  void SetVerifyOnly(bool verifyOnly) { verifyOnly_ = verifyOnly; }
  // An upload is saved as the flash's bytes (a raw binary file) instead of Intel HEX.
  void SetSaveRaw(bool raw) { saveRaw_ = raw; }

  TLoaderLine& Line() { return line_; }
  TRunEnd LastEnd() const { return end_; }
  // Where the last run got to, and on a failure what it saw there.
  const TRunReport& Report() const { return report_; }

  // Within a run, after the link test: programs the page of pageSize words that
  // begins at byte offset index of image (even length), with two batches and a wait
  // of 8000 us after each, timed from the moment the erase or write word has surely
  // left the line. The echo of the last batch stays owed (it is not decoded).
  void ProgramPage(const std::string& image, uint32_t index, uint32_t pageSize);

 private:
  bool WaitForSync();
  bool HealthCheck(uint32_t& firstFlashWord);
  bool DetectedRow(int& index);
  bool RowAfterLinkTest(int& index);
  bool LinkTest();
  void Programming(int index, uint32_t firstFlashWord, bool rowDetected);
  bool Upload(const TDeviceProfile& profile, std::string& image);
  bool ReadBlocks(const std::vector<uint32_t>& blocks, TPhase phase, uint32_t total, bool twice, std::string& bytes);
  void Save(const std::string& image);

  void CommonEnd();
  // Every end of a run once the port is open (but for an error that escaped): what the
  // end shows, the common end, how the run ended and, for a failure or a Cancel after
  // the loader answered, the report with what the run saw (for a lost port: the
  // system's reason). text: a status text other than the end's own.
  void End(TRunEnd end, std::string seen = std::string(), const char* text = nullptr);
  // Ends the run "aborted" where the front lets Cancel end it after the loader answered
  // (Ctrl-C on the command line), as long as nothing has been written. True when it did.
  bool CancelledBeforeWriting();
  bool StillAsChecked(const TCheckedImage& checked);
  // The image as the front's flash file gives it, for a front that checked none.
  std::string LoadOwnImage();
  // Raises EBuiltForAnother when the flash file was built for another chip than the
  // row's (detected: the loader's answers gave the row).
  void RefuseOtherDevice(int index, bool detected);

  TFront& front_;
  TLoaderLine line_;
  TRunEnd end_ = TRunEnd::None;
  TRunReport report_;
  bool commonEndTaken_ = false;
  bool synced_ = false;
  bool fileChanged_ = false;
  std::string builtFor_;  // the device the flash file was built for, where it says
  bool verifyOnly_ = false;
  bool detectionRan_ = false;  // the run looked for the chip
  int detectedRow_ = -1;       // the row of the chip it found, -1 for none
  bool saveRaw_ = false;
};

}  // namespace fenwo
