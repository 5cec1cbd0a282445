// Placeholder bodies until this file is written; every function fails or does nothing.
#include "hw/engine_power.h"

#include "driver_globals.h"

EFI_STATUS InitializeDisplayEngine() { return EFI_UNSUPPORTED; }
EFI_STATUS EnableSecondPowerWell() { return EFI_UNSUPPORTED; }
EFI_STATUS EnablePortPower([[maybe_unused]] UINT32 port) { return EFI_UNSUPPORTED; }
void DisablePortPower([[maybe_unused]] UINT32 port) {}
bool PowerControllerRequest([[maybe_unused]] UINT32 command, [[maybe_unused]] UINT32* data0, [[maybe_unused]] UINT32* data1, [[maybe_unused]] UINT32* timeoutUs) { return false; }
bool ReadMemoryLatency() { return false; }
