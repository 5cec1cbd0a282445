// Placeholder bodies until this file is written; every function fails or does nothing.
#include "hw/platform_identification.h"

#include "driver_globals.h"

EFI_STATUS InitializePlatform() { return EFI_UNSUPPORTED; }
EFI_STATUS IdentifyGpu() { return EFI_UNSUPPORTED; }
EFI_STATUS IdentifyChipset() { return EFI_UNSUPPORTED; }
bool StolenMemorySizeMb([[maybe_unused]] UINT8 code, [[maybe_unused]] UINT32* megabytes) { return false; }
