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
