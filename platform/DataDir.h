#pragma once
// Where the programs find their data files (the device loader HEX files, the samples).
// An installation keeps them in share/fenwo-loader beside the bin/ folder the program
// runs from, wherever the installation was put; a build tree keeps them where the
// build wrote them.

#include <string>

namespace fenwo {

// The folder of the running program's executable; "" where the system does not say.
std::string ProgramDir();

// The installation's data folder (bin/../share/fenwo-loader from the program's folder),
// made absolute; "" when the program does not run from an installation.
std::string InstalledDataDir();

// The first of the installation's data folder and buildDir (which may be empty) that
// holds the file name (a name relative to the folder); "" when neither does.
std::string DataDirHolding(const std::string& name, const std::string& buildDir);

}  // namespace fenwo
