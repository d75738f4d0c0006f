#pragma once
// What every view of the window gives the form core from the rest of the program: the
// ports present (the listing of `fenwo-loader ports`), why a flash file gives nothing
// to program or is not programmed as it stands (the command line's words for both) and
// the preparation of a plain application as `program` does it. Free of any toolkit.

#include "form/FormCore.h"

namespace fenwo {

// Sets core's PortLister, noPortsText, NothingToProgramReason, FlashFileRefusal and
// PrepareApplication.
void ConnectWindowCore(TFormCore& core);

}  // namespace fenwo
