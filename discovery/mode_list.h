// A child's mode list and the mode set by number.
#pragma once

#include "display_output.h"
#include "uefi/protocols.h"
#include "uefi/uefi_base.h"

void BuildModeList(OutputGroup* group);
EFI_STATUS SetModeByNumber(OutputGroup* group, UINT32 modeNumber,
                           EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE** mode);
// Stride in pixels of a mode of the given width: the width raised to a multiple of 16.
constexpr UINT32 PixelsPerScanLineFor(UINT32 width) { return ((width * 4 + 63) >> 2) & 0x3FFFFFF0; }
