/*
 * Copies bytes between the caller's buffer and a string in memory, at one position that reads and
 * writes share and advance.
 */
#include "fileformatreader/MemoryStream.h"

#include <cstring>

namespace fenwo {

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  const int64_t size = static_cast<int64_t>(data_.size());
  if (count <= 0 || position_ >= size) return 0;
  // The readers fetch the characters between records singly, so this path spares them the memcpy.
  if (count == 1) {
    *static_cast<char*>(buffer) = data_[static_cast<size_t>(position_++)];
    return 1;
  }
  const int64_t left = size - position_;
  // Narrowed only when below count, so the cast cannot overflow.
  const int32_t n = left < count ? static_cast<int32_t>(left) : count;
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const size_t at = static_cast<size_t>(position_);
  // Writing 3 bytes at position 4 of 5 overwrites one and grows the string to 7.
  if (at + static_cast<size_t>(count) > data_.size()) data_.resize(at + static_cast<size_t>(count), '\0');
  std::memcpy(data_.data() + at, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

}  // namespace fenwo
