#include "line/Line.h"

#include <chrono>
#include <stdexcept>

namespace fenwo {

namespace {

// A hexadecimal field of the window: "$" in front, then the integer conversion.
int32_t HexSetting(TFront& front, TSetting setting) {
  return StrToInt("$" + front.SettingText(setting));
}

}  // namespace

int32_t ParseReadTimeout(const std::string& text) {
  const int32_t ms = StrToInt(text);
  if (ms <= 0)
    throw EReadTimeoutError("The read timeout must be a positive number of milliseconds, not '" +
                            text + "'.");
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

  // Raises with the port open; the run's common end closes it.
  const int32_t readMs = ParseReadTimeout(front_.SettingText(TSetting::timeoutv));
  timeouts_ = TCommTimeouts{};
  timeouts_.ReadTotalTimeoutConstant = static_cast<uint32_t>(readMs);
  timeouts_.WriteTotalTimeoutConstant = WriteTimeoutMs;
  FPort.SetCommTimeouts(timeouts_);
  return true;
}

void TLoaderLine::SetReadTimeout(int32_t ms) {
  if (ms < 1)
    throw EReadTimeoutError("The read timeout must be a positive number of milliseconds, not '" +
                            std::to_string(ms) + "'.");
  timeouts_.ReadTotalTimeoutConstant = static_cast<uint32_t>(ms);
  FPort.SetCommTimeouts(timeouts_);
}

void TLoaderLine::ClosePort() { FPort.CloseHandle(); }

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

void TLoaderLine::PortFailed() {
  if (raiseWhenLost_) throw EPortLost(FPort.LastError());
}

uint32_t TLoaderLine::ExchangeWord(int32_t word) {
  std::string buffer = EncodeWord(word);
  size_t count = 0;
  lastEcho_ = 0;
  const bool written = FPort.WriteFile(buffer.data(), buffer.size(), count);
  ++counters_.writes;
  counters_.charactersWritten += count;
  if (!written) PortFailed();
  // Positions the read does not reach keep the characters that were sent.
  const bool read = FPort.ReadFile(buffer.data(), buffer.size(), count);
  ++counters_.reads;
  counters_.charactersRead += count;
  lastEcho_ = count;
  if (!read) PortFailed();
  return DecodeWord(buffer);
}

size_t TLoaderLine::ExchangeChars(std::string& buffer) {
  size_t count = 0;
  lastEcho_ = 0;
  const bool written = FPort.WriteFile(buffer.data(), buffer.size(), count);
  ++counters_.writes;
  counters_.charactersWritten += count;
  if (!written) PortFailed();
  // The echo collects in the input queue while the front handles its events.
  front_.ProcessMessages();
  count = 0;
  const bool read = FPort.ReadFile(buffer.data(), buffer.size(), count);
  ++counters_.reads;
  counters_.charactersRead += count;
  lastEcho_ = count;
  if (!read) PortFailed();
  return count;
}

void WaitMicroseconds(int32_t us) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto wait = std::chrono::microseconds(static_cast<int64_t>(us));
  // At least one more reading of the clock, also for 0 and negative waits.
  while (Clock::now() - start < wait) {
  }
}

}  // namespace fenwo
