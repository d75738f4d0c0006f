#include "app/PreRunChecks.h"

#include <optional>
#include <string>

#include "app/CliAvrdude.h"
#include "app/DeviceImage.h"
#include "app/FlashFileNotes.h"
#include "fileformatreader/fileformatreader.h"
#include "platform/FileSave.h"

namespace fenwo {

std::string NothingToProgramReason(const std::string& spec, const std::string& image) {
  if (!image.empty()) return {};
  std::string reason;
  try {
    reason = EmptyImageReason(spec);
  } catch (const std::exception&) {
    // The flash file specification no longer loads; it gave nothing all the same.
  }
  return reason.empty() ? "the flash file specification gives no bytes" : reason;
}

// The flash file is looked at before anything is opened: a name that does not open,
// a fill form that does not convert, or an Intel HEX file with a checksum error (whose
// text would be programmed as raw bytes) would otherwise show only after the wait and
// the link test, or not at all (a missing file is an empty image, which a device
// without a safety limit "verifies").
int CheckFlashSpec(const std::string& spec, bool ignoreChecksum, bool raw, TCheckedImage& checked,
                   const TMessageSink& report) {
  if (const std::string error = FlashFileOpenError(spec); !error.empty()) {
    report(TMessageKind::Error, error);
    return 2;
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
  if (const std::string reason = NothingToProgramReason(spec, checked.image); !reason.empty()) {
    report(TMessageKind::Error, std::string(kNothingToProgramText) + ": " + reason + "; nothing was written");
    return 2;
  }
  // Its text would go into the flash; what was meant is almost always the records.
  const std::optional<TBrokenRecords> broken = FindBrokenRecords(spec);
  if (!broken) return 0;
  if (!raw) {
    report(TMessageKind::Error, "\"" + broken->name + "\" " + broken->What() +
                                    ", so its text would be programmed as raw bytes; nothing was programmed "
                                    "(--raw programs the file byte for byte)");
    return 2;
  }
  report(TMessageKind::Warning, RecordTextTakenAsRawNote(*broken));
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

int CheckFlashFormat(const std::string& spec, char letter, bool ignoreChecksum, const std::string& what,
                     const TMessageSink& report) {
  const std::string wanted = FormatOfLetter(letter);
  if (wanted.empty()) return 0;
  const std::string found = FlashFileFormat(spec, ignoreChecksum);
  if (found == wanted) return 0;
  const std::string name = "\"" + ResolveFileName(spec) + "\"";
  if (letter == 'r') {
    report(TMessageKind::Error, name + " reads as " + found +
                                    ", and :r would take its text byte for byte; nothing was " + what + " (:a or :" +
                                    (found == "ELF"        ? "e"
                                     : found == "S-record" ? "s"
                                                           : "i") +
                                    " reads it as " + found + ")");
  } else {
    report(TMessageKind::Error, name + " is not " + wanted + " (:" + std::string(1, letter) + "): it reads as " +
                                    found + "; nothing was " + what + " (:a takes the file as it reads)");
  }
  return 2;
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
