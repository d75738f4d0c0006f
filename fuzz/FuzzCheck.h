#pragma once
// What every fuzz target shares: a check that stops the fuzzer with a message (a broken
// promise of the code under test is a finding, like a crash), and the image as a string.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fileformatreader/fileformatreader.h"

namespace fenwo::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) ::fenwo::fuzz::Fail(#condition, __FILE__, __LINE__); \
  } while (false)

inline std::string AsString(const TArrayOfByte& image) { return std::string(image.begin(), image.end()); }

}  // namespace fenwo::fuzz
