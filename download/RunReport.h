#pragma once
// What a download run saw where it failed: the part of the run and the address it had
// reached, what came back from the line there, and for a verify that failed, which bytes
// differ. The run fills it as it goes and hands it to the front when it fails; a front
// shows it beside the status line's short text ("Bad response from loader.").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fileformatreader/HexText.h"

namespace fenwo {

// Where a run is, in the order it gets there. Detection is the reads that find the
// chip the loader runs on; Image the size and first-word tests before the first page.
enum class TRunPlace { None, Sync, HealthCheck, Detection, LinkTest, Image, Programming, Verify, Upload };

// The verify's comparison of the image with what the device holds.
struct TVerifyMismatch {
  uint32_t count = 0;   // bytes that differ
  uint32_t first = 0;   // the lowest address that differs
  uint32_t last = 0;    // and the highest
  uint8_t written = 0;  // the image's byte at first
  uint8_t read = 0;     // and the device's
};

struct TRunReport {
  // The part the run reached, and the page's or block's byte address in it where it
  // works by addresses (programming, verify, upload). On a failure: where it failed.
  TRunPlace place = TRunPlace::None;
  std::optional<uint32_t> address;
  // What the run saw there, in words ("no echo within 250 ms"); empty while it goes well.
  std::string seen;
  bool portLost = false;   // the port failed under a transfer
  bool cancelled = false;  // Cancel (Ctrl-C) ended it before anything was written
  std::optional<TVerifyMismatch> mismatch;
  // The bytes programmed and verified, or uploaded; set when the branch has done them.
  uint32_t bytes = 0;
  // The pages programmed, and how many the whole image spans: fewer where only the
  // pages of a prepared application's own bytes went out.
  uint32_t pages = 0;
  uint32_t imagePages = 0;
  // The device table's row the run took after the link test; -1 before.
  int deviceIndex = -1;

  void At(TRunPlace where, std::optional<uint32_t> at = std::nullopt) {
    place = where;
    address = at;
  }
  // "health check", "verify address 0x1f80"; empty before the run has begun.
  std::string Where() const;
  // Where() and what was seen: "link test: no echo within 2250 ms".
  std::string Text() const;
};

// The name of a part of the run as the texts above use it ("link test").
const char* PlaceName(TRunPlace place);

// value as the run report writes numbers: lower-case hexadecimal with at least digits
// digits, after "0x".
inline std::string ReportHex(uint32_t value, int digits) { return HexNumber(value, digits, THexCase::Lower); }

// The comparison of the image with the read-back (cut to the image's length); nothing
// when they are equal.
std::optional<TVerifyMismatch> CompareReadBack(const std::string& image, const std::string& readBack);

// "3 bytes differ in 0x1f80..0x1f85; first at 0x1f80: wrote 0x00, read 0xff"; after a
// verify that wrote nothing, "...: the image has 0x00, the device 0xff".
std::string MismatchText(const TVerifyMismatch& mismatch, bool nothingWritten = false);

// What an echo that came back short shows: "no echo within 50 ms" when nothing came,
// "12 of 792 echo characters" when some did; empty when all came.
std::string ShortEchoText(size_t received, size_t expected, uint32_t readLimitMs);

// An answer that is not the one expected: the status byte when that is what differs
// ("status byte 0xa1 where 0xa5 was expected (answer 0x1234a1)"), else the whole
// answer, named as what ("health answer 0x0c00a5 where 0x0e00a5 was expected").
// asSent is what the slot decodes to when its echo comes back as it was sent, with no
// answer in it (a loader that stopped, was reset or is not there): said so when it is.
std::string WrongAnswerText(uint32_t answer, uint32_t expected, const char* what, uint32_t asSent);

}  // namespace fenwo
