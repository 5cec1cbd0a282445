// A child's mode list, the shared Graphics Output mode record and the mode set by number.
#pragma once

#include "display_output.h"
#include "uefi/protocols.h"
#include "uefi/uefi_base.h"

void BuildModeList(OutputGroup* group);
EFI_STATUS SetModeByNumber(OutputGroup* group, UINT32 modeNumber,
                           EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE** mode);
// Makes the shared mode record exist and describe `group`'s list before the group's child
// offers the Graphics Output Protocol: MaxMode is its mode count, and a group without modes
// shows none (no size, no frame buffer, mode 0xFFFFFFFF). EFI_OUT_OF_RESOURCES when the record
// cannot be allocated.
EFI_STATUS PrepareGopMode(const OutputGroup* group);
// The mode information of one mode-list entry, as stored in the mode record and handed out by
// QueryMode.
void FillModeInformation(const ModeEntry& mode, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info);
// True when a frame buffer for width x height, at the stride below, lies inside the stolen
// memory the graphics page table maps.
bool ModeFitsStolenMemory(UINT32 width, UINT32 height);

constexpr UINT32 kModeBitsPerPixel = 32;
constexpr UINT32 kModeBytesPerPixel = 4;
constexpr UINT32 kModeRefreshRate = 60;
constexpr UINT32 kNoModeSelected = 0xFFFFFFFF;

// Stride in pixels of a mode of the given width: the width raised to a multiple of 16.
constexpr UINT32 PixelsPerScanLineFor(UINT32 width) { return ((width * 4 + 63) >> 2) & 0x3FFFFFF0; }
