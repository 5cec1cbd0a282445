/*
 * Points the driver globals at one host's fake firmware while that host lives; two hosts at once
 * would share and reset the same globals.
 */
#include "tools/gopsim/driver_host.h"

#include "driver_globals.h"
#include "intrusive_list.h"

namespace gopsim {

DriverHost::DriverHost(uint32_t stolenMegabytes) : firmware_(clock_) {
  ResetDriverGlobals();
  gFirmware.SystemTable = firmware_.SystemTable();
  gFirmware.BootServices = firmware_.BootServices();
  gPlatformInfo.StolenMemoryMb = stolenMegabytes;
  InitializeListHead(&gDisplay.CandidateList);
  InitializeListHead(&gDisplay.DetectedList);
  InitializeListHead(&gDisplay.ChildList);
}

// The body runs before `firmware_` is destroyed, so the reset happens while its tables still
// exist.
DriverHost::~DriverHost() { ResetDriverGlobals(); }

}  // namespace gopsim
