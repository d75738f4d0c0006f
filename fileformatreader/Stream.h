#pragma once
// Byte streams under the image-file routines. The readers ask for size and position
// before every byte between records, so every implementation answers those from
// memory, never with a system call.

#include <cstdint>

namespace fenwo {

class TStream {
 public:
  virtual ~TStream() = default;
  virtual int64_t Size() = 0;
  virtual int64_t Position() = 0;
  virtual void SetPosition(int64_t position) = 0;
  // Reads up to count bytes; returns how many were delivered.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes up to count bytes; returns how many were taken.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
};

}  // namespace fenwo
