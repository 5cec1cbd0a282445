// Placeholder bodies until this file is written; every function fails or does nothing.
#include "gop/graphics_output_modes.h"

#include "driver_globals.h"

EFI_STATUS EFIAPI QueryMode([[maybe_unused]] EFI_GRAPHICS_OUTPUT_PROTOCOL* This, [[maybe_unused]] UINT32 ModeNumber, [[maybe_unused]] UINTN* SizeOfInfo, [[maybe_unused]] EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetMode([[maybe_unused]] EFI_GRAPHICS_OUTPUT_PROTOCOL* This, [[maybe_unused]] UINT32 ModeNumber) { return EFI_UNSUPPORTED; }
