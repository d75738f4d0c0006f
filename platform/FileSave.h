#pragma once
// Saving a file: the one way this system writes a whole file (an uploaded image, a
// simulator's flash dump). The file under a name is either as it was or holds every new
// byte, as far as the file system lets that be promised:
// - an ordinary file of the user's own, with one name, is written under a temporary name
//   beside it, flushed to disk and renamed over it, keeping its permissions and group;
// - a file the user may write but not replace (its folder is not writable, it has several
//   names, it belongs to someone else) is written where it stands, as a shell's `>`
//   would write it: first room for the bytes is made, then they go over the old ones;
// - a device or a pipe is written into, one byte after the other, and stays what it is;
// - a symbolic link stays a link: the file it leads to is written (a link that leads
//   nowhere yet creates the file, as `>` does), and where it leads cannot be told, the
//   save is refused. Nothing is ever renamed over a link, a device or a pipe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fenwo {

// How far a save (or its check) came.
enum class TSaveStage {
  Done,     // every byte is in the file (the check: a save may go ahead)
  Refused,  // nothing was written: the name cannot be saved to, or the file not be created
  Write,    // the system refused the data; a replaced file is as it was, a file written
            // in place is as it was when no room could be made, else it is cut short
};

struct TSaveResult {
  TSaveStage stage = TSaveStage::Done;
  int error = 0;       // the system's error number (errno), 0 when done
  std::string reason;  // in the user's words: the system's text or what it means here

  bool Ok() const { return stage == TSaveStage::Done; }
};

// Whether name can be saved to, without writing anything: Done, or Refused with the
// reason (no such folder, write-protected, a folder, a link that leads nowhere that can
// be told). A pipe passes when it may be written; whether anyone reads it shows only when
// the save opens it.
TSaveResult CheckSavePath(const std::string& name);

// Writes bytes as the whole contents of the file name stands for (see above). A pipe
// without a reader is refused at once rather than waited for.
TSaveResult SaveFile(const std::string& name, std::string_view bytes);
inline TSaveResult SaveFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  return SaveFile(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Whether a save to name writes into the program's own standard output (/dev/stdout, or
// the pipe, file or terminal that standard output is): a command then keeps every other
// text off standard output, so that the data stand there alone.
bool IsStandardOutput(const std::string& name);

// Removes the temporary file of every save in progress. Safe to call from a signal
// handler that ends the program, so that a signal never leaves a temporary file behind;
// the save it interrupts then fails.
void RemovePendingSaveTemp();

}  // namespace fenwo
