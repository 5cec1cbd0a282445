// Placeholder bodies until this file is written; every function fails or does nothing.
#include "driver/hot_plug_monitor.h"

#include "driver_globals.h"

EFI_STATUS StartHotPlugTimer([[maybe_unused]] EFI_HANDLE Controller) { return EFI_UNSUPPORTED; }
VOID EFIAPI HotPlugNotify([[maybe_unused]] EFI_EVENT Event, [[maybe_unused]] VOID* Context) {}
void StopHotPlugTimer() {}
