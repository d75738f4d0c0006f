#pragma once
// The line options of program and upload checked as the run will read them, before
// anything is opened: a value the run could not take names its option, says what form
// it takes, and ends the command with the usage error instead of a message from deep
// inside the run (or, for the sync key, after the wait has begun).

#include <string>

#include "app/CliFront.h"

namespace fenwo {

// Checks every typed setting; puts the hexadecimal ones into the form the run reads (the
// digits alone: a leading "0x" or "$" is dropped). Empty when all are sound, else the
// message for the first that is not: "--drive0: 'QQ' is not a hexadecimal value (two
// digits, e.g. FE)".
std::string CheckLineSettings(TLineSettings& settings);

}  // namespace fenwo
