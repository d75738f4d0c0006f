#pragma once
// What every view of the window gives the form core from the rest of the program: the
// ports present (the listing of `fenwo-loader ports`) and why a flash file gives
// nothing to program (the command line's words for it). Free of any toolkit.

#include "form/FormCore.h"

namespace fenwo {

// Sets core's PortLister, noPortsText and NothingToProgramReason.
void ConnectWindowCore(TFormCore& core);

}  // namespace fenwo
