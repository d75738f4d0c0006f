#include "app/FlashFileNotes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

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
  bool read;
  try {
    read = first == ':' ? ReadIntelHex(image, file, 8, acceptChecksumErrors) : ReadMotorolaS(image, file);
  } catch (const EImageTooLarge&) {
    return {};  // complete records, refused for their addresses where the image is loaded
  }
  if (read) return {};
  if (first == ':') {
    return "\"" + name +
           "\" begins like Intel HEX but is not a complete Intel HEX file (a record that does not "
           "parse, or no end-of-file record :00000001FF); it was taken as raw binary, its text as the image";
  }
  return "\"" + name +
         "\" begins like S-record text but does not read as an S-record file (a bad checksum, a "
         "record count S5/S6 that does not match, or no end record S7/S8/S9); it was taken as raw binary, "
         "its text as the image";
}

std::string FlashFileOpenError(const std::string& specification) {
  if (specification.find("$FILLBYTE") != std::string::npos) return {};
  const std::string name = ResolveFileName(specification);
  if (name.empty()) return "the flash file specification names no file";
  TFileStream file;
  if (file.OpenRead(name)) return {};
  const int error = errno;
  return "cannot read the flash file \"" + name +
         "\": " + (error == EINVAL ? "not a regular file" : std::strerror(error));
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
