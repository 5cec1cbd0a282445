// The identities of the supported hardware: the graphics vendor, the graphics device IDs of each
// GPU class and the LPC bridge device IDs of each chipset kind. A platform integrator edits the
// table in supported_devices.cpp; everything else reads it through these functions.
#pragma once

#include "uefi/uefi_base.h"

struct DeviceIdList {
  const UINT16* Ids;
  UINT32 Count;
};

struct SupportedDevices {
  UINT16 VendorId;
  DeviceIdList GpuClass[3];     // classes 2, 3 and 4
  DeviceIdList ChipsetKind[6];  // kinds 1 to 6
};

extern const SupportedDevices kSupportedDevices;

// The GPU class (2, 3 or 4) of a graphics device ID, or 0 when it is not supported.
UINT32 GpuClassOfDevice(UINT16 deviceId);
// The chipset kind (1 to 6) of an LPC bridge device ID, or 0 when it is not known.
UINT32 ChipsetKindOfDevice(UINT16 deviceId);
// True when the ID is one of the graphics devices the driver binds to.
bool IsSupportedGraphicsDevice(UINT16 deviceId);
