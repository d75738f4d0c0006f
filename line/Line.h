#pragma once
// The serial line as the download run uses it: the line settings read from the front,
// the port, and the word codec (a loader word is a slot of 24 characters, one per bit,
// bit 23 first; the device answers by pulling the echo of those characters low).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "line/Front.h"
#include "platform/IntegerParser.h"
#include "platform/SerialPort.h"

namespace fenwo {

constexpr size_t SlotLength = 24;
constexpr uint32_t InputQueueSize = 32758;
constexpr uint32_t OutputQueueSize = 32768;
constexpr uint32_t WriteTimeoutMs = 6000;

// Message box texts and captions of the line setup.
inline constexpr const char* kCannotOpenText = "Cannot open the device";
inline constexpr const char* kCannotOpenCaption = "device not present or already taken";
inline constexpr const char* kBadParamsText =
    "Either the baud rate or bit count is not parseable as an integer!";
inline constexpr const char* kBadParamsCaption = "bad comm parameters";
inline constexpr const char* kRefusedText = "The device would not accept the parameters.";

// Raised for a read timeout of 0 or less: 0 would mean a read that waits without end.
// A kind of conversion error, so that whoever reports a setting that does not convert
// reports this one the same way.
class EReadTimeoutError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};

// Raised by ExchangeWord and ExchangeChars, once RaiseWhenPortLost(true) is set, when a
// write or a read of the port fails: the device went away or hung up. what() is the
// system's reason. Nothing is written after it.
class EPortLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// timeoutv's text as a read limit in milliseconds: raises EConvertError when it does
// not convert, EReadTimeoutError when it is not a positive number.
int32_t ParseReadTimeout(const std::string& text);

// Counts of the transfers on the port, for tests and benchmarks.
struct TLineCounters {
  uint64_t writes = 0;
  uint64_t reads = 0;
  uint64_t charactersWritten = 0;
  uint64_t charactersRead = 0;
};

class TLoaderLine {
 public:
  explicit TLoaderLine(TFront& front);

  // Drive characters and receive mask from the front's fields. Raises EConvertError
  // when a field does not convert.
  void ReadMasks();

  // Opens comdevice and sets buffers, line and time limits. On failure it has shown
  // its message box, enabled Arm and closed the port, and returns false. A timeoutv
  // that does not convert (or is not a positive number of milliseconds) raises an
  // error with the port left open: the caller's common end closes it.
  bool OpenPort();

  // Sets the read limit of the open port to ms (which must be at least 1; raises
  // otherwise), keeping the other limits.
  void SetReadTimeout(int32_t ms);

  void ClosePort();
  TSerialPort& Port() { return FPort; }

  std::string EncodeWord(int32_t word) const;
  // Decodes the first 24 characters of slot; raises std::invalid_argument when it
  // holds fewer.
  uint32_t DecodeWord(std::string_view slot) const;
  // The two flash bytes of a slot's answer in address order: bits 15..8, then 23..16.
  std::string AnswerBytes(std::string_view slot) const;

  // One word: one write of its slot, one read of the echo, no pump; the answer decoded
  // from the word's own slot.
  uint32_t ExchangeWord(int32_t word);

  // A batch: one write, one pump of the front's messages, one read of as many
  // characters back into the same buffer. Returns how many characters the read brought
  // (positions that received nothing keep what was sent).
  size_t ExchangeChars(std::string& buffer);

  // A port that fails under an exchange raises EPortLost from then on instead of
  // decoding the characters that were sent. Off (the exchange goes on quietly) unless set.
  void RaiseWhenPortLost(bool raise) { raiseWhenLost_ = raise; }

  // How many echo characters the read of the last exchange brought.
  size_t LastEchoCount() const { return lastEcho_; }

  const TLineCounters& Counters() const { return counters_; }
  // The time limits OpenPort (and SetReadTimeout since) applied to the port.
  const TCommTimeouts& Timeouts() const { return timeouts_; }

  uint32_t FDrive0 = 0;
  uint32_t FDrive1 = 0;
  int32_t FReceiveMask = 0;
  int32_t FInvertMask = 0;
  TSerialPort FPort;

 private:
  TFront& front_;
  TCommTimeouts timeouts_;
  TLineCounters counters_;
  bool raiseWhenLost_ = false;
  size_t lastEcho_ = 0;

  void PortFailed();
};

// Busy-waits at least us microseconds on the high-resolution clock; never sleeps or
// pumps. Zero and negative values return after one more reading of the clock.
void WaitMicroseconds(int32_t us);

}  // namespace fenwo
