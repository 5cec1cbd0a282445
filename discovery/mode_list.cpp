// Placeholder bodies until this file is written; every function fails or does nothing.
#include "discovery/mode_list.h"

#include "driver_globals.h"

void BuildModeList([[maybe_unused]] OutputGroup* group) {}
EFI_STATUS SetModeByNumber([[maybe_unused]] OutputGroup* group, [[maybe_unused]] UINT32 modeNumber, [[maybe_unused]] EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE** mode) { return EFI_UNSUPPORTED; }
