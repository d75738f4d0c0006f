// LoadImage on fill specifications: any text that holds "$FILLBYTE" (the input is taken
// as it is when it holds the directive, else the directive is put in front of it, so no
// file is ever opened).
//
// Beyond not crashing: a fill either gives count bytes of one value, at most the
// largest image, or raises the integer parser's error (naming the token in its message)
// or the too-large error; nothing else escapes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fileformatreader/fileformatreader.h"
#include "fuzz/FuzzCheck.h"
#include "platform/IntegerParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fenwo;
  std::string spec(reinterpret_cast<const char*>(data), size);
  if (!IsFillForm(spec)) spec = "$FILLBYTE " + spec;

  bool asked = false;
  std::string image;
  try {
    image = LoadImage(spec, [&](int) {
      asked = true;
      return true;
    });
  } catch (const EConvertError& error) {
    const std::string message = error.what();
    static const std::string kTail = "' is not a valid integer value";
    FUZZ_CHECK(message.size() >= kTail.size() + 1 && message.front() == '\'');
    FUZZ_CHECK(message.compare(message.size() - kTail.size(), kTail.size(), kTail) == 0);
    return 0;
  } catch (const EImageTooLarge&) {
    return 0;
  }
  FUZZ_CHECK(!asked);
  FUZZ_CHECK(image.size() <= static_cast<size_t>(MaxImageSize));
  for (const char c : image) FUZZ_CHECK(c == image.front());
  return 0;
}
