#pragma once
// One download run against a simulated device behind a line tap, with a front that
// records everything, and the checks that every end of a run must pass whatever went
// wrong on the line:
// - the common end: Arm enabled again, the port closed, no descriptor of it left;
// - no hang: the run ends within a generous bound (a watchdog stops the test
//   otherwise, with a message, instead of waiting for the test runner's time limit);
// - no wrong success: "deliriously happy!" only when the device's flash holds the
//   image, and a saved upload only when the file holds the device's flash.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "sim/SimDevice.h"
#include "tests/faults/LineTap.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo::faults {

// Takes root's power to write where permissions forbid away from the calling thread
// while it lives, so that a read-only folder is read-only to the run also when the
// tests run as root. Nothing to take for anyone else.
class TNoPermissionOverride {
 public:
  TNoPermissionOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      lowered[cap / 32].effective &= ~(1u << (cap % 32));
    }
    active_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~TNoPermissionOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  TNoPermissionOverride(const TNoPermissionOverride&) = delete;
  TNoPermissionOverride& operator=(const TNoPermissionOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// A file size limit for the process while it lives: a write past it fails as on a full
// disk (EFBIG instead of the signal).
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

class TFaultFront : public TRecordingFront {
 public:
  // Waiting for the loader has no time limit: a device that went away before it
  // answered is waited for until the user presses Cancel, as a user would after a while.
  static constexpr int kGiveUpAfterPasses = 40;
  std::atomic<bool>* cancel = nullptr;
  bool singleRead = false;  // an upload reads each word once

  // Called after every status text is recorded.
  std::function<void(const std::string&)> onStatus;
  // Called when the save dialog is asked, before it answers.
  std::function<void()> onSaveDialog;

  void SetStatusText(const std::string& text) override {
    TRecordingFront::SetStatusText(text);
    if (onStatus) onStatus(text);
  }
  void SetStatusColour(TColor colour) override {
    TRecordingFront::SetStatusColour(colour);
    if ((colour == clWaitingA || colour == clWaitingB) && ++waitingPasses_ > kGiveUpAfterPasses && cancel != nullptr) {
      *cancel = true;
    }
  }
  bool SingleRead() override { return singleRead; }
  void Forget() override {
    TRecordingFront::Forget();
    waitingPasses_ = 0;
  }
  bool AskSaveFileName(std::string& fileName) override {
    if (onSaveDialog) onSaveDialog();
    return TRecordingFront::AskSaveFileName(fileName);
  }
  // The image loaded before the run, as the window (at Arm) and the command line
  // (before the wait) keep it; none unless a row checks one.
  std::optional<TCheckedImage> checked;
  const TCheckedImage* CheckedImage() override { return checked ? &*checked : nullptr; }
  size_t ColoursShown(TColor colour) const {
    size_t n = 0;
    for (TColor c : statusColours)
      if (c == colour) ++n;
    return n;
  }

 private:
  int waitingPasses_ = 0;
};

// The word positions of a run, in slots after the status text that opens each part.
struct TSlots {
  uint32_t pageWords;
  // After "programming address <page>": clear-buffer, address, the fills, address,
  // erase; then address, write.
  uint64_t Fill(uint32_t byteInPage) const { return 2 + byteInPage / 2; }
  uint64_t SecondAddress() const { return 2 + pageWords; }
  uint64_t Erase() const { return 3 + pageWords; }
  uint64_t ThirdAddress() const { return 4 + pageWords; }
  uint64_t Write() const { return 5 + pageWords; }
  // The bit of a fill word (or of a read answer) that carries bit 0 of an image byte.
  static int ByteBit(uint32_t byteIndex) { return (byteIndex % 2) == 0 ? 8 : 16; }
  // After "uploading address <block>": the answer for the block's byte j comes in slot
  // j / 2 + 1; the read word for it goes out in slot j / 2.
  static uint64_t AnswerOf(uint32_t byteInBlock) { return byteInBlock / 2 + 1; }
  static uint64_t ReadOf(uint32_t byteInBlock) { return byteInBlock / 2; }
};

class TFaultRun {
 public:
  // How long any run here may take at most; a run that goes on longer hangs.
  static constexpr std::chrono::seconds kHangBound{90};
  static constexpr const char* kReadLimitMs = "250";

  // latencyMs: the device's echo comes through a USB-serial adapter's receive path
  // with that latency timer (and at the line's pace); 0: at once.
  explicit TFaultRun(const std::string& device, const std::vector<std::string>& simFaults = {},
                     const std::string& flashContents = std::string(), uint32_t latencyMs = 0) {
    TSimOptions options;
    options.device = device;
    options.bits = 5;
    options.latencyMs = latencyMs;
    for (const std::string& f : simFaults) options.faults.push_back(ParseSimFault(f));
    if (!flashContents.empty()) {
      WriteFile(dir / "initial.bin", flashContents);
      options.flashSpec = dir / "initial.bin";
    }
    sim = TSimDevice::Start(options);
    tap = std::make_unique<TLineTap>(sim->SlavePath(), *sim, 5);
    initialFlash = sim->Flash();
    front.settings[TSetting::comdevice] = tap->HostPath();
    // Every echo passes the tap on its way: a read limit of a few 100 ms keeps a machine
    // busy with other tests from making an echo late, which would be a fault of its own.
    front.settings[TSetting::timeoutv] = kReadLimitMs;
    front.deviceIndex = DeviceIndexOf(device);
    front.onStatus = [this](const std::string& text) { OnStatus(text); };
    front.cancel = &run.FCancel;
  }

  // The image to program, as a raw binary file.
  void SetImage(const std::string& bytes) {
    image = bytes;
    WriteFile(dir / "flash.bin", bytes);
    front.settings[TSetting::Edit1] = dir / "flash.bin";
  }
  // Loads the flash file now, as the fronts of the program do before the run, and keeps
  // it as the checked image; the checksum prompt is answered with checksumAnswer.
  void CheckImage() {
    TCheckedImage c;
    c.image = LoadImage(front.settings[TSetting::Edit1], [&](int) {
      c.checksumAnswer = front.checksumAnswer;
      return front.checksumAnswer;
    });
    front.checked = c;
  }
  // An upload, saved (when the dialog is confirmed) into the test's folder.
  void SetUpload(const std::string& fileName = "up.hex") {
    front.upload = true;
    front.saveConfirmed = true;
    front.saveFileName = dir / fileName;
  }

  // Arms the tap's fault `offset` slots after the first status text equal to `text`
  // (or, when `prefix` is set, the first one that begins with it).
  void ArmAt(const std::string& text, TLineTap::TKind kind, uint64_t offset, int bit = 0, bool prefix = false) {
    armText_ = text;
    armPrefix_ = prefix;
    armFault_ = {kind, offset, bit};
    armed_ = false;
  }
  bool TapArmed() const { return armFault_.kind != TLineTap::TKind::None; }
  // Whether text is the status text the tap's fault was placed at.
  bool ArmedAt(const std::string& text) const { return armPrefix_ ? text.rfind(armText_, 0) == 0 : text == armText_; }
  // Calls action once, at the first status text equal to `text`.
  void At(const std::string& text, std::function<void()> action) {
    actions_.push_back({text, std::move(action), false});
  }

  // The first flash word of the fresh device, as image bytes 0 and 1.
  std::string FirstWord() const { return std::string(initialFlash.begin(), initialFlash.begin() + 2); }
  std::string FlashBytes(size_t from, size_t n) const {
    const std::vector<uint8_t> flash = sim->Flash();
    return std::string(flash.begin() + static_cast<std::ptrdiff_t>(from),
                       flash.begin() + static_cast<std::ptrdiff_t>(from + n));
  }
  const TDeviceProfile& Profile() const { return DeviceTable[static_cast<size_t>(front.deviceIndex)]; }

  // Runs, and checks the common end, the bound and that no success is wrong.
  void Run() {
    const int before = OpenDescriptorCount();
    const int ownBefore = tap->OwnHostDescriptors();
    {
      TWatchdog watchdog(kHangBound);
      run.Button1Click();
    }
    EXPECT_TRUE(front.armEnabled) << "Arm must be enabled again at every end";
    EXPECT_FALSE(run.Line().FPort.IsOpen()) << "the port must be closed at every end";
    EXPECT_EQ(tap->DescriptorsOnHostPath(), tap->OwnHostDescriptors()) << "the run left its port's descriptor open";
    // The tap's own two descriptors of the host's terminal go when the plug is pulled;
    // a simulator that stopped has closed its own.
    const int expected = before - 2 * (ownBefore - tap->OwnHostDescriptors());
    if (tap->DeviceGone()) {
      EXPECT_LE(OpenDescriptorCount(), expected);
    } else {
      EXPECT_EQ(OpenDescriptorCount(), expected);
    }
    CheckNoWrongSuccess();
  }

  void CheckNoWrongSuccess() {
    if (front.Shown(kHappyText)) {
      std::string expected = image;
      if (expected.size() % 2 != 0) expected.push_back('\xFF');
      EXPECT_EQ(FlashBytes(0, expected.size()), expected) << "\"deliriously happy!\" but the flash differs";
      EXPECT_EQ(run.LastEnd(), TRunEnd::Happy);
    }
    if (front.upload && front.saveConfirmed) {
      const bool exists = std::filesystem::exists(front.saveFileName);
      if (run.LastEnd() == TRunEnd::Saved) {
        EXPECT_EQ(LoadImage(front.saveFileName, nullptr), FlashBytes(0, Profile().byteLimit))
            << "the saved upload is not the device's flash";
      } else if (!preexistingSave_.empty()) {
        EXPECT_EQ(ReadFile(front.saveFileName), preexistingSave_) << "a failed save changed the file";
      } else {
        EXPECT_FALSE(exists && std::filesystem::is_regular_file(front.saveFileName))
            << "a file was left although nothing was saved";
      }
    }
  }

  // A file of that name before the run, which a failed save must leave as it was.
  void SetExistingSave(const std::string& bytes) {
    preexistingSave_ = bytes;
    WriteFile(front.saveFileName, bytes);
  }

  TTempDir dir;
  std::unique_ptr<TSimDevice> sim;
  std::unique_ptr<TLineTap> tap;
  std::vector<uint8_t> initialFlash;
  std::string image;
  TFaultFront front;
  TDownloadRun run{front};

 private:
  struct TAction {
    std::string text;
    std::function<void()> action;
    bool done;
  };

  // Stops the test with a message when the run has not ended within the bound.
  class TWatchdog {
   public:
    explicit TWatchdog(std::chrono::seconds bound)
        : thread_([this, bound] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_cv_.wait_for(lock, bound, [this] { return done_; })) {
              std::fprintf(stderr, "the run did not end within %lld s: it hangs\n",
                           static_cast<long long>(bound.count()));
              std::abort();
            }
          }) {}
    ~TWatchdog() {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      done_cv_.notify_all();
      thread_.join();
    }

   private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
  };

  void OnStatus(const std::string& text) {
    if (!armed_ && armFault_.kind != TLineTap::TKind::None &&
        (armPrefix_ ? text.rfind(armText_, 0) == 0 : text == armText_)) {
      armed_ = true;
      TLineTap::TFault fault = armFault_;
      // Where the next batch begins: the run writes a block's batch before the echo of
      // the one before it is in, so what the tap has taken so far may fall short of it.
      fault.slot += run.Line().Counters().charactersWritten / SlotLength;
      tap->Arm(fault);
    }
    for (TAction& a : actions_) {
      if (!a.done && a.text == text) {
        a.done = true;
        a.action();
      }
    }
  }

  std::string armText_;
  bool armPrefix_ = false;
  TLineTap::TFault armFault_;
  bool armed_ = false;
  std::vector<TAction> actions_;
  std::string preexistingSave_;
};

}  // namespace fenwo::faults
