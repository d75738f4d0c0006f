#pragma once
// avrdude's habits on the command line: the memory operation "-U flash:w:app.hex:i"
// (program, upload or verify, with the file's format), and the avrdude options that have
// no meaning for a device loader, refused with what this tool does instead.

#include <optional>
#include <string>
#include <vector>

namespace fenwo {

class TOptionParser;

// One -U: flash:OP:FILE[:FORMAT].
struct TMemoryOperation {
  char op = 'w';     // 'w' program, 'r' upload, 'v' verify
  std::string file;  // the flash file specification, or the upload's file
  char format = 0;   // i s r e a (w, v) or i r (r); 0 when none is given

  // The command that does it: "program", "upload" or "verify".
  const char* Command() const;
};

// Reads -U's value; false with the reason in error. A value without a memory and an
// operation (-U app.hex) programs that file, as avrdude takes it. A FORMAT is a single
// letter after the file's last colon, so "C:\avr\app.hex" stays one name.
bool ParseMemoryOperation(const std::string& text, TMemoryOperation& operation, std::string& error);

// The value of the -U in a command line that names no command (fenwo-loader -p t85 -U
// flash:w:app.hex:i), for choosing the command; none without one.
std::optional<std::string> FindMemoryOperation(const std::vector<std::string>& args);

// Declares -U, and avrdude's -c, -C, -D, -e and -V as refused options with one line each.
void DeclareAvrdudeOptions(TOptionParser& options);

// The name a format letter stands for as FlashFileFormat names formats ("Intel HEX",
// "S-record", "raw binary", "ELF"); empty for 'a' (found from the file) and none.
std::string FormatOfLetter(char letter);

}  // namespace fenwo
