#include "app/FlashFileNotes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "fileformatreader/FileStream.h"
#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"

namespace fenwo {

namespace {

// A record file is searched for its first bad line only up to this size (the records
// of a whole 64 KiB flash take about 180 KiB); a larger one is named without it.
constexpr int64_t kLargestSearched = 8 * 1024 * 1024;
constexpr size_t kShownLine = 48;

bool ReadsAs(bool intelHex, const std::string& text) {
  TMemoryStream stream(text);
  TArrayOfByte image;
  try {
    if (intelHex) return ReadIntelHex(image, stream, 8, [](int) { return true; });
    return ReadMotorolaS(image, stream);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string TBrokenRecords::What() const {
  const bool intelHex = format == "Intel HEX";
  const std::string what = "begins like " + format + " text, but ";
  if (lines == 0) return what + "does not read as an " + format + " file";
  if (line == 0) {
    return what + "it ends after line " + std::to_string(lines) + " without an end record (" +
           (intelHex ? ":00000001FF" : "S7, S8 or S9") + ")";
  }
  return what + "its line " + std::to_string(line) + " does not read as " +
         (intelHex ? "an Intel HEX record" : "an S-record") + " (\"" + text + "\")";
}

std::optional<TBrokenRecords> FindBrokenRecords(const std::string& specification) {
  if (specification.find("$FILLBYTE") != std::string::npos) return std::nullopt;
  const std::string name = ResolveFileName(specification);
  TFileStream file;
  if (name.empty() || !file.OpenRead(name)) return std::nullopt;

  // The mark of the first record and the digits after it (a raw binary file may well
  // begin with a colon or an S, but hardly with hex digits behind it).
  uint8_t first = 0;
  do {
    if (file.Read(&first, 1) != 1) return std::nullopt;
  } while (first <= 0x20);
  char after[3];
  if ((first != ':' && first != 'S') || file.Read(after, 3) != 3) return std::nullopt;
  const bool intelHex = first == ':';
  for (int i = 0; i < 3; ++i) {
    const bool digit = after[i] >= '0' && after[i] <= '9';
    const bool hex = digit || (after[i] >= 'A' && after[i] <= 'F') || (after[i] >= 'a' && after[i] <= 'f');
    if (!(intelHex || i > 0 ? hex : digit)) return std::nullopt;
  }

  TBrokenRecords broken;
  broken.name = name;
  broken.format = intelHex ? "Intel HEX" : "S-record";
  if (file.Size() > kLargestSearched) {
    file.SetPosition(0);
    TArrayOfByte image;
    try {
      const bool reads = intelHex ? ReadIntelHex(image, file, 8, [](int) { return true; }) : ReadMotorolaS(image, file);
      if (reads) return std::nullopt;
    } catch (const EImageTooLarge&) {
      return std::nullopt;
    }
    return broken;  // too large to look for its first bad line
  }

  std::string text(static_cast<size_t>(file.Size()), '\0');
  file.SetPosition(0);
  if (!text.empty() && file.Read(text.data(), static_cast<int32_t>(text.size())) != static_cast<int32_t>(text.size())) {
    return std::nullopt;
  }
  try {
    TMemoryStream stream(text);
    TArrayOfByte image;
    const bool reads =
        intelHex ? ReadIntelHex(image, stream, 8, [](int) { return true; }) : ReadMotorolaS(image, stream);
    if (reads) return std::nullopt;
  } catch (const EImageTooLarge&) {
    return std::nullopt;  // complete records, refused for their addresses where the image is loaded
  }

  // Where each line ends (after its line break: LF, CR LF or CR).
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ends.push_back(i + 1);
  }
  if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
  broken.lines = ends.size();

  // The first k lines with an end record after them read as records up to the first bad
  // line, and never once it is among them; the smallest k that fails is that line.
  const std::string endRecord = intelHex ? "\n:00000001FF\n" : "\nS9030000FC\n";
  const auto prefixReads = [&](size_t k) { return ReadsAs(intelHex, text.substr(0, ends[k - 1]) + endRecord); };
  if (prefixReads(ends.size())) return broken;  // every line reads: the end record is missing
  size_t low = 1;
  size_t high = ends.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (prefixReads(middle)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  broken.line = low;
  const size_t begin = low == 1 ? 0 : ends[low - 2];
  std::string line = text.substr(begin, ends[low - 1] - begin);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.size() > kShownLine) line = line.substr(0, kShownLine) + "...";
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  broken.text = line;
  return broken;
}

std::string RecordTextTakenAsRawNote(const TBrokenRecords& broken) {
  return "\"" + broken.name + "\" " + broken.What() + "; it was taken as raw binary, its text as the image";
}

std::string RecordTextTakenAsRawNote(const std::string& specification) {
  const std::optional<TBrokenRecords> broken = FindBrokenRecords(specification);
  return broken ? RecordTextTakenAsRawNote(*broken) : std::string();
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
  // In the order the load tries them. (An ELF file that does not read is still one: the
  // load refuses it, never takes it as raw bytes.)
  TArrayOfByte image;
  try {
    if (ReadElf(image, file, {})) return "ELF";
  } catch (const std::exception&) {
    return "ELF";
  }
  image.clear();
  file.SetPosition(0);
  if (ReadIntelHex(image, file, 8, [ignoreChecksum](int) { return ignoreChecksum; })) return "Intel HEX";
  image.clear();
  file.SetPosition(0);
  if (ReadMotorolaS(image, file)) return "S-record";
  return "raw binary";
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
