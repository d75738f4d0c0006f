#include "line/Line.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/Clock.h"

namespace fenwo {

namespace {

// A hexadecimal field of the window: "$" in front, then the integer conversion.
int32_t HexSetting(TFront& front, TSetting setting) { return StrToInt("$" + front.SettingText(setting)); }

}  // namespace

int32_t ParseReadTimeout(const std::string& text) {
  const int32_t ms = StrToInt(text);
  if (ms <= 0)
    throw EReadTimeoutError("The read timeout must be a positive number of milliseconds, not '" + text + "'.");
  if (ms > MaxReadTimeoutMs)
    throw EReadTimeoutError("The read timeout must be at most " + std::to_string(MaxReadTimeoutMs) +
                            " milliseconds (one hour), not '" + text + "'.");
  return ms;
}

TLoaderLine::TLoaderLine(TFront& front) : front_(front) {}

void TLoaderLine::ReadMasks() {
  // All three convert before any field changes, so a field that does not convert
  // leaves the masks of the last run as they were.
  const int32_t drive0 = HexSetting(front_, TSetting::drivemask0);
  const int32_t drive1 = HexSetting(front_, TSetting::drivemask1);
  int32_t receive = HexSetting(front_, TSetting::receivebitno);
  int32_t invert = 0;
  // A value above 255 carries the mask in its bits 15..8 and asks for inverted
  // answers; the typed low byte is dropped.
  if (receive > 255) {
    receive = static_cast<int32_t>(static_cast<uint32_t>(receive) >> 8);
    invert = 0xFFFFFF;
  }
  FDrive0 = static_cast<uint32_t>(drive0);
  FDrive1 = static_cast<uint32_t>(drive1);
  FReceiveMask = receive;
  FInvertMask = invert;
}

bool TLoaderLine::OpenPort() {
  if (!FPort.Open(front_.SettingText(TSetting::comdevice))) {
    front_.PortFailed(kCannotOpenText, kCannotOpenCaption, FPort.LastError());
    front_.SetArmEnabled(true);
    return false;
  }
  FPort.SetupComm(InputQueueSize, OutputQueueSize);

  int32_t baud = 0;
  int32_t bits = 0;
  if (!TryStrToInt(front_.SettingText(TSetting::combaud), baud) ||
      !TryStrToInt(front_.SettingText(TSetting::combits), bits)) {
    front_.MessageBox(kBadParamsText, kBadParamsCaption, TIcon::Error);
    front_.SetArmEnabled(true);
    FPort.CloseHandle();
    return false;
  }
  // The character size is a byte: 300 bits asks for 44.
  const uint8_t byteSize = static_cast<uint8_t>(static_cast<uint32_t>(bits) & 0xFF);
  if (!FPort.SetCommState(static_cast<uint32_t>(baud), byteSize)) {
    front_.PortFailed(kRefusedText, kBadParamsCaption, FPort.LastError());
    front_.SetArmEnabled(true);
    FPort.CloseHandle();
    return false;
  }

  // The characters the port really carries (a pseudo-terminal's are bytes), so that
  // the line times below never come out short.
  SetLineTiming(static_cast<uint32_t>(baud), FPort.CharacterBits());
  ForgetOwed();

  // Raises with the port open; the run's common end closes it.
  const int32_t readMs = ParseReadTimeout(front_.SettingText(TSetting::timeoutv));
  timeouts_ = TCommTimeouts{};
  timeouts_.ReadTotalTimeoutConstant = static_cast<uint32_t>(readMs);
  timeouts_.WriteTotalTimeoutConstant = WriteTimeoutMs;
  FPort.SetCommTimeouts(timeouts_);
  appliedReadMs_ = timeouts_.ReadTotalTimeoutConstant;
  return true;
}

void TLoaderLine::SetReadTimeout(int32_t ms) {
  if (ms < 1)
    throw EReadTimeoutError("The read timeout must be a positive number of milliseconds, not '" + std::to_string(ms) +
                            "'.");
  timeouts_.ReadTotalTimeoutConstant = static_cast<uint32_t>(ms);
  FPort.SetCommTimeouts(timeouts_);
  appliedReadMs_ = timeouts_.ReadTotalTimeoutConstant;
}

void TLoaderLine::SetLineTiming(uint32_t baud, uint8_t bits) { charNs_ = CharacterTimeNs(baud, bits); }

void TLoaderLine::ClosePort() {
  ForgetOwed();
  FPort.CloseHandle();
}

void TLoaderLine::ForgetOwed() {
  owed_.clear();
  written_ = 0;
  echoed_ = 0;
  lastWriteFrom_ = 0;
  lastLeftByNs_ = 0;
  lastLeftKnown_ = true;
}

// ---------------------------------------------------------------- port and clock

namespace {

// Waits shorter than this are spun out; longer ones block in the port until about a
// millisecond before their end (the port's limits count whole milliseconds).
constexpr int64_t kSpinNs = 2'000'000;

}  // namespace

int64_t TLoaderLine::NowNs() { return io_ != nullptr ? io_->NowNs() : SteadyNs(); }

void TLoaderLine::ApplyReadLimit(uint32_t ms) {
  if (ms == appliedReadMs_) return;
  TCommTimeouts t = timeouts_;
  t.ReadTotalTimeoutConstant = ms;
  FPort.SetCommTimeouts(t);
  appliedReadMs_ = ms;
}

bool TLoaderLine::IoWrite(const char* data, size_t n, size_t& count) {
  if (io_ != nullptr) return io_->Write(data, n, count);
  return FPort.WriteFile(data, n, count);
}

bool TLoaderLine::IoRead(char* data, size_t n, size_t& count, int64_t deadlineNs, bool some) {
  if (io_ != nullptr) return io_->Read(data, n, count, deadlineNs, some);
  count = 0;
  const int64_t left = deadlineNs - SteadyNs();
  if (!some) {
    // Whole milliseconds, rounded up: never shorter than asked.
    const int64_t ms = left <= 0 ? 0 : (left + 999'999) / 1'000'000;
    ApplyReadLimit(static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX - 1)));
    return FPort.ReadFile(data, n, count);
  }
  if (n == 0) return true;
  if (left > kSpinNs) {
    // Blocks until the first character, then takes what else is there.
    ApplyReadLimit(static_cast<uint32_t>(std::min<int64_t>((left - kSpinNs / 2) / 1'000'000, UINT32_MAX - 1)));
    if (!FPort.ReadFile(data, 1, count)) return false;
    if (count == 0) return IoRead(data, n, count, deadlineNs, true);
    size_t more = 0;
    ApplyReadLimit(0);
    const bool ok = FPort.ReadFile(data + 1, n - 1, more);
    count += more;
    return ok;
  }
  ApplyReadLimit(0);
  for (;;) {
    if (!FPort.ReadFile(data, n, count)) return false;
    if (count > 0 || SteadyNs() >= deadlineNs) return true;
  }
}

void TLoaderLine::IoWaitUntil(int64_t deadlineNs) {
  if (io_ != nullptr) {
    io_->WaitUntil(deadlineNs);
    return;
  }
  // The page waits: asleep but for their last stretch.
  WaitUntilNs(deadlineNs);
}

bool TLoaderLine::ReadChars(char* data, size_t n, size_t& count) {
  ApplyReadLimit(timeouts_.ReadTotalTimeoutConstant);
  return FPort.ReadFile(data, n, count);
}

std::string TLoaderLine::EncodeWord(int32_t word) const {
  const char one = static_cast<char>(FDrive1 & 0xFF);
  const char zero = static_cast<char>(FDrive0 & 0xFF);
  std::string slot(SlotLength, zero);
  uint32_t w = static_cast<uint32_t>(word);
  for (size_t i = 0; i < SlotLength; ++i) {
    if (w & 0x800000u) slot[i] = one;
    w <<= 1;
  }
  return slot;
}

uint32_t TLoaderLine::DecodeWord(std::string_view slot) const {
  if (slot.size() < SlotLength)
    throw std::invalid_argument("a slot holds 24 characters, not " + std::to_string(slot.size()));
  uint32_t r = 0;
  for (size_t i = 0; i < SlotLength; ++i) {
    r <<= 1;
    // An echo that reads 0 under the mask is the device holding the line: a 1 bit.
    if ((static_cast<int32_t>(static_cast<unsigned char>(slot[i])) & FReceiveMask) == 0) r += 1;
  }
  return r ^ static_cast<uint32_t>(FInvertMask);
}

std::string TLoaderLine::AnswerBytes(std::string_view slot) const {
  const uint32_t a = DecodeWord(slot);
  std::string bytes(2, '\0');
  bytes[0] = static_cast<char>((a >> 8) & 0xFF);   // flash byte at the even address
  bytes[1] = static_cast<char>((a >> 16) & 0xFF);  // and at the odd one
  return bytes;
}

// ---------------------------------------------------------------- exchanges

void TLoaderLine::PortFailed() {
  if (raiseWhenLost_) throw EPortLost(FPort.LastError().empty() ? "the port failed" : FPort.LastError());
}

void TLoaderLine::Write(std::string batch) {
  size_t count = 0;
  const bool written = IoWrite(batch.data(), batch.size(), count);
  ++counters_.writes;
  counters_.charactersWritten += count;
  if (!written) PortFailed();
  // A write of which nothing is on the line has no echo to wait for, and the last write
  // stays where it was.
  if (count > 0) {
    lastWriteFrom_ = written_;
    written_ += count;
    lastLeftKnown_ = false;
  }
  owed_.push_back(TOwed{std::move(batch), count, 0, -1});
}

size_t TLoaderLine::OwedThrough(size_t index) const {
  size_t n = 0;
  for (size_t k = 0; k <= index && k < owed_.size(); ++k) n += owed_[k].sent - owed_[k].received;
  return n;
}

int64_t TLoaderLine::DeadlineOf(size_t index, int64_t now) {
  TOwed& batch = owed_[index];
  if (batch.deadlineNs < 0) {
    // The typed limit beyond the time that the characters still owed up to the end of
    // this batch take on the line; the batches before it that have no limit yet get the
    // same one.
    const int64_t lineNs = static_cast<int64_t>(OwedThrough(index)) * charNs_;
    batch.deadlineNs = now + int64_t{timeouts_.ReadTotalTimeoutConstant} * 1'000'000 + lineNs;
    for (size_t k = 0; k < index; ++k) {
      if (owed_[k].deadlineNs < 0) owed_[k].deadlineNs = batch.deadlineNs;
    }
  }
  return batch.deadlineNs;
}

bool TLoaderLine::ReadEcho(size_t n, int64_t deadlineNs, bool some, size_t& count) {
  count = 0;
  if (scratch_.size() < n) scratch_.resize(n);
  const bool ok = IoRead(scratch_.data(), n, count, deadlineNs, some);
  ++counters_.reads;
  counters_.charactersRead += count;
  if (!ok) PortFailed();
  if (count == 0) return ok;
  const int64_t at = NowNs();
  // Into the owed batches, oldest first.
  size_t from = 0;
  for (TOwed& batch : owed_) {
    if (from == count) break;
    const size_t take = std::min(batch.sent - batch.received, count - from);
    std::copy_n(scratch_.data() + from, take, batch.chars.data() + batch.received);
    batch.received += take;
    from += take;
  }
  echoed_ += count;
  // Every character up to this echo has left the line; the rest of the latest write
  // follows at one character time each. The latest echo counts, also where an earlier
  // one promised less: a line slower than its rate (a simulated chip on a busy
  // machine) shows itself only so.
  if (echoed_ > lastWriteFrom_) {
    lastLeftByNs_ = at + static_cast<int64_t>(written_ - echoed_) * charNs_;
    lastLeftKnown_ = true;
  }
  return ok;
}

void TLoaderLine::SendChars(std::string batch) {
  Write(std::move(batch));
  // The echo collects in the input queue while the front handles its events.
  front_.ProcessMessages();
}

TEcho TLoaderLine::TakeEcho() {
  if (owed_.empty()) return TEcho{};
  const size_t need = OwedThrough(0);
  if (need > 0) {
    size_t count = 0;
    ReadEcho(need, DeadlineOf(0, NowNs()), false, count);
  }
  TEcho echo{std::move(owed_.front().chars), owed_.front().received};
  owed_.pop_front();
  lastEcho_ = echo.received;
  return echo;
}

void TLoaderLine::WaitAfterLastCharacter(int32_t us) {
  const int64_t waitNs = int64_t{us} * 1000;
  // Of the characters still owed, those before this many from the end are read in one
  // go: the wait is timed from the echoes of the last ones.
  constexpr size_t kWatchedTail = 128;
  int64_t giveUpNs = -1;
  bool portFailed = false;
  for (;;) {
    const int64_t now = NowNs();
    const size_t owed = portFailed || owed_.empty() ? 0 : OwedThrough(owed_.size() - 1);
    if (!lastLeftKnown_ && owed > 0 && giveUpNs < 0) giveUpNs = DeadlineOf(owed_.size() - 1, now);
    if (!lastLeftKnown_ && (owed == 0 || now >= giveUpNs)) {
      // No echo of the latest write came within its limit (or none can come): it has
      // had that long to leave.
      lastLeftByNs_ = now;
      lastLeftKnown_ = true;
    }
    size_t count = 0;
    if (lastLeftKnown_) {
      const int64_t end = lastLeftByNs_ + waitNs;
      if (now >= end) return;
      if (owed == 0) {
        IoWaitUntil(end);
        return;
      }
      portFailed = !ReadEcho(owed, end, true, count);
    } else if (owed > kWatchedTail) {
      portFailed = !ReadEcho(owed - kWatchedTail, giveUpNs, false, count);
    } else {
      portFailed = !ReadEcho(owed, giveUpNs, true, count);
    }
  }
}

uint32_t TLoaderLine::ExchangeWord(int32_t word) {
  while (!owed_.empty()) (void)TakeEcho();
  Write(EncodeWord(word));
  // Positions the read does not reach keep the characters that were sent.
  return DecodeWord(TakeEcho().chars);
}

size_t TLoaderLine::ExchangeChars(std::string& buffer) {
  while (!owed_.empty()) (void)TakeEcho();
  SendChars(std::move(buffer));
  TEcho echo = TakeEcho();
  buffer = std::move(echo.chars);
  return echo.received;
}

}  // namespace fenwo
