/*
 * Buffers the reads and writes of one file descriptor; the differences between systems stay in the
 * small functions at the top. OpenRead(), Create() or AttachWrite() sets the mode, and the one
 * buffer then holds either bytes already read or bytes still to be written. While writing goes
 * well, the position stands at the end of the pending bytes. The first failed write stays in
 * error_, stops later writes and makes Close() return false.
 */
#include "fileformatreader/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <climits>

#include "platform/Win32Text.h"
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

namespace fenwo {

namespace {

#ifdef _WIN32

// Files in binary mode always (text mode would turn LF into CR LF and end a file at
// its first ^Z), not inherited by other programs; names are UTF-8 and go to the
// wide-character calls.
using TFileStat = struct _stat64;

int FileStat(int fd, TFileStat& st) { return ::_fstat64(fd, &st); }

int OpenForReading(const std::string& name) {
  const std::wstring wide = WideFromUtf8(name);
  // A folder does not open at all on Windows; say what it is.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
    return -1;
  }
  return ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int CreateForWriting(const std::string& name) {
  return ::_wopen(WideFromUtf8(name).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

// The runtime's read and write return their count as an int, so one call moves at most INT_MAX
// bytes; the callers loop for the rest.
unsigned int ChunkOf(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<unsigned int>(n); }

// Seek and read are two steps on the descriptor's own offset, so one descriptor must not be used
// by two threads at once.
ssize_t ReadAt(int fd, void* buffer, size_t n, int64_t position) {
  if (::_lseeki64(fd, position, SEEK_SET) < 0) return -1;
  return ::_read(fd, buffer, ChunkOf(n));
}

ssize_t WriteAt(int fd, const void* buffer, size_t n, int64_t position) {
  if (::_lseeki64(fd, position, SEEK_SET) < 0) return -1;
  return ::_write(fd, buffer, ChunkOf(n));
}

int CloseFile(int fd) { return ::_close(fd); }

#else

using TFileStat = struct stat;

int FileStat(int fd, TFileStat& st) { return ::fstat(fd, &st); }

// A signal can interrupt the open with EINTR, which says nothing about the file, so the call is
// repeated.
int OpenNoInterrupt(const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// O_NONBLOCK so that a pipe without a writer or a serial device cannot hold the open;
// such files are refused right after.
int OpenForReading(const std::string& name) {
  return OpenNoInterrupt(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

int CreateForWriting(const std::string& name) {
  return OpenNoInterrupt(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
}

ssize_t ReadAt(int fd, void* buffer, size_t n, int64_t position) { return ::pread(fd, buffer, n, position); }

ssize_t WriteAt(int fd, const void* buffer, size_t n, int64_t position) { return ::pwrite(fd, buffer, n, position); }

int CloseFile(int fd) { return ::close(fd); }

#endif

}  // namespace

// Closing can change errno; it is put back so that a caller leaving after a failure still sees
// that failure's reason.
TFileStream::~TFileStream() {
  const int saved = errno;
  Close();
  errno = saved;
}

bool TFileStream::OpenRead(const std::string& name) {
  Close();
  error_ = 0;
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  const int fd = OpenForReading(name);
  if (fd < 0) return false;
  TFileStat st{};
  int reason = 0;
  // The type is asked of the open descriptor, not of the name, so what is checked is what will be
  // read.
  if (FileStat(fd, st) != 0)
    reason = errno;
  else if (S_ISDIR(st.st_mode))
    reason = EISDIR;
  else if (!S_ISREG(st.st_mode))
    reason = EINVAL;  // not a file that holds an image
  if (reason != 0) {
    // The close may overwrite errno, so the reason is stored only after it.
    CloseFile(fd);
    errno = reason;
    return false;
  }
  fd_ = fd;
  mode_ = Mode::Reading;
  size_ = st.st_size;
  position_ = 0;
  bufferStart_ = 0;
  bufferFill_ = 0;
  buffer_.resize(kBufferSize);
  return true;
}

bool TFileStream::Create(const std::string& name) {
  // The old file is closed before the new one is truncated. If both were the same file, a later
  // flush would put old bytes into the emptied one.
  Close();
  error_ = 0;
  const int fd = CreateForWriting(name);
  if (fd < 0) return false;
  AttachWrite(fd);
  return true;
}

void TFileStream::AttachWrite(int fd) {
  Close();
  error_ = 0;
  fd_ = fd;
  mode_ = Mode::Writing;
  size_ = 0;
  position_ = 0;
  bufferStart_ = 0;
  bufferFill_ = 0;
  buffer_.resize(kBufferSize);
}

// Writes until the buffer is empty, since one call may take only part of it. Has nothing to do
// unless the stream is writing.
bool TFileStream::Flush() {
  if (mode_ != Mode::Writing) return true;
  if (error_ != 0) return false;
  int32_t done = 0;
  while (done < bufferFill_) {
    const ssize_t n = WriteAt(fd_, buffer_.data() + done, static_cast<size_t>(bufferFill_ - done), bufferStart_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno and would repeat forever, so it counts as a full
      // disk.
      error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<int32_t>(n);
  }
  // Partial progress counts too: with 50 bytes pending at 100 and 30 written before an error, the
  // file reaches 130.
  if (bufferStart_ + done > size_) size_ = bufferStart_ + done;
  if (error_ != 0) {
    // After an error the undelivered bytes are dropped, so Size() no longer counts them.
    bufferFill_ = 0;
    return false;
  }
  bufferStart_ += bufferFill_;
  bufferFill_ = 0;
  return true;
}

bool TFileStream::Close() {
  if (fd_ < 0) return error_ == 0;
  bool ok = Flush();
  // Some systems report a delayed write error only at close, so it matters when writing. The close
  // is not repeated after EINTR, because on Linux the descriptor is already gone then.
  if (CloseFile(fd_) != 0 && mode_ == Mode::Writing && errno != EINTR) {
    if (error_ == 0) error_ = errno;
    ok = false;
  }
  fd_ = -1;
  mode_ = Mode::Closed;
  bufferFill_ = 0;
  return ok && error_ == 0;
}

int64_t TFileStream::Size() {
  if (mode_ == Mode::Writing) {
    const int64_t pending = bufferStart_ + bufferFill_;
    // After seeking back, the pending bytes may end below the file's end: 4 bytes pending at 10 in
    // a file of 1000 still give 1000.
    return pending > size_ ? pending : size_;
  }
  return size_;
}

void TFileStream::SetPosition(int64_t position) {
  if (position < 0) position = 0;
  // The pending bytes must be contiguous, so they go out before a move. When reading, the buffer
  // is kept, and a jump back into its range needs no system call.
  if (mode_ == Mode::Writing && position != bufferStart_ + bufferFill_) {
    Flush();
    bufferStart_ = position;
  }
  position_ = position;
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  // The common case, one byte or a record's text that lies in the buffer, in a few
  // instructions.
  const int64_t offset = position_ - bufferStart_;
  // Needs no test of the mode: when writing, the position is past the last pending byte, and after
  // a close the fill is 0, so neither can pass.
  if (count > 0 && offset >= 0 && offset + count <= bufferFill_) {
    std::memcpy(buffer, buffer_.data() + offset, static_cast<size_t>(count));
    position_ += count;
    return count;
  }
  if (mode_ != Mode::Reading || count <= 0) return 0;
  return ReadSlow(static_cast<uint8_t*>(buffer), count);
}

// Takes what the buffer has, then refills it or reads directly. With 20 bytes buffered, a request
// for 100000 copies those 20 and reads the other 99980 straight into out.
int32_t TFileStream::ReadSlow(uint8_t* out, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const int64_t offset = position_ - bufferStart_;
    if (offset >= 0 && offset < bufferFill_) {
      int32_t take = static_cast<int32_t>(bufferFill_ - offset);
      if (take > count - done) take = count - done;
      std::memcpy(out + done, buffer_.data() + offset, static_cast<size_t>(take));
      done += take;
      position_ += take;
      continue;
    }
    const int32_t wanted = count - done;
    if (wanted >= kBufferSize) {
      // Large reads (a raw binary image) go straight into the caller's memory.
      const ssize_t n = ReadAt(fd_, out + done, static_cast<size_t>(wanted), position_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<int32_t>(n);
      position_ += n;
      continue;
    }
    const ssize_t n = ReadAt(fd_, buffer_.data(), buffer_.size(), position_);
    if (n < 0 && errno == EINTR) continue;
    // Set even when the read failed, together with a fill of 0, so the buffer never claims bytes
    // it does not hold.
    bufferStart_ = position_;
    bufferFill_ = n > 0 ? static_cast<int32_t>(n) : 0;
    if (n <= 0) break;
  }
  // A short count is the only sign of the file's end or of a failed read; error_ is kept for
  // writes.
  return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (mode_ != Mode::Writing || count <= 0 || error_ != 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Pending bytes go out first when the new ones do not fit: 65530 and 10 make 65540, over the
  // 65536 of the buffer. This also empties the buffer ahead of a direct write, which keeps the
  // order.
  if (bufferFill_ + count > kBufferSize && !Flush()) return 0;
  if (count >= kBufferSize) {
    // Too big to buffer: write it through at once.
    int32_t done = 0;
    while (done < count) {
      const ssize_t n = WriteAt(fd_, in + done, static_cast<size_t>(count - done), position_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<int32_t>(n);
      position_ += n;
    }
    if (position_ > size_) size_ = position_;
    // The empty buffer starts again where the direct write ended, so the next small write lands
    // right behind it.
    bufferStart_ = position_;
    return done;
  }
  std::memcpy(buffer_.data() + bufferFill_, in, static_cast<size_t>(count));
  bufferFill_ += count;
  position_ += count;
  return count;
}

}  // namespace fenwo
