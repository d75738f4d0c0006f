// ReadMotorolaS on arbitrary text. Beyond not crashing: data beyond the largest image is
// refused by its address, an accepted image stays within the largest image, and written
// as Intel HEX it reads back the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fenwo;
  TMemoryStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  TArrayOfByte image;
  try {
    if (!ReadMotorolaS(image, stream)) return 0;
  } catch (const EImageTooLarge& e) {
    // A complete file with data beyond the largest image: refused by its address.
    FUZZ_CHECK(std::string_view(e.what()).starts_with("data at address 0x"));
    return 0;
  }
  FUZZ_CHECK(image.size() <= static_cast<size_t>(MaxImageSize));
  if (image.size() > (1u << 20)) return 0;

  TMemoryStream written;
  FUZZ_CHECK(WriteIntelHex(written, 8, image) == 0);
  written.SetPosition(0);
  TArrayOfByte again;
  FUZZ_CHECK(ReadIntelHex(again, written, 8, nullptr));
  FUZZ_CHECK(again == image);
  return 0;
}
