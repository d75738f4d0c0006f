#include "app/WindowCore.h"

#include "app/DeviceImage.h"
#include "app/FlashFileNotes.h"
#include "app/PortText.h"
#include "app/PortsOffered.h"

namespace fenwo {

void ConnectWindowCore(TFormCore& core) {
  core.PortLister = PortsOffered;
  core.noPortsText = kNoPortsText;
  core.EmptyImageReason = [](const std::string& specification) { return EmptyImageReason(specification); };
  core.PrepareApplication = PrepareForRow;
}

}  // namespace fenwo
