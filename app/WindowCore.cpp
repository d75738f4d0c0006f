/*
 * Fills the form core's hooks with the program's own functions for listing ports, checking a flash
 * file and preparing an application.
 */
#include "app/WindowCore.h"

#include "app/DeviceImage.h"
#include "app/PortText.h"
#include "app/PortsOffered.h"
#include "app/PreRunChecks.h"

namespace fenwo {

void ConnectWindowCore(TFormCore& core) {
  core.PortLister = PortsOffered;
  core.noPortsText = kNoPortsText;
  core.NothingToProgramReason = [](const TFlashFile& file) { return NothingToProgramReason(file); };
  core.FlashFileRefusal = FlashFileRefusal;
  core.PrepareApplication = PrepareForRow;
}

}  // namespace fenwo
