// Port buffer translation tables: the constant entries, the rules that choose them, the writes,
// the translation select table and the drive limits.
#pragma once

#include "display_output.h"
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

// The panel's ten eDP entries from its row of the table of the GPU class; a BufferTableRow the
// tables do not hold (above 1) loads nothing.
void LoadEdpDriveLevels(DisplayOutput* output, UINT32 firstEntryRegister);
// Entries 0 to 8 of ports 1 to 4; nothing for other ports.
void LoadDisplayPortTranslationEntries(DisplayOutput* output);
// EFI_INVALID_PARAMETER, without writing, when HdmiLevelShift has no table entry.
EFI_STATUS LoadHdmiTranslationEntry(DisplayOutput* output);
