#pragma once
// What the command line finds out before a run opens anything: whether the flash file
// can be read and holds what it seems to, and whether an upload's file can be written.
// Each returns 0, or the exit status 2 with its message on standard error.

#include <string>

#include "line/Front.h"

namespace fenwo {

// On success checked holds the image, loaded here once: what the run programs, and what
// its own loads of the file are compared with.
int CheckFlashSpec(const std::string& spec, bool ignoreChecksum, TCheckedImage& checked);
int CheckSaveName(const std::string& saveName);

}  // namespace fenwo
