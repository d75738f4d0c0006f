#pragma once
// The serial line as the download run uses it: the line settings read from the front,
// the port, and the word codec (a loader word is a slot of 24 characters, one per bit,
// bit 23 first; the device answers by pulling the echo of those characters low).

#include <cstddef>
#include <cstdint>
#include <deque>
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
inline constexpr const char* kBadParamsText = "Either the baud rate or bit count is not parseable as an integer!";
inline constexpr const char* kBadParamsCaption = "bad comm parameters";
inline constexpr const char* kRefusedText = "The device would not accept the parameters.";

// Raised for a read timeout of 0 or less: 0 would mean a read that waits without end.
// A kind of conversion error, so that whoever reports a setting that does not convert
// reports this one the same way.
class EReadTimeoutError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};

// Raised by the exchanges, once RaiseWhenPortLost(true) is set, when a write or a read
// of the port fails: the device went away or hung up. what() is the system's reason.
// Nothing is written after it.
class EPortLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest read limit taken: one hour. A read waits that long for a device that
// does not answer (a stop request or --wait cuts the wait for the loader short, but not
// a read after sync), and beyond an hour a typing slip is likelier than a need.
constexpr int32_t MaxReadTimeoutMs = 3600000;

// timeoutv's text as a read limit in milliseconds: raises EConvertError when it does
// not convert, EReadTimeoutError when it is not a positive number or above
// MaxReadTimeoutMs.
int32_t ParseReadTimeout(const std::string& text);

// Counts of the transfers on the port, for tests and benchmarks.
struct TLineCounters {
  uint64_t writes = 0;
  uint64_t reads = 0;
  uint64_t charactersWritten = 0;
  uint64_t charactersRead = 0;
};

// The port and the clock as the exchanges see them: the line's own port and the steady
// clock, unless a test puts a fake of both in their place (TLoaderLine::SetIo).
class TLineIo {
 public:
  virtual ~TLineIo() = default;
  // Nanoseconds on a monotonic clock.
  virtual int64_t NowNs() = 0;
  // Writes n characters under the port's write limit; count gets how many went.
  virtual bool Write(const char* data, size_t n, size_t& count) = 0;
  // Reads up to n characters: returns once all n have come, or at deadlineNs with what
  // has come; with `some`, also as soon as any have come (with whatever else is there
  // then). A deadline that has passed takes what is there without waiting.
  virtual bool Read(char* data, size_t n, size_t& count, int64_t deadlineNs, bool some) = 0;
  // Returns at deadlineNs, not before; spins rather than sleeps.
  virtual void WaitUntil(int64_t deadlineNs) = 0;
};

// The echo of a batch: the characters sent, overwritten from the start by as many echo
// characters as came back.
struct TEcho {
  std::string chars;
  size_t received = 0;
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

  // Sets the typed part of every read limit to ms (which must be at least 1; raises
  // otherwise), keeping the other limits. Each read waits that long beyond the time its
  // own characters take on the line.
  void SetReadTimeout(int32_t ms);

  // The pace of the line: one character is a start bit, `bits` data bits and a stop
  // bit at `baud`. OpenPort sets it from the port.
  void SetLineTiming(uint32_t baud, uint8_t bits);
  int64_t CharacterNs() const { return charNs_; }

  // Exchanges over io instead of the port and the steady clock (nullptr: the port
  // again). For tests; io must outlive its use.
  void SetIo(TLineIo* io) { io_ = io; }

  void ClosePort();

  std::string EncodeWord(int32_t word) const;
  // Decodes the first 24 characters of slot; raises std::invalid_argument when it
  // holds fewer.
  uint32_t DecodeWord(std::string_view slot) const;
  // The two flash bytes of a slot's answer in address order: bits 15..8, then 23..16.
  std::string AnswerBytes(std::string_view slot) const;

  // One word: one write of its slot, one read of the echo, no pump; the answer decoded
  // from the word's own slot. Echo still owed for earlier batches is taken first and
  // dropped.
  uint32_t ExchangeWord(int32_t word);

  // A batch: one write, one pump of the front's messages, one read of as many
  // characters back into the same buffer. Returns how many characters the read brought
  // (positions that received nothing keep what was sent). Echo still owed for earlier
  // batches is taken first and dropped.
  size_t ExchangeChars(std::string& buffer);

  // The two halves of ExchangeChars, so that the next batch can be on the line while
  // the echo of this one is still coming: SendChars writes the batch in one write and
  // pumps the front's messages once; its echo is owed from then on. TakeEcho reads until
  // the echo of the oldest batch still owed is complete, or until its read limit (the
  // typed limit plus the line time of every character owed up to its end) has passed,
  // and hands it over. Batches follow each other on the line in the order sent, and
  // their echoes come back in that order.
  void SendChars(std::string batch);
  TEcho TakeEcho();
  size_t EchoesOwed() const { return owed_.size(); }
  // How long the characters whose echo is still owed take on the line.
  int64_t OwedLineNs() const {
    return owed_.empty() ? 0 : static_cast<int64_t>(OwedThrough(owed_.size() - 1)) * charNs_;
  }

  // Waits until us microseconds after the last character written has surely left the
  // line, taking the echo that comes meanwhile (it stays owed, for TakeEcho). An echo
  // character proves that every character before it has left; those after it in the
  // same write follow back to back, one character time each. When no echo of that write
  // comes within its read limit, the wait runs from the end of that limit.
  void WaitAfterLastCharacter(int32_t us);

  // Reads up to n characters under the typed read limit alone, outside any exchange
  // (the drain before a sync word). False when the read failed.
  bool ReadChars(char* data, size_t n, size_t& count);

  // A port that fails under an exchange (SendChars, TakeEcho, WaitAfterLastCharacter,
  // ExchangeWord, ExchangeChars) raises EPortLost instead of going on with the
  // characters that were sent. Off (the exchange goes on quietly) unless set.
  void RaiseWhenPortLost(bool raise) { raiseWhenLost_ = raise; }

  // How many echo characters came back for the batch that TakeEcho (or an exchange)
  // handed over last.
  size_t LastEchoCount() const { return lastEcho_; }

  const TLineCounters& Counters() const { return counters_; }
  // The time limits OpenPort (and SetReadTimeout since) set: the typed read limit and
  // the write limit.
  const TCommTimeouts& Timeouts() const { return timeouts_; }

  uint32_t FDrive0 = 0;
  uint32_t FDrive1 = 0;
  int32_t FReceiveMask = 0;
  int32_t FInvertMask = 0;
  TSerialPort FPort;

 private:
  struct TOwed {
    std::string chars;
    size_t sent = 0;  // how many of them the write took
    size_t received = 0;
    int64_t deadlineNs = -1;  // set when a read first waits for this batch's echo
  };

  int64_t NowNs();
  bool IoWrite(const char* data, size_t n, size_t& count);
  bool IoRead(char* data, size_t n, size_t& count, int64_t deadlineNs, bool some);
  void IoWaitUntil(int64_t deadlineNs);
  void ApplyReadLimit(uint32_t ms);

  void Write(std::string batch);
  size_t OwedThrough(size_t index) const;
  int64_t DeadlineOf(size_t index, int64_t now);
  // Reads up to n echo characters into the owed batches; count gets how many came.
  // False when the port failed.
  bool ReadEcho(size_t n, int64_t deadlineNs, bool some, size_t& count);
  void ForgetOwed();

  TFront& front_;
  TCommTimeouts timeouts_;
  TLineCounters counters_;
  TLineIo* io_ = nullptr;
  uint32_t appliedReadMs_ = UINT32_MAX;  // the read limit the port has now
  int64_t charNs_ = 0;

  std::deque<TOwed> owed_;
  std::string scratch_;
  uint64_t written_ = 0;        // characters written since the port opened
  uint64_t echoed_ = 0;         // echo characters received since then
  uint64_t lastWriteFrom_ = 0;  // the first character of the latest write
  int64_t lastLeftByNs_ = 0;    // when the latest write has surely left the line...
  bool lastLeftKnown_ = true;   // ...once an echo of it has come
  bool raiseWhenLost_ = false;
  size_t lastEcho_ = 0;

  void PortFailed();
};

}  // namespace fenwo
