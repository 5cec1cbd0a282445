// Placeholder bodies until this file is written; every function fails or does nothing.
#include "gop/brightness.h"

#include "driver_globals.h"

EFI_STATUS EFIAPI GetMaxLevel([[maybe_unused]] DisplayBrightnessProtocol* This, [[maybe_unused]] UINT32* MaxLevel) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetLevel([[maybe_unused]] DisplayBrightnessProtocol* This, [[maybe_unused]] UINT32* Level) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetLevel([[maybe_unused]] DisplayBrightnessProtocol* This, [[maybe_unused]] UINT32 Level) { return EFI_UNSUPPORTED; }
