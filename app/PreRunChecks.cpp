#include "app/PreRunChecks.h"

#include <unistd.h>

#include <cerrno>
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
int CheckFlashSpec(const std::string& spec, bool ignoreChecksum, bool raw, TCheckedImage& checked,
                   const TMessageSink& report) {
  if (spec.find("$FILLBYTE") == std::string::npos) {
    const std::string name = ResolveFileName(spec);
    TFileStream file;
    if (name.empty()) {
      report(TMessageKind::Error, "the flash file specification names no file");
      return 2;
    }
    if (!file.OpenRead(name)) {
      const int error = errno;
      report(TMessageKind::Error, "cannot read the flash file \"" + name +
                                      "\": " + (error == EINVAL ? "not a regular file" : std::strerror(error)));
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
    report(TMessageKind::Error, error.what());
    return 2;
  }
  if (checksumError) {
    const std::string name = ResolveFileName(spec);
    if (!ignoreChecksum) {
      report(TMessageKind::Error, "\"" + name +
                                      "\": checksum error in its Intel HEX records; nothing was programmed "
                                      "(--ignore-checksum keeps the records)");
      return 2;
    }
    report(TMessageKind::Note, "\"" + name + "\": checksum errors in its Intel HEX records were ignored");
  }
  // Its text would go into the flash; what was meant is almost always the records.
  if (!raw) {
    if (const std::optional<TBrokenRecords> broken = FindBrokenRecords(spec)) {
      report(TMessageKind::Error, "\"" + broken->name + "\" " + broken->What() +
                                      ", so its text would be programmed as raw bytes; nothing was programmed "
                                      "(--raw programs the file byte for byte)");
      return 2;
    }
  }
  const std::string note = RecordTextTakenAsRawNote(spec);
  if (!note.empty()) report(TMessageKind::Warning, note);
  return 0;
}

int CheckImageForDevice(const std::string& image, int deviceIndex, bool asIs, const TMessageSink& report) {
  try {
    (void)DeviceImage(image, deviceIndex, asIs, TRowSource::Given);
  } catch (const std::exception& error) {
    report(TMessageKind::Error, error.what());
    return 2;
  }
  return 0;
}

// An upload takes a while; find out first whether its file can be written at all.
int CheckSaveName(const std::string& saveName, const TMessageSink& report) {
  const std::string name = ResolveFileName(saveName);
  const TSaveResult check = CheckSavePath(name);
  if (check.Ok()) return 0;
  report(TMessageKind::Error, "cannot write '" + name + "': " + check.reason);
  return 2;
}

}  // namespace fenwo
