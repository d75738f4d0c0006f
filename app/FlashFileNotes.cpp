#include "app/FlashFileNotes.h"

#include <cstdint>

#include "fileformatreader/FileStream.h"
#include "fileformatreader/fileformatreader.h"

namespace fenwo {

std::string RecordTextTakenAsRawNote(const std::string& specification) {
  if (specification.find("$FILLBYTE") != std::string::npos) return {};
  const std::string name = ResolveFileName(specification);
  TFileStream file;
  if (name.empty() || !file.OpenRead(name)) return {};

  uint8_t first = 0;
  do {
    if (file.Read(&first, 1) != 1) return {};
  } while (first <= 0x20);
  if (first != ':' && first != 'S') return {};

  // Checksum errors are reported on their own; here only the records' shape counts.
  const TChecksumPrompt acceptChecksumErrors = [](int) { return true; };
  TArrayOfByte image;
  file.SetPosition(0);
  if (first == ':') {
    if (ReadIntelHex(image, file, 8, acceptChecksumErrors)) return {};
    return "\"" + name +
           "\" begins like Intel HEX but is not a complete Intel HEX file (a record that does not "
           "parse, or no end-of-file record :00000001FF); it was taken as raw binary, its text as the image";
  }
  if (ReadMotorolaS(image, file)) return {};
  return "\"" + name +
         "\" begins like S-record text but does not read as an S-record file (a bad checksum, a "
         "count record S5/S6, or no end record S7/S8/S9); it was taken as raw binary, its text as the image";
}

std::string FlashFileFormat(const std::string& specification, bool ignoreChecksum) {
  if (specification.find("$FILLBYTE") != std::string::npos) return "a fill";
  TFileStream file;
  if (!file.OpenRead(ResolveFileName(specification))) return "no file";
  // In the order the load tries them.
  TArrayOfByte image;
  if (ReadIntelHex(image, file, 8, [ignoreChecksum](int) { return ignoreChecksum; })) return "Intel HEX";
  image.clear();
  file.SetPosition(0);
  if (ReadMotorolaS(image, file)) return "S-record";
  return "raw binary";
}

}  // namespace fenwo
