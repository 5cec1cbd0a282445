// Definitions of the driver-global records and their return to the state at image load.
#include "driver_globals.h"

#include "helpers.h"

FirmwareContext gFirmware;
DriverImage gDriverImage;
PlatformInfo gPlatformInfo;
ClockState gClocks;
ModeSetState gModeSet;
UINT32 gLastPanelState = kPanelStateUsable;
DisplayState gDisplay;

void ResetDriverGlobals() {
  ZeroMem(&gFirmware, sizeof(gFirmware));
  ZeroMem(&gDriverImage, sizeof(gDriverImage));
  ZeroMem(&gPlatformInfo, sizeof(gPlatformInfo));
  ZeroMem(&gClocks, sizeof(gClocks));
  ZeroMem(&gModeSet, sizeof(gModeSet));
  gLastPanelState = kPanelStateUsable;
  ZeroMem(&gDisplay, sizeof(gDisplay));
}
