// Placeholder bodies until this file is written; every function fails or does nothing.
#include "driver/entry.h"

#include "driver_globals.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint([[maybe_unused]] EFI_HANDLE ImageHandle, [[maybe_unused]] EFI_SYSTEM_TABLE* SystemTable) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Unload([[maybe_unused]] EFI_HANDLE ImageHandle) { return EFI_UNSUPPORTED; }
VOID* EFIAPI GetDriverInfo() { return nullptr; }
UINT32 DecimalPieceValue([[maybe_unused]] const CHAR16* piece) { return {}; }
