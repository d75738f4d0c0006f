#include "app/WindowCore.h"

#include "app/PortText.h"
#include "app/PortsOffered.h"
#include "app/PreRunChecks.h"

namespace fenwo {

void ConnectWindowCore(TFormCore& core) {
  core.PortLister = PortsOffered;
  core.noPortsText = kNoPortsText;
  core.NothingToProgramReason = NothingToProgramReason;
}

}  // namespace fenwo
