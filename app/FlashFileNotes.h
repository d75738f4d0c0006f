#pragma once
// Notes the command line adds about a flash file, beyond what loading it reports.

#include <cstddef>
#include <optional>
#include <string>

namespace fenwo {

// A file that begins like Intel HEX or S-record text but reads as neither is taken byte
// for byte, its text as the image. That is almost always a mistake (a damaged record, a
// file cut short, no end record): where it went wrong.
struct TBrokenRecords {
  std::string name;    // the file
  std::string format;  // "Intel HEX" or "S-record"
  size_t line = 0;     // the first line that does not read as a record; 0: every line
                       // reads, but no end record follows them
  std::string text;    // that line, shortened when long
  size_t lines = 0;    // how many lines the file has; 0: too large to look for the line

  // "begins like Intel HEX text, but its line 3 does not read as an Intel HEX record
  // (":10000...")".
  std::string What() const;
};

// Nothing for a fill form, a file that reads as records, or one that does not begin
// like either. Checksum errors of Intel HEX records are left to the checksum prompt:
// here only the records' shape counts.
std::optional<TBrokenRecords> FindBrokenRecords(const std::string& specification);

// The warning for such a file: what FindBrokenRecords found and that the file was taken
// as raw binary. Empty when there is nothing to say.
std::string RecordTextTakenAsRawNote(const TBrokenRecords& broken);
std::string RecordTextTakenAsRawNote(const std::string& specification);

// How the image of a specification is read, as -v names it: "ELF", "Intel HEX",
// "S-record", "raw binary", or "a fill" for $FILLBYTE; "no file" when the name opens none. Checksum
// errors are taken as the command line was told to take them.
std::string FlashFileFormat(const std::string& specification, bool ignoreChecksum);

// Loading reads a file that does not open as an empty image, as the window needs it while
// a name is typed; a command that goes on from there would work on nothing. Returns why
// the specification's file does not open ("the flash file specification names no file",
// "cannot read the flash file "x": No such file or directory"), or an empty text for a
// file that opens and for a fill form.
std::string FlashFileOpenError(const std::string& specification);

// Why a flash file specification gives an empty image, in a few words (FlashFileOpenError's
// text, "\"x.bin\" is an empty file", "the fill form's count is not above 0"), or an
// empty text when it gives bytes. What loading raises (a fill form that does not convert,
// a file the image cannot take) is raised.
std::string EmptyImageReason(const std::string& specification);

}  // namespace fenwo
