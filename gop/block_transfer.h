// Blt of the Graphics Output Protocol and the overlap-safe row copy behind it.
#pragma once

#include "uefi/protocols.h"

EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                      UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                      UINTN Delta);

// Copies `length` bytes; backwards when the destination starts inside the source, otherwise
// forwards with 16-byte non-temporal stores once the destination is aligned, then a full fence.
void CopyOverlapSafe(void* destination, const void* source, UINTN length);
