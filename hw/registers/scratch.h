// Scratch registers that carry state from one boot stage to the next, and the strap that chooses
// the port buffer translation set.
#pragma once

#include "uefi/uefi_base.h"

// Display scratch: bits 23:0 record which outputs are lit, one byte of output codes per plane
// (plane 0 in bits 7:0, plane 1 in 15:8, plane 2 in 23:16).
constexpr UINT32 kDisplayScratchRegister = 0x4F060;
constexpr UINT32 kDisplayScratchLitMask = 0xFFFFFF;
constexpr UINT32 kDisplayScratchBitsPerPlane = 8;

// Boot core clock scratch: bits 10:0 keep the core clock code the engine ran at before the
// driver changed it (the field of the core clock control register, core_clock.h).
constexpr UINT32 kBootClockScratch = 0x4F018;

// Buffer set strap (GPU class 4 only): bits 1:0 name the port buffer translation set; 2 and 3
// name none.
constexpr UINT32 kBufferSetStrap = 0x4F074;
constexpr UINT32 kBufferSetStrapMask = 3;
