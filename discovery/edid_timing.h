// EDID detailed timings, the built-in timing table, pixel-clock limits, the choice of an
// output's timing, and the colour-depth rule.
#pragma once

#include "display_output.h"
#include "display_timing.h"
#include "uefi/uefi_base.h"

constexpr UINT32 kDetailedTimingSize = 18;

void DecodeDetailedTiming(const UINT8* descriptor, DisplayTiming* timing);
EFI_STATUS FindBuiltInTiming(UINT32 width, UINT32 height, UINT8 refresh, const UINT8** descriptor);
UINT32 PixelClockLimit(DisplayOutput* output);
EFI_STATUS ChooseStandardTiming(const UINT8* edid, UINT32 limitKhz, const UINT8** descriptor);
// Fills the output's Timing; returns false when the output has no timing (size 0 x 0).
bool ChooseOutputTiming(DisplayOutput* output, UINT32* width, UINT32* height);
UINT32 ColourDepth(DisplayOutput* output);
