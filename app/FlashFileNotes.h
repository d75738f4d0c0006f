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

}  // namespace fenwo
