// The simulated device loader inside the process, behind the serial port's interface:
// for systems without pseudo-terminals (Windows), where fenwo-loader --simulate runs it.
//
// The port's writes go through the loader (TSimLoader) character by character as they
// are made, and the echoes queue up for the port's reads; there is no thread. The
// faults act as on the pseudo-terminal: an unplugged device takes no more characters,
// and once its last echo is read the port's transfers fail as on a line that is gone.
// With pace, each echo is due when its character would end on the line, the characters
// of a write following one another without gaps from the moment they were written, and
// a read waits for what falls due within its limit. With a latency, the paced echo then
// passes a USB-serial adapter's receive path (TEchoLatency), as on the pseudo-terminal.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/InProcessLine.h"
#include "platform/SerialPort.h"
#include "sim/SimDevice.h"
#include "sim/SimFlashImage.h"
#include "sim/SimLatency.h"
#include "sim/SimLoader.h"
#include "sim/SimProfiles.h"

namespace fenwo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kGoneText = "the device hung up";

int64_t NanosecondsOf(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Clock::time_point TimeOf(int64_t ns) {
  using std::chrono::duration_cast;
  return Clock::time_point(duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

// The device's side of the line: the loader and the echo on its way back.
class TSimLine final : public TInProcessLine {
 public:
  TSimLine(const TSimOptions& options, const TDeviceProfile& profile, std::vector<uint8_t> flash)
      : pace_(options.pace || options.latencyMs > 0),
        fixedBits_(options.bits),
        loader_(profile, std::move(flash), options.faults) {
    latency_ = MakeEchoLatency(options.latencyMs, options.packet);
  }

  // The device checks what it is asked for on its own, as a device must not rely on its
  // host (the serial port refuses these before it asks).
  bool SetLine(uint32_t baudRate, uint8_t byteSize, std::string& error) override {
    if (byteSize < 5 || byteSize > 8) {
      error = "a character size of " + std::to_string(byteSize) + " bits is not supported (5 to 8)";
      return false;
    }
    if (baudRate == 0) {
      error = "a baud rate of 0 is not a rate";
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    baud_ = baudRate;
    bits_ = byteSize;
    return true;
  }

  bool Write(const uint8_t* data, size_t n, size_t& count, uint32_t /*limitMs*/, std::string& error) override {
    count = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (Gone()) {
      error = kGoneText;
      return false;
    }
    const int bits = fixedBits_ != 0 ? fixedBits_ : bits_;
    const uint8_t dataMask = static_cast<uint8_t>((1u << bits) - 1);
    const int64_t now = NanosecondsOf(Clock::now());
    // One character at the host's rate.
    const int64_t charNs = pace_ ? CharacterTimeNs(baud_, bits) : 0;
    // The whole write goes onto the line; an unplugged device takes none of the rest.
    count = n;
    for (size_t i = 0; i < n && !unplugged_; ++i) {
      int64_t t = now;
      if (pace_) {
        lineFreeNs_ = std::max(lineFreeNs_, now) + charNs;
        t = lineFreeNs_;
      }
      const uint8_t echo = loader_.Character(data[i], t, dataMask);
      if (latency_) {
        // Due when the adapter hands on the packet it is in.
        echo_.push_back({echo, TEchoLatency::kNever});
        latency_->Take(t);
      } else {
        echo_.push_back({echo, t});
      }
      unplugged_ = loader_.UnplugRequested();
    }
    return true;
  }

  bool Read(uint8_t* data, size_t n, size_t& count, uint32_t limitMs, std::string& error) override {
    count = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::unique_lock<std::mutex> lock(mutex_);
    while (count < n) {
      // One time for the adapter's packets and for what is due: a sleep that wakes a
      // little early (Windows' timers do) must not hand on an echo the adapter still holds.
      const int64_t nowNs = NanosecondsOf(Clock::now());
      Settle(nowNs);
      if (echo_.empty()) {
        if (Gone()) {
          if (count > 0) return true;  // the last echoes first; the next read fails
          error = kGoneText;
          return false;
        }
        // Nothing more comes until the host writes again: the read runs out its limit,
        // as it would on the line.
        lock.unlock();
        std::this_thread::sleep_until(deadline);
        return true;
      }
      const int64_t dueNs = echo_.front().dueNs != TEchoLatency::kNever ? echo_.front().dueNs : latency_->NextNs();
      if (dueNs > nowNs) {
        const Clock::time_point due = TimeOf(dueNs);
        if (due > deadline) {
          lock.unlock();
          std::this_thread::sleep_until(deadline);
          return true;
        }
        lock.unlock();
        std::this_thread::sleep_until(due);
        lock.lock();
        continue;
      }
      data[count++] = echo_.front().character;
      echo_.pop_front();
    }
    return true;
  }

  void Purge() override {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_.clear();
    if (latency_) latency_->Clear();
  }

  // The device's own controls.
  std::vector<uint8_t> Flash() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loader_.Flash();
  }
  const TDeviceProfile& Profile() const { return loader_.Profile(); }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    loader_.Reset();
  }
  uint64_t WordsFramed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loader_.WordsFramed();
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    echo_.clear();
  }

 private:
  struct TEcho {
    uint8_t character;
    int64_t dueNs;
  };

  bool Gone() const { return stopped_ || unplugged_; }

  // The adapter's packets that have gone by nowNs fall due; they are the oldest of the
  // echoes it holds, which are the last ones queued.
  void Settle(int64_t nowNs) {
    if (!latency_) return;
    latency_->Settle(nowNs, [this](size_t n, int64_t atNs) {
      const size_t first = echo_.size() - latency_->Held();
      for (size_t i = first; i < first + n; ++i) echo_[i].dueNs = atNs;
    });
  }

  const bool pace_;
  const int fixedBits_;
  mutable std::mutex mutex_;
  TSimLoader loader_;
  std::deque<TEcho> echo_;
  std::unique_ptr<TEchoLatency> latency_;  // holds the last echoes of echo_ (due: never yet)
  uint32_t baud_ = 115200;
  int bits_ = 8;
  int64_t lineFreeNs_ = 0;
  bool unplugged_ = false;
  bool stopped_ = false;
};

// A name for the port that no device of the system has, unique in the process.
std::string NewLineName(const std::string& device) {
  static std::mutex mutex;
  static unsigned next = 1;
  std::lock_guard<std::mutex> lock(mutex);
  const unsigned n = next++;
  return "sim:" + device + (n == 1 ? std::string() : ":" + std::to_string(n));
}

class TInProcessSimDevice final : public TSimDevice {
 public:
  TInProcessSimDevice(const TSimOptions& options, const TDeviceProfile& profile, std::vector<uint8_t> flash)
      : line_(std::make_shared<TSimLine>(options, profile, std::move(flash))) {
    do {
      name_ = NewLineName(options.device);
    } while (!RegisterInProcessLine(name_, line_));
  }

  ~TInProcessSimDevice() override { Stop(); }

  const std::string& SlavePath() const override { return name_; }
  std::vector<uint8_t> Flash() const override { return line_->Flash(); }
  uint32_t FlashSize() const override { return line_->Profile().flashBytes; }
  uint32_t PageSizeWords() const override { return line_->Profile().pageSize; }
  void Reset() override { line_->Reset(); }
  uint64_t WordsFramed() const override { return line_->WordsFramed(); }

  // The line is gone for a port that still holds it; no new port finds the name.
  void Stop() override {
    if (stopped_) return;
    stopped_ = true;
    UnregisterInProcessLine(name_);
    line_->Stop();
  }

 private:
  std::shared_ptr<TSimLine> line_;
  std::string name_;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<TSimDevice> TSimDevice::StartInProcess(const TSimOptions& options) {
  const TDeviceProfile& profile = SimDeviceNamed(options.device);
  ValidateSimOptions(options);
  std::vector<uint8_t> flash = SimFlashFromSpecification(profile, options.flashSpec);
  return std::make_unique<TInProcessSimDevice>(options, profile, std::move(flash));
}

#ifdef _WIN32
// No pseudo-terminals here: the device runs inside the process.
std::unique_ptr<TSimDevice> TSimDevice::Start(const TSimOptions& options) { return StartInProcess(options); }
#endif

}  // namespace fenwo
