#pragma once
// The part of saving a file (platform/FileSave.h) that is the same on every system: the
// decisions that call no system, the texts of the results, the names of the temporary
// files and the bookkeeping of the saves in progress. The system's own unit plans a
// save and carries it out (FileSave.cpp on POSIX calls, FileSaveWin32.cpp on Win32's);
// this header is the boundary between the two, for those units only.

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <sys/stat.h>

#include <climits>
#endif

#include "platform/FileSave.h"

namespace fenwo::save_detail {

// ---------------------------------------------------------------- results

// A result that is not Done: the stage, errno's number for it, and the user's words.
TSaveResult SaveFailure(TSaveStage stage, int error, std::string reason);
// Refused: the name is empty.
TSaveResult NoName();
// Refused: the name is a folder, or ends in a separator.
TSaveResult IsAFolder();
// Refused: the name no longer is what the plan found.
TSaveResult ChangedMeanwhile();
// Refused: a link leads to a file that cannot be found; systemText is the system's why.
TSaveResult LinkLost(int error, std::string_view systemText);
// Refused: a pipe that nobody reads from.
TSaveResult NoReader();
// Refused: a socket, which takes no file.
TSaveResult IsASocket();

// ---------------------------------------------------------------- where the bytes go

enum class TWay {
  Create,   // no file yet: a new one, renamed into place when complete
  Replace,  // an ordinary file of the user's own: replaced by a complete new one
  InPlace,  // a file that may be written but not replaced: written where it stands
  Stream,   // a device or a pipe: written into, in order
};

// What the system found of an existing file, to see later that it is still the same.
#ifdef _WIN32
using TFoundFile = unsigned long;  // its attributes (GetFileAttributesW)
#else
using TFoundFile = struct stat;  // its status (lstat, or stat behind a link)
#endif

struct TPlan {
  TSaveResult refusal;  // Refused when the name cannot be saved to
  TWay way = TWay::Create;
  std::string path;    // UTF-8: what is opened or renamed over: the name or where its links lead
  TFoundFile found{};  // the existing file's (not for Create)
};

TPlan Refused(TSaveResult refusal);
TPlan Planned(TWay way, std::string path, const TFoundFile& found = {});

// ---------------------------------------------------------------- temporary files

// Names for a temporary file beside target, in its folder: ".NAME.1a2b3c4d.tmp", with
// other random digits each time.
class TTempNames {
 public:
  // How many names are tried before the folder counts as one that takes no new file.
  static constexpr int kAttempts = 100;

  explicit TTempNames(const std::string& target);
  std::string Next();

 private:
  std::string prefix_;
  std::mt19937_64 random_;
};

// A file name as the system's calls take it.
#ifdef _WIN32
using TNativeChar = wchar_t;                        // the wide-character calls'
inline constexpr size_t kNativeNameRoom = 260 * 4;  // MAX_PATH, four times over
#else
using TNativeChar = char;
inline constexpr size_t kNativeNameRoom = PATH_MAX;
#endif
using TNativeName = std::basic_string<TNativeChar>;

// The temporary file of a save in progress, by name, as long as it has to be removed
// should the program end: RemovePendingSaveTemp finds it there. A name too long for the
// slots, or one that finds every slot taken, is removed by the save alone.
class TPendingTemp {
 public:
  TPendingTemp() = default;
  ~TPendingTemp() { Remove(); }
  TPendingTemp(const TPendingTemp&) = delete;
  TPendingTemp& operator=(const TPendingTemp&) = delete;

  // The file just created under name.
  void Hold(TNativeName name);
  const TNativeName& Name() const { return name_; }
  // It is in place under the target's name: nothing to remove any more.
  void Kept();
  // Removes the file, unless it was kept.
  void Remove();

 private:
  TNativeName name_;
  int slot_ = -1;
};

// ---------------------------------------------------------------- the system's part

// How a name that is not empty is saved to; the same for the check and the save.
TPlan PlanOnSystem(const std::string& name);
// Done when the folder a new file at path goes in takes it, else Refused with the reason.
TSaveResult CheckNewFileFolder(const std::string& path);
// The ways: Create and Replace, InPlace, Stream.
TSaveResult WriteAndReplace(const TPlan& plan, std::string_view bytes);
TSaveResult WriteInPlace(const TPlan& plan, std::string_view bytes);
TSaveResult WriteStream(const TPlan& plan, std::string_view bytes);
// Removes a file by name, with calls that are safe in a signal handler only.
void RemoveFileNow(const TNativeChar* name);

}  // namespace fenwo::save_detail
