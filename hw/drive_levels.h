// The drive levels a port can send: which buffer translation entry each combination of row,
// voltage swing and pre-emphasis selects, and the largest levels of each row.
#pragma once

#include "uefi/uefi_base.h"

constexpr UINT32 kTranslationSelectNone = 0xFF;
constexpr UINT32 kDriveRowCount = 2;

struct DriveLimit {
  UINT8 LargestSwingForPreEmphasis[4];
  UINT8 LargestSwing;
  UINT8 LargestPreEmphasis;
};

// The bits 27:24 value for (row, swing, pre-emphasis), or kTranslationSelectNone when the
// combination is not allowed or lies outside the table.
UINT32 TranslationSelect(UINT32 row, UINT32 swing, UINT32 preEmphasis);
// The limits of a drive row; null for a row outside the table.
const DriveLimit* DriveLimitsOf(UINT32 row);
