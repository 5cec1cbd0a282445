// Hardware facts established by platform identification before any other register access. The
// hardware layer reads and fills this record; it survives Stop.
#pragma once

#include "uefi/uefi_base.h"

struct PlatformInfo {
  UINT64 RegisterBase;    // BAR 0 of 0:2.0, low 4 bits cleared: the register aperture
  UINT64 ApertureBase;    // BAR 2 of 0:2.0, low 4 bits cleared: the frame buffer starts here
  UINT32 StolenMemoryMb;  // graphics stolen memory in MiB
  UINT16 GpuDeviceId;
  UINT8 GpuRevision;
  UINT32 GpuClass;  // 2, 3 or 4
  UINT16 ChipsetDeviceId;
  UINT8 ChipsetRevision;
  UINT32 ChipsetKind;        // 1 to 6
  UINT32 ReferenceClockMhz;  // 125 on chipset kind 2, else 24
  UINT32 BufferTableSet;     // which set of port buffer translation values applies (0 or 1)
};

extern PlatformInfo gPlatformInfo;

// What the platform facts imply, each rule in one place.

// Chipset kinds 4 and 5 carry their south block behind the sideband bridge: at revision 0 its
// registers are reached through the bridge's messages, and the panel's presence shows in its
// hot-plug live bits.
inline bool SouthBlockBehindBridge(const PlatformInfo& info) {
  return info.ChipsetKind == 4 || info.ChipsetKind == 5;
}
// GPU classes 3 and 4 have no display on ports D and E (3 and 4).
inline bool GpuWithoutPortsDAndE(const PlatformInfo& info) {
  return info.GpuClass == 3 || info.GpuClass == 4;
}
// GPU revisions from 2 on drive DisplayPort links at 5.4 Gbit/s and send training pattern 3.
inline bool GpuDrivesHighBitRate2(const PlatformInfo& info) { return info.GpuRevision >= 2; }
