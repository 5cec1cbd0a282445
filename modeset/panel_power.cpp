// Placeholder bodies until this file is written; every function fails or does nothing.
#include "modeset/panel_power.h"

#include "driver_globals.h"

EFI_STATUS PanelSinkPresent([[maybe_unused]] UINT32 port) { return EFI_UNSUPPORTED; }
EFI_STATUS PanelVddOn([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
void ProgramBacklightPwm([[maybe_unused]] PanelConfig* config) {}
EFI_STATUS PowerUpPanel([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
EFI_STATUS WaitPanelPowerIdle() { return EFI_UNSUPPORTED; }
EFI_STATUS PanelPowerOn([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
void BacklightOn([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] UINT32 pipe) {}
void BacklightOff([[maybe_unused]] DisplayOutput* output) {}
EFI_STATUS PanelPowerOff() { return EFI_UNSUPPORTED; }
BacklightPwmValue ComputeBacklightPwm([[maybe_unused]] UINT32 referenceClockMhz, [[maybe_unused]] UINT32 pwmHz, [[maybe_unused]] UINT32 level) { return {}; }
