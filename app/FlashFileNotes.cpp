#include "app/FlashFileNotes.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "fileformatreader/FileStream.h"

namespace fenwo {

namespace {

constexpr size_t kShownLine = 48;

// A line as a message shows it: shortened when long, every byte that is no printable
// ASCII character as '?'.
std::string Shown(std::string line) {
  if (line.size() > kShownLine) line = line.substr(0, kShownLine) + "...";
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return line;
}

// What is wrong with the record where a read stopped, after "it".
const char* StopReason(TRecordStop stop, bool intelHex) {
  switch (stop) {
    case TRecordStop::NoRecord: return intelHex ? "does not begin with ':'" : "does not begin with 'S'";
    case TRecordStop::NotHex: return "holds a character that is not a hex digit";
    case TRecordStop::Short: return "is shorter than its length says";
    case TRecordStop::BadType: return "has a record type that no file uses";
    case TRecordStop::BadLength: return "has a length that does not suit its type";
    case TRecordStop::Checksum: return "has a checksum error";
    case TRecordStop::Count: return "counts another number of data records than stand before it";
    case TRecordStop::End:
    case TRecordStop::NoEnd: break;
  }
  return "does not read";
}

std::string Hex(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string BrokenRecordsText(const TBrokenRecords& broken) {
  const bool intelHex = broken.format == TFileFormat::IntelHex;
  const std::string format = FileFormatName(broken.format);
  const std::string record = intelHex ? "an Intel HEX record" : "an S-record";
  const std::string line = std::to_string(broken.read.line);
  if (broken.recordsFrom > 0) {
    return "holds " + format + " records from its line " + std::to_string(broken.recordsFrom) + ", but its line " +
           line + " is not " + record + " (\"" + Shown(broken.text) + "\")";
  }
  const std::string what = "begins like " + format + " text, but ";
  if (broken.read.stop == TRecordStop::NoEnd) {
    return what + "it ends after line " + line + " without an end record (" +
           (intelHex ? ":00000001FF" : "S7, S8 or S9") + ")";
  }
  return what + "its line " + line + " does not read as " + record + " (\"" + Shown(broken.text) + "\"): it " +
         StopReason(broken.read.stop, intelHex);
}

std::string RecordTextTakenAsRawNote(const std::string& name, const TBrokenRecords& broken) {
  return "\"" + name + "\" " + BrokenRecordsText(broken) + "; it was taken as raw binary, its text as the image";
}

std::string BeyondFlashText(const TFlashFile& file) {
  if (file.records.beyondFlashAt < 0) return {};
  std::string parts;
  std::string options;
  int named = 0;
  for (uint32_t area = 0; area < 32; ++area) {
    if ((file.records.beyondFlashAreas & (uint32_t{1} << area)) == 0) continue;
    const uint64_t address = ElfFlashEnd + uint64_t{area} * 0x10000;
    const char* name = DataSpaceName(address);
    if (name == nullptr) continue;
    parts += std::string(parts.empty() ? "" : ", ") + name + " at " + Hex(static_cast<int64_t>(address));
    options += std::string(" -R ") + DataSpaceSection(address);
    ++named;
  }
  const std::string start = "\"" + file.name + "\" holds ";
  const std::string where = "data at " + Hex(file.records.beyondFlashAt) + ", beyond flash (" + Hex(ElfFlashEnd) +
                            " and up is the AVR's data space)";
  if (named == 0) return start + where;
  return start + parts + ", which " + (named == 1 ? "is" : "are") +
         " not flash; make the file with avr-objcopy -O ihex" + options + ", which leaves " +
         (named == 1 ? "it" : "them") + " out";
}

std::string FlashFileFormat(const TFlashFile& file) {
  if (!file.Fill() && !file.opened) return "no file";
  return FileFormatName(file.format);
}

std::string FlashFileOpenError(const TFlashFile& file) {
  if (file.Fill() || file.opened) return {};
  if (file.name.empty()) return "the flash file specification names no file";
  return "cannot read the flash file \"" + file.name +
         "\": " + (file.openError == EINVAL ? "not a regular file" : std::strerror(file.openError));
}

std::string FlashFileOpenError(const std::string& specification) {
  if (IsFillForm(specification)) return {};
  TFlashFile file;
  file.name = ResolveFileName(specification);
  TFileStream stream;
  file.opened = !file.name.empty() && stream.OpenRead(file.name);
  file.openError = errno;
  return FlashFileOpenError(file);
}

std::string EmptyImageReason(const TFlashFile& file) {
  if (!file.image.empty()) return {};
  if (file.Fill()) return "the fill form's count is not above 0";
  if (std::string error = FlashFileOpenError(file); !error.empty()) return error;
  if (file.size == 0) return "\"" + file.name + "\" is an empty file";
  return "\"" + file.name + "\" holds no data";
}

std::string EmptyImageReason(const std::string& specification) {
  // A checksum error counts as accepted here, since the prompt has been answered where
  // the image was loaded.
  return EmptyImageReason(ReadFlashFile(specification, [](int) { return true; }));
}

}  // namespace fenwo
