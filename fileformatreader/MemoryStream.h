#pragma once
// A byte stream held in memory: for tests, for the benchmark, and for anyone who has a
// flash file's text at hand already.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fileformatreader/Stream.h"

namespace fenwo {

class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string_view data) : data_(data) {}

  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  int64_t Position() override { return position_; }
  // A position past the end is allowed; reads there deliver nothing, and a write there
  // fills the gap with zero bytes first.
  void SetPosition(int64_t position) override { position_ = position < 0 ? 0 : position; }
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;

  const std::string& Data() const { return data_; }
  // Room for n bytes, so that writing up to them never moves the data.
  void Reserve(size_t n) { data_.reserve(n); }

 private:
  std::string data_;
  int64_t position_ = 0;
};

}  // namespace fenwo
