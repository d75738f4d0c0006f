// ReadImageStream on arbitrary bytes, as format detection meets any file. The first
// byte chooses where in the stream the read starts (bits 0-6, at most the stream's end)
// and the answer to the checksum prompt (bit 7: OK); the rest is the stream.
//
// Beyond not crashing: the result is exactly what the three ways give in their order
// (Intel HEX, else S-record, else the bytes themselves), and a false read leaves an
// empty image.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fenwo;
  using fenwo::fuzz::AsString;
  if (size < 1) return 0;
  const bool answerOk = (data[0] & 0x80) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t start = std::min<size_t>(data[0] & 0x7F, bytes.size());
  const TChecksumPrompt prompt = [&](int) { return answerOk; };

  TMemoryStream stream(bytes);
  stream.SetPosition(static_cast<int64_t>(start));
  TArrayOfByte image;
  const bool read = ReadImageStream(image, stream, prompt);

  // The same three ways, one by one, on the part of the stream from the start.
  const std::string rest = bytes.substr(start);
  TArrayOfByte expected;
  TMemoryStream hex(rest);
  bool expectedRead = ReadIntelHex(expected, hex, 8, prompt);
  if (!expectedRead) {
    TMemoryStream srec(rest);
    expectedRead = ReadMotorolaS(expected, srec);
  }
  if (!expectedRead) {
    expectedRead = rest.size() <= static_cast<size_t>(MaxImageSize);
    if (expectedRead) expected.assign(rest.begin(), rest.end());
    else expected.clear();
  }
  FUZZ_CHECK(read == expectedRead);
  FUZZ_CHECK(AsString(image) == AsString(expected));
  if (!read) FUZZ_CHECK(image.empty());
  return 0;
}
