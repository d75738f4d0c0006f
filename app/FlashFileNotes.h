#pragma once
// What the command line says about a flash file, beyond what loading it reports: every
// text here is made from the one read of the file (TFlashFile), never from reading it
// again.

#include <string>

#include "fileformatreader/fileformatreader.h"

namespace fenwo {

// Record text that does not read as records: "begins like Intel HEX text, but its line 3
// does not read as an Intel HEX record (":10000..."): it holds a character that is not a
// hex digit", or, for records behind other text, "holds Intel HEX records from its line
// 2, but its line 1 is not one ("; made by ...")".
std::string BrokenRecordsText(const TBrokenRecords& broken);

// The warning for such a file taken as raw binary (--raw): the name, what
// BrokenRecordsText says, and that the text is the image.
std::string RecordTextTakenAsRawNote(const std::string& name, const TBrokenRecords& broken);

// Data beyond flash in an Intel HEX or S-record file (a file made from an avr-gcc
// program without leaving out its EEPROM, fuses, lock bits or signature): what it is,
// where, and the avr-objcopy options that leave it out; empty when the file holds none.
std::string BeyondFlashText(const TFlashFile& file);

// How the image was read, as -v names it: "ELF", "Intel HEX", "S-record", "raw binary",
// "a fill", or "no file" when the name opened none.
std::string FlashFileFormat(const TFlashFile& file);

// Loading reads a file that does not open as an empty image, as the window needs it while
// a name is typed; a command that goes on from there would work on nothing. Why the
// file did not open ("the flash file specification names no file", "cannot read the
// flash file "x": No such file or directory"), or an empty text for a file that opened
// and for a fill form.
std::string FlashFileOpenError(const TFlashFile& file);
std::string FlashFileOpenError(const std::string& specification);

// Why a read gives an empty image, in a few words (FlashFileOpenError's text, "\"x.bin\"
// is an empty file", "\"x.hex\" holds no data", "the fill form's count is not above 0"),
// or an empty text when it gives bytes.
std::string EmptyImageReason(const TFlashFile& file);
// The same for a specification, read here. What loading raises (a fill form that does
// not convert, a file the image cannot take) is raised.
std::string EmptyImageReason(const std::string& specification);

}  // namespace fenwo
