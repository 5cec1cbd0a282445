// The core display clock: bring-up with its PLL, changes negotiated through the mailbox, and the
// boot and current clock values.
#pragma once

#include "uefi/uefi_base.h"

EFI_STATUS InitializeDisplayClock();
EFI_STATUS SetCoreDisplayClock(UINT32 megahertz);
EFI_STATUS AdjustCoreDisplayClock(bool raise, const UINT32* pixelClockKhz);
void ReadDisplayClockState();
// MHz of a core clock frequency code, or 0 when the code is not in the table.
UINT32 CoreClockMhzForCode(UINT32 code);
