#pragma once
// A buffered byte stream over a file. The readers fetch one byte at a time between
// records and ask for size and position before each one, so size and position come from
// memory and single-byte reads are served from a buffer, never one system call each.

#include <cstdint>
#include <string>
#include <vector>

#include "fileformatreader/Stream.h"

namespace fenwo {

class TFileStream final : public TStream {
 public:
  static constexpr int32_t kBufferSize = 64 * 1024;

  TFileStream() = default;
  ~TFileStream() override;  // closes the file; pending output is flushed, errors ignored
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Opens an existing regular file for reading. Anything else (no such file, no access, a
  // directory, a device or a pipe) fails with false and errno set; opening never blocks
  // and never touches a device.
  bool OpenRead(const std::string& name);
  // Creates the file for writing, replacing an existing one (mode 0666 less the umask).
  bool Create(const std::string& name);
  // Takes over a file descriptor that is open for writing at its start; the stream closes
  // it.
  void AttachWrite(int fd);

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // Writes out what is buffered; false (with Error() set) when the system refused part of
  // it.
  bool Flush();
  // Flushes and closes; false when anything written could not be delivered.
  bool Close();
  // errno of the first failure of a write since the file was opened, 0 if none.
  int Error() const { return error_; }

  int64_t Size() override;
  int64_t Position() override { return position_; }
  void SetPosition(int64_t position) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  enum class Mode { Closed, Reading, Writing };

  int32_t ReadSlow(uint8_t* out, int32_t count);

  int fd_ = -1;
  Mode mode_ = Mode::Closed;
  int64_t size_ = 0;      // reading: the file's size at open; writing: the bytes delivered
  int64_t position_ = 0;  // the stream's position, whatever lies in the buffer
  int error_ = 0;
  std::vector<uint8_t> buffer_;
  // Reading: the buffer holds the file's bytes [bufferStart_, bufferStart_ + bufferFill_).
  // Writing: it holds bufferFill_ bytes not yet written, which belong at bufferStart_.
  int64_t bufferStart_ = 0;
  int32_t bufferFill_ = 0;
};

}  // namespace fenwo
