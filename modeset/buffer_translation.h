// Port buffer translation tables: the constant entries, the rules that choose them and the
// writes. Which entry a drive level selects is hw/drive_levels.h.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"

// The panel's ten eDP entries from its row of the table of the GPU class; a BufferTableRow the
// tables do not hold (above 1) loads nothing.
void LoadEdpDriveLevels(DisplayOutput* output, UINT32 firstEntryRegister);
// Entries 0 to 8 of ports 1 to 4; nothing for other ports.
void LoadDisplayPortTranslationEntries(DisplayOutput* output);
// EFI_INVALID_PARAMETER, without writing, when HdmiLevelShift has no table entry.
EFI_STATUS LoadHdmiTranslationEntry(DisplayOutput* output);
