#pragma once
// Notes the command line adds about a flash file, beyond what loading it reports.

#include <string>

namespace fenwo {

// A file that begins like Intel HEX or S-record text but reads as neither is taken byte
// for byte, its text as the image. That is almost always a mistake (a file cut short, no
// end record, an S5 count record), so the command line says so. Returns the note, or an
// empty text when there is nothing to say (a fill form, a file that reads as records, a
// file that does not begin like either).
std::string RecordTextTakenAsRawNote(const std::string& specification);

// How the image of a specification is read, as -v names it: "Intel HEX", "S-record",
// "raw binary", or "a fill" for $FILLBYTE; "no file" when the name opens none. Checksum
// errors are taken as the command line was told to take them.
std::string FlashFileFormat(const std::string& specification, bool ignoreChecksum);

// Loading reads a file that does not open as an empty image, as the window needs it while
// a name is typed; a command that goes on from there would work on nothing. Returns why
// the specification's file does not open ("the flash file specification names no file",
// "cannot read the flash file "x": No such file or directory"), or an empty text for a
// file that opens and for a fill form.
std::string FlashFileOpenError(const std::string& specification);

}  // namespace fenwo
