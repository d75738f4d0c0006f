// The serial port on a device that runs inside this process (platform/InProcessLine.h):
// the same calls, the same results and time limits, with no device of the system.

#include "platform/InProcessLine.h"
#include "platform/SerialBackend.h"

namespace fenwo {

namespace {

class TInProcessSerial final : public TSerialBackend {
 public:
  TInProcessSerial(std::shared_ptr<TInProcessLine> line, std::string name)
      : line_(std::move(line)), name_(std::move(name)) {}
  ~TInProcessSerial() override { Close(); }

  bool SetCommState(uint32_t baudRate, uint8_t byteSize, uint8_t& characterBits, std::string& error) override {
    if (!line_->SetLine(baudRate, byteSize, error)) return false;
    characterBits = byteSize;  // the device sees characters of the size asked for
    return true;
  }

  bool SetModemLine(TModemLine line, bool on, std::string& error) override {
    return line_->SetModemLine(line, on, error);
  }

  // The device's read is the wait: one under the whole limit, or while the cancel check
  // is set, slices with the check asked between them.
  bool Read(uint8_t* data, size_t n, size_t& count, uint32_t limitMs, const std::function<bool()>& cancelled,
            std::string& error) override {
    TTransferWait wait(limitMs, cancelled);
    for (uint32_t ms = wait.FirstMs();;) {
      size_t got = 0;
      const bool ok = line_->Read(data + count, n - count, got, ms, error);
      count += got;
      if (!ok) return false;
      if (count >= n || !wait.Sliced() || wait.Next(ms) != TWaitStep::Wait) return true;
    }
  }

  bool Write(const uint8_t* data, size_t n, size_t& count, uint32_t limitMs, const std::function<bool()>& /*cancelled*/,
             std::string& error) override {
    return line_->Write(data, n, count, limitMs, error);
  }

  void Close() override {
    if (!line_) return;
    line_->Purge();
    line_.reset();
    ReleaseInProcessLine(name_);
  }

 private:
  std::shared_ptr<TInProcessLine> line_;
  const std::string name_;
};

}  // namespace

std::unique_ptr<TSerialBackend> OpenInProcessSerial(const std::string& path, std::string& error) {
  std::string why;
  std::shared_ptr<TInProcessLine> line = TakeInProcessLine(path, why);
  if (!line) {
    error = path + ": " + why;
    return nullptr;
  }
  return std::make_unique<TInProcessSerial>(std::move(line), path);
}

}  // namespace fenwo
