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

std::string EmptyImageReason(const std::string& specification) {
  if (specification.find("$FILLBYTE") != std::string::npos) {
    if (!LoadImage(specification, nullptr).empty()) return {};
    return "the fill form's count is not above 0";
  }
  if (std::string error = FlashFileOpenError(specification); !error.empty()) return error;
  const std::string name = ResolveFileName(specification);
  TFileStream file;
  if (file.OpenRead(name) && file.Size() == 0) return "\"" + name + "\" is an empty file";
  file.Close();
  // Records that hold no data (an end record alone); a checksum error counts as accepted
  // here, since the prompt has been answered where the image was loaded.
  if (LoadImage(specification, [](int) { return true; }).empty()) {
    return "\"" + name + "\" holds no data";
  }
  return {};
}

}  // namespace fenwo
