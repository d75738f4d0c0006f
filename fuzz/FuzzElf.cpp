// ReadElf on arbitrary bytes. Beyond not crashing: a stream that does not begin with the
// ELF magic is not taken (and no error); one that does is read or refused with an error,
// never taken as anything else; an image read lies below the end of flash; every note
// names a part left out; a device name told is a short printable word; and the same bytes
// behind a prefix, read from where the prefix ends, give the same outcome.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "fuzz/FuzzCheck.h"

namespace {

struct TOutcome {
  bool read = false;
  std::string image;
  std::string error;
  std::string notes;
  std::string builtFor;
};

TOutcome Read(const std::string& bytes, size_t start) {
  using namespace fenwo;
  TOutcome outcome;
  TMemoryStream stream(bytes);
  stream.SetPosition(static_cast<int64_t>(start));
  TArrayOfByte image;
  const TLoadNote note = [&](const std::string& text) {
    FUZZ_CHECK(std::string_view(text).starts_with("left out "));
    outcome.notes += text + "\n";
  };
  try {
    outcome.read = ReadElf(image, stream, note, &outcome.builtFor);
    FUZZ_CHECK(outcome.builtFor.size() <= 40);
    for (const char c : outcome.builtFor) FUZZ_CHECK(c > 0x20 && c < 0x7F);
    outcome.image = fuzz::AsString(image);
  } catch (const EFileFormatError& e) {
    outcome.error = e.what();
    FUZZ_CHECK(!outcome.error.empty());
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fenwo;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const TOutcome outcome = Read(bytes, 0);
  const bool magic = size >= 4 && std::memcmp(data,
                                              "\x7F"
                                              "ELF",
                                              4) == 0;
  if (!magic) {
    FUZZ_CHECK(!outcome.read && outcome.error.empty() && outcome.image.empty() && outcome.notes.empty());
    return 0;
  }
  FUZZ_CHECK(outcome.read != !outcome.error.empty());
  FUZZ_CHECK(outcome.image.size() <= ElfFlashEnd);

  const TOutcome behind = Read("prefix" + bytes, 6);
  FUZZ_CHECK(behind.read == outcome.read);
  FUZZ_CHECK(behind.image == outcome.image);
  FUZZ_CHECK(behind.error == outcome.error);
  FUZZ_CHECK(behind.notes == outcome.notes);
  FUZZ_CHECK(behind.builtFor == outcome.builtFor);
  return 0;
}
