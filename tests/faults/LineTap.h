#pragma once
// A line tap for the fault tests: a pseudo-terminal of its own, which the run opens
// instead of the simulated device's, passing every character between the two in order
// and doing, at one chosen character, what a bad cable, a dying device or a pulled plug
// would do there.
//
// Positions are slots (24 characters) the host has written since the tap opened. When
// the run shows a status text, the slots it has written so far (its own counters say how
// many) are where the next transfer begins: a fault can be placed at a word of the next
// phase, counted from the image size and the page size, whatever number of words the
// link test happened to send.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sim/SimDevice.h"

namespace fenwo {

class TLineTap {
 public:
  enum class TKind {
    None,
    FlipToDevice,   // the device receives bit `bit` of the host's word in slot `slot` flipped
    FlipToHost,     // bit `bit` of the answer decoded from slot `slot` reaches the host flipped
    DeviceReset,    // the device is reset once it has taken slot `slot` (as by its reset pin)
    DeviceStop,     // after slot `slot` the device answers nothing more; the line only echoes
    Unplug,         // the line goes away while the host waits for the echo of slot `slot`
    UnplugWriting,  // the line stops taking characters at once, and goes away while the
                    // host's next write waits (`slot` unused)
  };
  struct TFault {
    TKind kind = TKind::None;
    uint64_t slot = 0;
    int bit = 0;  // 0..23, as in the loader word
  };

  // Serves the device behind devicePath (the simulator's terminal) with characters of
  // `bits` data bits. device is the simulator itself, for DeviceReset.
  TLineTap(const std::string& devicePath, TSimDevice& device, int bits);
  ~TLineTap();
  TLineTap(const TLineTap&) = delete;
  TLineTap& operator=(const TLineTap&) = delete;

  // The path the run opens.
  const std::string& HostPath() const { return hostPath_; }

  // Whole slots the host has written so far.
  uint64_t HostSlots() const;

  // Places the fault (one at a time; a later one replaces it). UnplugWriting takes
  // effect at once.
  void Arm(const TFault& fault);

  // Whether the armed fault has acted.
  bool Fired() const { return fired_.load(); }
  // Whether the host's line has been taken away (Unplug, UnplugWriting).
  bool Unplugged() const { return unplugged_.load(); }
  // Whether the device side went away (the simulator stopped or unplugged itself).
  bool DeviceGone() const { return deviceGone_.load(); }

  // How many descriptors of this process name the host's terminal: the tap's own (one,
  // none once unplugged) and whatever the run left open.
  int DescriptorsOnHostPath() const;
  int OwnHostDescriptors() const { return unplugged_.load() ? 0 : 1; }

 private:
  void Serve();
  void ServeLoop();
  void HostCharacters(const char* data, size_t n);
  void Route();
  void DeviceEcho(const char* data, size_t n);
  void PullPlug();

  TSimDevice& device_;
  const uint8_t dataMask_;
  std::string hostPath_;
  int hostMaster_ = -1;
  int hostSlave_ = -1;  // held so the terminal outlives the host's close, as a device's would
  int device_fd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  TFault fault_;
  uint64_t hostChars_ = 0;     // characters taken from the host
  uint64_t routed_ = 0;        // of those, the ones sent on (or echoed, or dropped)
  uint64_t echoes_ = 0;        // echoes passed to the host (the device's and the tap's own)
  uint64_t deviceSent_ = 0;    // characters sent to the device
  uint64_t deviceEchoes_ = 0;  // echoes the device gave back
  std::string pending_;        // host characters not yet routed
  std::string toDevice_;
  std::string toHost_;
  bool resetDone_ = false;
  int64_t unplugAtNs_ = -1;  // when the plug is pulled, on the steady clock
  std::atomic<bool> fired_{false};
  std::atomic<bool> unplugged_{false};
  std::atomic<bool> deviceGone_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace fenwo
