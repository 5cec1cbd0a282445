// A display timing as decoded from an EDID detailed timing descriptor.
#pragma once

#include "uefi/uefi_base.h"

constexpr UINT32 kSyncPolarityNotGiven = 0;
constexpr UINT32 kSyncPolarityNegative = 1;
constexpr UINT32 kSyncPolarityPositive = 2;
constexpr UINT8 kTimingInterlaced = 0x80;

struct DisplayTiming {
  UINT32 PixelClockKhz;
  UINT32 HActive;
  UINT32 HBlank;       // horizontal total = HActive + HBlank
  UINT32 HSyncOffset;  // from the end of the active area to the start of the sync pulse
  UINT32 HSyncWidth;
  UINT32 VActive;  // lines of one field for an interlaced timing
  UINT32 VBlank;
  UINT32 VSyncOffset;
  UINT32 VSyncWidth;
  UINT8 Interlaced;  // 0x80 when interlaced, else 0
  UINT32 HSyncPolarity;
  UINT32 VSyncPolarity;
};
