// Placeholder bodies until this file is written; every function fails or does nothing.
#include "hw/core_display_clock.h"

#include "driver_globals.h"

EFI_STATUS InitializeDisplayClock() { return EFI_UNSUPPORTED; }
EFI_STATUS SetCoreDisplayClock([[maybe_unused]] UINT32 megahertz) { return EFI_UNSUPPORTED; }
EFI_STATUS AdjustCoreDisplayClock([[maybe_unused]] bool raise, [[maybe_unused]] const UINT32* pixelClockKhz) { return EFI_UNSUPPORTED; }
void ReadDisplayClockState() {}
UINT32 CoreClockMhzForCode([[maybe_unused]] UINT32 code) { return {}; }
