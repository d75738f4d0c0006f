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
int CmdVerify(const TArgs& args);
int CmdUpload(const TArgs& args);
// A command line without a command that holds avrdude's -U flash:w|r|v:FILE[:FMT]: the
// program, upload or verify that it names.
int CmdMemoryOperation(const TArgs& args);
int CmdDevices(const TArgs& args);
int CmdPorts(const TArgs& args);

// The options of program, verify or upload (command is "program", "verify" or "upload")
// parsed as that
// command parses them, without opening or running anything: 0 when they make a run (or
// ask for the port list, -P ?), -1 after --help (the usage printed), 2 for a usage error
// (its message on standard error).
// For tests and the fuzzer.
int ParseRunOptions(const std::string& command, const TArgs& args);

// The usage text printed by --help and on a usage error.
const char* UsageText();

// A usage error: the message on standard error with a pointer to --help; returns 2.
// command is the command's name, or empty for the window's own options.
int UsageError(const std::string& command, const std::string& message);
// Whether usage errors from here on come as a message and a closing JSON object
// (--progress json), not as the plain lines.
void UsageErrorsAsJson(bool json);

// Where the device loader HEX files and the samples are (the installation's data folder,
// else the build tree's), as --help shows it after the usage.
std::string FilesText();

}  // namespace fenwo
