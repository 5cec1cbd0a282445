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
