// Platform identification: register and aperture bases, GPU class, chipset kind, reference clock,
// stolen memory, and the page-table fill and engine power-up when nothing is lit yet.
#pragma once

#include "uefi/uefi_base.h"

EFI_STATUS InitializePlatform();
// True when the display scratch register records outputs lit (by an earlier boot stage, or by
// an earlier start of this driver).
bool DisplayLitByEarlierStage();
EFI_STATUS IdentifyGpu();
EFI_STATUS IdentifyChipset();
// MiB for a stolen-memory size code; false when the code is not in the table.
bool StolenMemorySizeMb(UINT8 code, UINT32* megabytes);
