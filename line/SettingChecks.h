#pragma once
// A setting's text checked as the run will read it, before anything is opened: the one
// check of the line settings for every front (the command line's options, the window's
// fields, the values read back from the window's settings file).

#include <string>

#include "line/Front.h"

namespace fenwo {

// Why text is not a value the run can take for setting: "'-9600' is not a baud rate (a
// whole number, e.g. 115200)"; empty when it is. The flash file specification and the
// device path are the loader's and the port's to judge: always empty for them.
std::string SettingProblem(TSetting setting, const std::string& text);

// The hexadecimal settings in the form the run reads them: the digits alone, without the
// "0x" or "$" people type out of habit. Other settings as they are.
std::string SettingDigits(TSetting setting, const std::string& text);

}  // namespace fenwo
