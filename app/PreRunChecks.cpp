#include "app/PreRunChecks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "app/DeviceImage.h"
#include "app/FlashFileNotes.h"
#include "fileformatreader/FileStream.h"
#include "fileformatreader/fileformatreader.h"
#include "platform/FileSave.h"

namespace fenwo {

// The flash file is looked at before anything is opened: a name that does not open,
// a fill form that does not convert, or an Intel HEX file with a checksum error (whose
// text would be programmed as raw bytes) would otherwise show only after the wait and
// the link test, or not at all (a missing file is an empty image, which a device
// without a safety limit "verifies").
int CheckFlashSpec(const std::string& spec, bool ignoreChecksum, bool raw, TCheckedImage& checked) {
  if (spec.find("$FILLBYTE") == std::string::npos) {
    const std::string name = ResolveFileName(spec);
    TFileStream file;
    if (name.empty()) {
      std::fprintf(stderr, "fenwo-loader: the flash file specification names no file\n");
      return 2;
    }
    if (!file.OpenRead(name)) {
      const int error = errno;
      std::fprintf(stderr, "fenwo-loader: cannot read the flash file \"%s\": %s\n", name.c_str(),
                   error == EINVAL ? "not a regular file" : std::strerror(error));
      return 2;
    }
  }
  bool checksumError = false;
  try {
    checked.image = LoadImage(spec, [&](int) {
      checksumError = true;
      return ignoreChecksum;
    });
    checked.checksumAnswer.reset();
    if (checksumError) checked.checksumAnswer = ignoreChecksum;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fenwo-loader: %s\n", error.what());
    return 2;
  }
  if (checksumError) {
    const std::string name = ResolveFileName(spec);
    if (!ignoreChecksum) {
      std::fprintf(stderr,
                   "fenwo-loader: \"%s\": checksum error in its Intel HEX records; nothing was programmed "
                   "(--ignore-checksum keeps the records)\n",
                   name.c_str());
      return 2;
    }
    std::fprintf(stderr, "note: \"%s\": checksum errors in its Intel HEX records were ignored\n", name.c_str());
  }
  // Its text would go into the flash; what was meant is almost always the records.
  if (!raw) {
    if (const std::optional<TBrokenRecords> broken = FindBrokenRecords(spec)) {
      std::fprintf(stderr,
                   "fenwo-loader: \"%s\" %s, so its text would be programmed as raw bytes; nothing was "
                   "programmed (--raw programs the file byte for byte)\n",
                   broken->name.c_str(), broken->What().c_str());
      return 2;
    }
  }
  const std::string note = RecordTextTakenAsRawNote(spec);
  if (!note.empty()) std::fprintf(stderr, "warning: %s\n", note.c_str());
  return 0;
}

int CheckImageForDevice(const std::string& image, int deviceIndex, bool asIs) {
  try {
    (void)DeviceImage(image, deviceIndex, asIs, TRowSource::Given);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fenwo-loader: %s\n", error.what());
    return 2;
  }
  return 0;
}

// An upload takes a while; find out first whether its file can be written at all.
int CheckSaveName(const std::string& saveName) {
  const std::string name = ResolveFileName(saveName);
  const TSaveResult check = CheckSavePath(name);
  if (check.Ok()) return 0;
  std::fprintf(stderr, "fenwo-loader: cannot write '%s': %s\n", name.c_str(), check.reason.c_str());
  return 2;
}

}  // namespace fenwo
