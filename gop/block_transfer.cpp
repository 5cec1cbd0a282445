// Placeholder bodies until this file is written; every function fails or does nothing.
#include "gop/block_transfer.h"

#include "driver_globals.h"

EFI_STATUS EFIAPI Blt([[maybe_unused]] EFI_GRAPHICS_OUTPUT_PROTOCOL* This, [[maybe_unused]] EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer, [[maybe_unused]] EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, [[maybe_unused]] UINTN SourceX, [[maybe_unused]] UINTN SourceY, [[maybe_unused]] UINTN DestinationX, [[maybe_unused]] UINTN DestinationY, [[maybe_unused]] UINTN Width, [[maybe_unused]] UINTN Height, [[maybe_unused]] UINTN Delta) { return EFI_UNSUPPORTED; }
void CopyOverlapSafe([[maybe_unused]] void* destination, [[maybe_unused]] const void* source, [[maybe_unused]] UINTN length) {}
