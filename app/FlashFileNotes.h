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

// Why a flash file specification gives an empty image, in a few words ("no such file
// \"x.hex\"", "\"x.bin\" is an empty file", "the fill form's count is 0"), or an empty
// text when it gives bytes. A fill form that does not convert raises its error.
std::string EmptyImageReason(const std::string& specification);

}  // namespace fenwo
