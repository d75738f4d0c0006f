#pragma once
// The download run that "Arm" starts: sync, health check, link test, the device table,
// then programming and verify, or upload.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "line/Front.h"
#include "line/Line.h"

namespace fenwo {

struct TDeviceProfile {
  const char* itemText;  // RadioGroup1's item, exactly as shown
  const char* name;      // the command line's device name
  uint32_t byteLimit;    // the largest image in bytes; 65536 where there is no safety limit
  uint32_t pageSize;     // flash words per page
};

extern const std::array<TDeviceProfile, 7> DeviceTable;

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
inline constexpr const char* kLostPortText = "It appears we lost the com port.";
inline constexpr const char* kLostPortCaption = "really unexpected O/S error";

class TDownloadRun {
 public:
  explicit TDownloadRun(TFront& front);

  // The whole run, from reading the masks to the common end (and, for an upload, the
  // save that follows it). Never raises: an error that escapes is shown through the
  // front's ShowException and the common end is still taken.
  void Button1Click();

  // Set by Cancel (or Ctrl-C); cleared at the start of each run and read once per
  // pass of the waiting loop.
  std::atomic<bool> FCancel{false};

  TLoaderLine& Line() { return line_; }

 private:
  TFront& front_;
  TLoaderLine line_;
};

}  // namespace fenwo
