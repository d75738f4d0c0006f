#include "app/PreRunChecks.h"

#include <optional>
#include <string>

#include "app/CliAvrdude.h"
#include "app/DeviceImage.h"
#include "app/FlashFileNotes.h"
#include "download/BuiltFor.h"
#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "platform/FileSave.h"

namespace fenwo {

std::string NothingToProgramReason(const TFlashFile& file) {
  if (!file.image.empty()) return {};
  const std::string reason = EmptyImageReason(file);
  return reason.empty() ? "the flash file specification gives no bytes" : reason;
}

std::string FlashFileRefusal(const TFlashFile& file) {
  // No device has flash there: the file holds what avr-gcc keeps for other memories.
  if (std::string beyond = BeyondFlashText(file); !beyond.empty()) return beyond;
  // Its text would go into the flash; what was meant is almost always the records.
  if (file.broken) {
    return "\"" + file.name + "\" " + BrokenRecordsText(*file.broken) +
           ", so its text would be programmed as raw bytes";
  }
  return {};
}

// The flash file is read here, once, before anything is opened: a name that does not
// open, a fill form that does not convert, an Intel HEX file with a checksum error or
// record text that does not read (whose text would be programmed as raw bytes), or data
// beyond flash would otherwise show only after the wait and the link test, or not at all
// (a missing file is an empty image, which a device without a safety limit "verifies").
int CheckFlashSpec(const std::string& spec, bool ignoreChecksum, bool raw, TCheckedImage& checked,
                   const TMessageSink& report) {
  bool checksumError = false;
  TFlashFile file;
  try {
    file = ReadFlashFile(
        spec,
        [&](int) {
          checksumError = true;
          return ignoreChecksum;
        },
        [&](const std::string& note) { report(TMessageKind::Note, note); });
  } catch (const std::exception& error) {
    report(TMessageKind::Error, error.what());
    return 2;
  }
  if (const std::string error = FlashFileOpenError(file); !error.empty()) {
    report(TMessageKind::Error, error);
    return 2;
  }
  if (checksumError) {
    if (!ignoreChecksum) {
      report(TMessageKind::Error, "\"" + file.name +
                                      "\": checksum error in its Intel HEX records; nothing was programmed "
                                      "(--ignore-checksum keeps the records)");
      return 2;
    }
    report(TMessageKind::Note, "\"" + file.name + "\": checksum errors in its Intel HEX records were ignored");
  }
  // Nothing to program: the window and program stop before the wait, on every row.
  if (file.image.empty()) {
    report(TMessageKind::Error,
           std::string(kNothingToProgramText) + ": " + NothingToProgramReason(file) + "; nothing was written");
    return 2;
  }
  if (file.records.beyondFlashAt >= 0) {
    report(TMessageKind::Error, FlashFileRefusal(file) + "; nothing was programmed");
    return 2;
  }
  if (file.broken) {
    if (!raw) {
      report(TMessageKind::Error,
             FlashFileRefusal(file) + "; nothing was programmed (--raw programs the file byte for byte)");
      return 2;
    }
    report(TMessageKind::Warning, RecordTextTakenAsRawNote(file.name, *file.broken));
  }
  checked.image = std::move(file.image);
  checked.checksumAnswer.reset();
  if (checksumError) checked.checksumAnswer = ignoreChecksum;
  checked.format = FlashFileFormat(file);
  checked.builtFor = file.builtFor;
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

int CheckBuiltFor(const TCheckedImage& checked, const std::string& spec, int deviceIndex, const TMessageSink& report) {
  const TDeviceProfile& row = DeviceTable.at(static_cast<size_t>(deviceIndex));
  const std::string other = BuiltForAnother(ResolveFileName(spec), checked.builtFor, row);
  if (other.empty()) return 0;
  report(TMessageKind::Error,
         other + ", not for the " + McuTitle(row.mcu) + " that -p " + row.name + " names; nothing was programmed");
  return 2;
}

int CheckFlashFormat(const TCheckedImage& checked, const std::string& spec, char letter, const std::string& what,
                     const TMessageSink& report) {
  const std::string wanted = FormatOfLetter(letter);
  if (wanted.empty()) return 0;
  const std::string& found = checked.format;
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
