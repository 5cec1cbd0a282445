// Placeholder bodies until this file is written; every function fails or does nothing.
#include "discovery/edid_timing.h"

#include "driver_globals.h"

void DecodeDetailedTiming([[maybe_unused]] const UINT8* descriptor, [[maybe_unused]] DisplayTiming* timing) {}
EFI_STATUS FindBuiltInTiming([[maybe_unused]] UINT32 width, [[maybe_unused]] UINT32 height, [[maybe_unused]] UINT8 refresh, [[maybe_unused]] const UINT8** descriptor) { return EFI_UNSUPPORTED; }
UINT32 PixelClockLimit([[maybe_unused]] DisplayOutput* output) { return {}; }
EFI_STATUS ChooseStandardTiming([[maybe_unused]] const UINT8* edid, [[maybe_unused]] UINT32 limitKhz, [[maybe_unused]] const UINT8** descriptor) { return EFI_UNSUPPORTED; }
bool ChooseOutputTiming([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] UINT32* width, [[maybe_unused]] UINT32* height) { return false; }
UINT32 ColourDepth([[maybe_unused]] DisplayOutput* output) { return {}; }
