// ReadImageStream on arbitrary bytes, as format detection meets any file. The first
// byte chooses where in the stream the read starts (bits 0-6, at most the stream's end)
// and the answer to the checksum prompt (bit 7: OK); the rest is the stream.
//
// Beyond not crashing: the outcome is exactly what the four ways give in their order
// (ELF, Intel HEX, S-record, each record way behind a byte-order mark if one stands
// first, else the bytes themselves), errors included; a false read leaves an empty image,
// and record text that did not read is told only of a file taken byte for byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "fuzz/FuzzCheck.h"

namespace {

struct TOutcome {
  bool read = false;
  std::string image;
  std::string error;  // the kind and message of an error raised, empty if none
};

TOutcome Outcome(const std::function<bool(fenwo::TArrayOfByte&)>& way) {
  using namespace fenwo;
  TOutcome outcome;
  TArrayOfByte image;
  try {
    outcome.read = way(image);
    outcome.image = fuzz::AsString(image);
  } catch (const EImageTooLarge& e) {
    outcome.error = std::string("too large: ") + e.what();
  } catch (const EFileFormatError& e) {
    outcome.error = std::string("format: ") + e.what();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fenwo;
  if (size < 1) return 0;
  const bool answerOk = (data[0] & 0x80) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t start = std::min<size_t>(data[0] & 0x7F, bytes.size());
  const TChecksumPrompt prompt = [&](int) { return answerOk; };

  const TOutcome outcome = Outcome([&](TArrayOfByte& image) {
    TMemoryStream stream(bytes);
    stream.SetPosition(static_cast<int64_t>(start));
    const TImageRead read = ReadImage(image, stream, prompt);
    if (!read.read) FUZZ_CHECK(image.empty());
    if (read.broken) {
      FUZZ_CHECK(read.format == TFileFormat::Raw);
      FUZZ_CHECK(read.broken->read.line >= 1 && !read.broken->read.Ok());
      FUZZ_CHECK(read.broken->text.find_first_of("\r\n") == std::string::npos);
    }
    return read.read;
  });

  // The same ways, one by one, on the part of the stream from the start.
  const std::string rest = bytes.substr(start);
  const std::string_view mark = "\xEF\xBB\xBF";
  const std::string text = std::string_view(rest).starts_with(mark) ? rest.substr(mark.size()) : rest;
  const auto on = [&](const std::string& part, const std::function<bool(TArrayOfByte&, TStream&)>& way) {
    return Outcome([&](TArrayOfByte& image) {
      TMemoryStream stream(part);
      return way(image, stream);
    });
  };
  TOutcome expected = on(rest, [](TArrayOfByte& image, TStream& stream) { return ReadElf(image, stream, {}); });
  if (!expected.read && expected.error.empty())
    expected = on(text, [&](TArrayOfByte& image, TStream& stream) { return ReadIntelHex(image, stream, 8, prompt); });
  if (!expected.read && expected.error.empty())
    expected = on(text, [](TArrayOfByte& image, TStream& stream) { return ReadMotorolaS(image, stream); });
  if (!expected.read && expected.error.empty()) {
    // Inputs stay far below the largest image, so the bytes themselves always do.
    FUZZ_CHECK(rest.size() <= static_cast<size_t>(MaxImageSize));
    expected.read = true;
    expected.image = rest;
  }
  FUZZ_CHECK(outcome.read == expected.read);
  FUZZ_CHECK(outcome.error == expected.error);
  if (outcome.error.empty()) FUZZ_CHECK(outcome.image == expected.image);
  return 0;
}
