#pragma once
// The front: whoever drives a download run (the window, the command line, a test).
// The line code and the run never touch a widget; they read settings, report and
// pump messages through this interface only.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "line/DefaultSettings.h"
#include "line/DeviceTable.h"

namespace fenwo {

// Colours as 0x00BBGGRR, the form the status line's colours are given in.
using TColor = uint32_t;
constexpr TColor clBtnFace = 0xFF00000F;  // the system's button-face colour
constexpr TColor clWaitingA = 0x80FF80;   // waiting for the loader, alternating
constexpr TColor clWaitingB = 0x40FF40;   //   with this one from pass to pass
constexpr TColor clSynced = 0xC0FFC0;     // sync received
constexpr TColor clLightRed = 0x8080FF;   // every failure

// The text fields a run reads, by the window's member names.
enum class TSetting {
  Edit1,         // flash file specification
  comdevice,     // serial device path
  combaud,       // baud rate, decimal
  combits,       // data bits per character, decimal
  drivemask0,    // character for a 0 bit, hexadecimal
  drivemask1,    // character for a 1 bit, hexadecimal
  receivebitno,  // receive mask, hexadecimal
  timeoutv,      // read timeout in milliseconds, decimal
  Edit3,         // sync key, hexadecimal
};

enum class TIcon { Error, Warning, Information };

// What a run saw where it failed (download/RunReport.h).
struct TRunReport;

// The image a front loaded from the flash file specification before the run, kept so
// that the run programs exactly the bytes that were checked, and the answer that load
// gave to the checksum prompt (none when its file held no checksum error).
struct TCheckedImage {
  std::string image;
  std::optional<bool> checksumAnswer;
  // How the file read ("Intel HEX", "ELF"), and the device an ELF file was built for as
  // avr-gcc records it ("attiny85"; empty where the file does not say). The run learns
  // the device from its own load of the file, so a front may leave these empty.
  std::string format;
  std::string builtFor;
};

// A part of an image that holds bytes of its own: from byte begin up to, not including,
// byte end.
struct TImageSpan {
  uint32_t begin = 0;
  uint32_t end = 0;
  bool operator==(const TImageSpan&) const = default;
};

// Which modem line of the port a run pulses to reset the chip into its loader while it
// waits (a capacitor from that line to RESET), or none: DTR and RTS then stay on.
enum class TResetLine { None, Dtr, Rts };

// "none", "dtr", "rts": the names the settings take, in any case.
inline const char* ResetLineName(TResetLine line) {
  switch (line) {
    case TResetLine::Dtr: return "dtr";
    case TResetLine::Rts: return "rts";
    case TResetLine::None: break;
  }
  return "none";
}
inline bool ParseResetLine(std::string name, TResetLine& line) {
  for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const TResetLine each : {TResetLine::None, TResetLine::Dtr, TResetLine::Rts}) {
    if (name == ResetLineName(each)) {
      line = each;
      return true;
    }
  }
  return false;
}

// The parts of a run, in the order a run goes through them: the waiting for the loader,
// the health check (from the sync answer on), the link test, then programming and
// verify, or upload. The last three are also what the progress counts.
enum class TPhase { Waiting, HealthCheck, LinkTest, Programming, Verify, Upload };

// A phase's name as the fronts show it: in the status details, the bar and the times.
inline const char* PhaseName(TPhase phase) {
  switch (phase) {
    case TPhase::Waiting: return "waiting for the loader";
    case TPhase::HealthCheck: return "health check";
    case TPhase::LinkTest: return "link test";
    case TPhase::Programming: return "programming";
    case TPhase::Verify: return "verify";
    case TPhase::Upload: return "upload";
  }
  return "";
}

class TFront {
 public:
  virtual ~TFront() = default;

  // A setting's text, read at the moment the run needs it.
  virtual std::string SettingText(TSetting setting) = 0;
  virtual int DeviceIndex() = 0;     // RadioGroup1's item index
  virtual bool UploadChecked() = 0;  // "Upload, DO NOT program"
  // An upload reads every word once (half the line time) instead of twice in a row,
  // which keeps a bit flipped on the line out of the saved file.
  virtual bool SingleRead() { return false; }

  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetStatusColour(TColor colour) = 0;
  virtual void SetArmEnabled(bool enabled) = 0;

  // Handles pending window events once (Cancel, edits, repainting). Also called between
  // the slices of a transfer of the waiting loop that waits longer than a slice, so that
  // Cancel is seen however long the read limit is.
  virtual void ProcessMessages() = 0;

  // A modal message box with one OK button.
  virtual void MessageBox(const std::string& text, const std::string& caption, TIcon icon) = 0;

  // The toolkit's default report of an error that escaped a handler.
  virtual void ShowException(const std::exception& error) = 0;

  // The Intel HEX reader's checksum prompt: true for OK (ignore errors), false for Cancel.
  virtual bool ChecksumPrompt(int mode) = 0;

  // The save dialog: true and a file name when the user confirms one.
  virtual bool AskSaveFileName(std::string& fileName) = 0;

  // Bytes done of total in the current phase; the status line's texts stay as they are.
  virtual void Progress(TPhase /*phase*/, uint32_t /*done*/, uint32_t /*total*/) {}

  // The image loaded before the run (the window at Arm, the command line before the
  // wait), or null where the front loaded none. With one, the run's own loads of the
  // flash file only compare with it, and a file that changed ends the run before
  // anything is written; without one, the run programs what its own load gives.
  virtual const TCheckedImage* CheckedImage() { return nullptr; }

  // What follows is for fronts that show more than the status line (a progress bar on a
  // terminal, a bound on the wait); the window needs none of it.

  // A part of the run begins; its status texts follow.
  virtual void Phase(TPhase /*phase*/) {}

  // Once per pass of the waiting loop, right before the cancel flag is read, and between
  // the slices of a transfer of that loop that waits longer than a slice: how long the
  // run has been waiting, in milliseconds. A front that bounds the wait sets the flag
  // from here.
  virtual void Waiting(uint32_t /*elapsedMs*/) {}

  // A status text of a series that repeats with a changing number (the link test's
  // time left, the address of a page or a block): the status line's text like any
  // other, unless the front folds the series into a progress bar.
  virtual void SetProgressText(const std::string& text) { SetStatusText(text); }

  // Whether the run finds out, after the health check, which chip the loader runs on,
  // from its answers to reads. DeviceIndex() -1 then asks for the detected chip's row, and
  // a chip's row must be the detected one: a loader that answers as another chip, or as
  // none of them, ends the run before anything is written. A row without a safety limit
  // is taken as it says, unless the loader answers as a chip whose pages are of another
  // size (PageSizeMismatch), which ends the run the same way.
  virtual bool DetectDevice() { return false; }

  // What the detection found: the chip, or nullptr when the loader answers as none of the
  // chips. The run goes on, or ends, after this.
  virtual void DeviceDetected(const TDeviceProfile* /*chip*/) {}

  // The image as loaded from Edit1, for the device table's row deviceIndex: once before
  // the link test when the row is known by then (detected), and again where the image is
  // programmed. A front may change it (the command line prepares a plain application for
  // the device loader) or raise an error, which ends the run before anything is written.
  // A front that prepared it puts into spans the parts that hold bytes of their own (the
  // application and the moved reset jump): only the pages that meet one are programmed
  // and read back. Left empty, every page of the image is.
  virtual void PrepareImage(std::string& /*image*/, int /*deviceIndex*/, std::vector<TImageSpan>& /*spans*/) {}

  // How long the link test runs, in milliseconds: 1900, or what the front was given
  // (--link-test). At least one batch is sent and judged, also for 0.
  virtual int32_t LinkTestLength() { return LinkTestMs; }

  // The modem line that resets the chip while the run waits for the loader.
  virtual TResetLine ResetLine() { return TResetLine::None; }

  // The port failed: it would not open, would not take the line settings, or a read
  // failed. The message box, with the system's reason where the port gave one (empty
  // otherwise) for a front that can show it.
  virtual void PortFailed(const std::string& text, const std::string& caption, const std::string& /*reason*/) {
    MessageBox(text, caption, TIcon::Error);
  }

  // Whether Cancel also ends the run after the loader has answered, while nothing has
  // been written yet (the health check and the link test), as Ctrl-C on the command
  // line does. The window's Cancel counts only while the run waits for the loader.
  virtual bool CancelBeforeWriting() { return false; }

  // The run has failed, or was cancelled after the loader answered, and has taken its
  // end: where it was and what it saw there (the verify's differing bytes too), for a
  // front that shows more than the status line's text.
  virtual void ReportFailure(const TRunReport& /*report*/) {}
};

}  // namespace fenwo
