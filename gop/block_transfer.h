// Blt of the Graphics Output Protocol and the overlap-safe row copy behind it.
#pragma once

#include "uefi/protocols.h"

EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                      UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                      UINTN Delta);

// How the 16-byte blocks in the middle of a long row are stored: through the caches, or with
// non-temporal stores that bypass them.
enum class RowStores : UINT8 { Cached, NonTemporal };

// Copies `length` bytes of one row, right whatever the overlap: backwards when the destination
// starts inside the source, otherwise forwards; 16-byte stores wherever the row is that long.
// Nothing is fenced: Blt fences once after its last row, and so must any other caller that
// stores non-temporally.
void CopyOverlapSafe(void* destination, const void* source, UINTN length,
                     RowStores stores = RowStores::Cached);
