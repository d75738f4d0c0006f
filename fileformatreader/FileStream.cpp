#include "fileformatreader/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fenwo {

namespace {

int OpenNoInterrupt(const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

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
  // O_NONBLOCK so that a pipe without a writer or a serial device cannot hold the open;
  // such files are refused right after.
  const int fd = OpenNoInterrupt(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  int reason = 0;
  if (::fstat(fd, &st) != 0) reason = errno;
  else if (S_ISDIR(st.st_mode)) reason = EISDIR;
  else if (!S_ISREG(st.st_mode)) reason = EINVAL;  // not a file that holds an image
  if (reason != 0) {
    ::close(fd);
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
  Close();
  error_ = 0;
  const int fd = OpenNoInterrupt(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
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

bool TFileStream::Flush() {
  if (mode_ != Mode::Writing) return true;
  if (error_ != 0) return false;
  int32_t done = 0;
  while (done < bufferFill_) {
    const ssize_t n = ::pwrite(fd_, buffer_.data() + done, static_cast<size_t>(bufferFill_ - done),
                               bufferStart_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<int32_t>(n);
  }
  if (bufferStart_ + done > size_) size_ = bufferStart_ + done;
  if (error_ != 0) {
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
  if (::close(fd_) != 0 && mode_ == Mode::Writing && errno != EINTR) {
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
    return pending > size_ ? pending : size_;
  }
  return size_;
}

void TFileStream::SetPosition(int64_t position) {
  if (position < 0) position = 0;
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
  if (count > 0 && offset >= 0 && offset + count <= bufferFill_) {
    std::memcpy(buffer, buffer_.data() + offset, static_cast<size_t>(count));
    position_ += count;
    return count;
  }
  if (mode_ != Mode::Reading || count <= 0) return 0;
  return ReadSlow(static_cast<uint8_t*>(buffer), count);
}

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
      const ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(wanted), position_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<int32_t>(n);
      position_ += n;
      continue;
    }
    const ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), position_);
    if (n < 0 && errno == EINTR) continue;
    bufferStart_ = position_;
    bufferFill_ = n > 0 ? static_cast<int32_t>(n) : 0;
    if (n <= 0) break;
  }
  return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (mode_ != Mode::Writing || count <= 0 || error_ != 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (bufferFill_ + count > kBufferSize && !Flush()) return 0;
  if (count >= kBufferSize) {
    // Too big to buffer: write it through at once.
    int32_t done = 0;
    while (done < count) {
      const ssize_t n = ::pwrite(fd_, in + done, static_cast<size_t>(count - done), position_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<int32_t>(n);
      position_ += n;
    }
    if (position_ > size_) size_ = position_;
    bufferStart_ = position_;
    return done;
  }
  std::memcpy(buffer_.data() + bufferFill_, in, static_cast<size_t>(count));
  bufferFill_ += count;
  position_ += count;
  return count;
}

}  // namespace fenwo
