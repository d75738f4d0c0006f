// ReadIntelHex on arbitrary text, in every mode. The first byte chooses the mode (bits
// 0-1: 8, 16, 17, or some other value, which no read may accept) and the answer to the
// checksum prompt (bit 2: OK, else Cancel); the rest is the text.
//
// Beyond not crashing: the prompt comes at most once per read; data beyond the largest
// image is refused by its address; an accepted image stays within the largest image (and
// is whole words in the word modes); and what the writer makes of an accepted image
// reads back to the same image in the same mode, without a checksum question.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Round trips cost a write and a read of the whole image; beyond this the fuzzer
// would spend its time copying erased bytes.
constexpr size_t kRoundTripLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fenwo;
  if (size < 1) return 0;
  const uint8_t control = data[0];
  static constexpr int kModes[] = {8, 16, 17};
  const int mode = (control & 3) == 3 ? control : kModes[control & 3];
  const bool answerOk = (control & 4) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  int prompts = 0;
  const TChecksumPrompt prompt = [&](int asked) {
    ++prompts;
    FUZZ_CHECK(asked == mode);
    return answerOk;
  };
  TMemoryStream stream(text);
  TArrayOfByte image;
  bool accepted;
  try {
    accepted = ReadIntelHex(image, stream, mode, prompt);
  } catch (const EImageTooLarge& e) {
    // A complete file with data beyond the largest image: refused by its address.
    FUZZ_CHECK(std::string_view(e.what()).starts_with("data at address 0x"));
    FUZZ_CHECK(prompts <= 1);
    return 0;
  }
  FUZZ_CHECK(prompts <= 1);
  FUZZ_CHECK(stream.Position() <= stream.Size());
  if (!accepted) return 0;

  FUZZ_CHECK(mode == 8 || mode == 16 || mode == 17);
  FUZZ_CHECK(image.size() <= static_cast<size_t>(MaxImageSize));
  if (mode != 8) FUZZ_CHECK(image.size() % 2 == 0);
  if (prompts == 1) FUZZ_CHECK(answerOk);

  if (image.size() > kRoundTripLimit) return 0;
  TMemoryStream written;
  FUZZ_CHECK(WriteIntelHex(written, mode, image) == 0);
  written.SetPosition(0);
  TArrayOfByte again;
  const TChecksumPrompt never = [](int) {
    FUZZ_CHECK(!"the writer's own records raised a checksum question");
    return false;
  };
  FUZZ_CHECK(ReadIntelHex(again, written, mode, never));
  FUZZ_CHECK(again == image);
  return 0;
}
