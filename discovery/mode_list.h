// A child's mode list, the built-in timings of its modes, and the frame buffer a mode needs.
#pragma once

#include "display_output.h"
#include "frame_buffer.h"
#include "uefi/uefi_base.h"

void BuildModeList(OutputGroup* group);
// The built-in timing of the mode's size at 60 Hz for every output of the group without an EDID
// timing; an output whose size has no built-in timing keeps its previous one.
void ChooseBuiltInTimings(const OutputGroup* group, UINT32 width, UINT32 height);
// True when a frame buffer for width x height, at the stride below, lies inside the stolen
// memory the graphics page table maps.
bool ModeFitsStolenMemory(UINT32 width, UINT32 height);

constexpr UINT32 kModeBitsPerPixel = 32;
constexpr UINT32 kModeBytesPerPixel = 4;
constexpr UINT32 kModeRefreshRate = 60;
constexpr UINT32 kNoModeSelected = 0xFFFFFFFF;

// Stride in pixels of a mode of the given width: its line of 32-bit pixels raised to the frame
// buffer's line alignment, so the width raised to a multiple of 16.
constexpr UINT32 PixelsPerScanLineFor(UINT32 width) {
  return FrameBufferLineBytes(width, kModeBytesPerPixel) / kModeBytesPerPixel;
}
