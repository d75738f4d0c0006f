#pragma once
// The command line's commands. Each takes the arguments after its name and returns
// the process's exit status: 0 success, 1 a run that ended in a failure status,
// 2 a usage or setup error.

#include <string>
#include <vector>

namespace fenwo {

using TArgs = std::vector<std::string>;

int CmdImage(const TArgs& args);
int CmdProgram(const TArgs& args);
int CmdUpload(const TArgs& args);
int CmdDevices(const TArgs& args);

// The usage text printed by --help and on a usage error.
const char* UsageText();

}  // namespace fenwo
