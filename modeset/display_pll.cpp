// Placeholder bodies until this file is written; every function fails or does nothing.
#include "modeset/display_pll.h"

#include "driver_globals.h"

UINT32 PllEnableRegister([[maybe_unused]] UINT32 pll) { return {}; }
bool PllIsFree([[maybe_unused]] UINT32 enableRegister) { return false; }
void ProgramPll([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] UINT32 pixelClockKhz, [[maybe_unused]] UINT32 linkClockKhz) {}
void RoutePllToPort([[maybe_unused]] DisplayOutput* output) {}
void GatePortClock([[maybe_unused]] DisplayOutput* output) {}
void ReleasePll([[maybe_unused]] DisplayOutput* output) {}
UINT32 LinkRateCodeForClock([[maybe_unused]] UINT32 linkClockKhz) { return {}; }
HdmiDividers ComputeHdmiDividers([[maybe_unused]] UINT32 pixelClockKhz) { return {}; }
