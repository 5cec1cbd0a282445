// Placeholder bodies until this file is written; every function fails or does nothing.
#include "driver/child_handles.h"

#include "driver_globals.h"

EFI_STATUS CreateChildForPath([[maybe_unused]] EFI_HANDLE Controller, [[maybe_unused]] EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) { return EFI_UNSUPPORTED; }
EFI_STATUS CreateAllChildren([[maybe_unused]] EFI_HANDLE Controller) { return EFI_UNSUPPORTED; }
EFI_STATUS DestroyChild([[maybe_unused]] EFI_HANDLE Controller, [[maybe_unused]] EFI_HANDLE ChildHandle) { return EFI_UNSUPPORTED; }
EFI_STATUS CreateChildHandle([[maybe_unused]] EFI_HANDLE Controller, [[maybe_unused]] GraphicsChild* child) { return EFI_UNSUPPORTED; }
EFI_STATUS InstallGraphicsOutput([[maybe_unused]] GraphicsChild* child) { return EFI_UNSUPPORTED; }
EFI_STATUS RemoveGraphicsOutput([[maybe_unused]] GraphicsChild* child) { return EFI_UNSUPPORTED; }
EFI_STATUS IsOpenedByChild([[maybe_unused]] EFI_HANDLE Controller, [[maybe_unused]] EFI_HANDLE Handle) { return EFI_UNSUPPORTED; }
void AdoptFirmwareDisplayState([[maybe_unused]] OutputGroup* group) {}
OutputAdrNode BuildOutputAdr([[maybe_unused]] const OutputGroup* group) { return {}; }
UINT32 OutputAdrValue([[maybe_unused]] const DisplayOutput* output) { return {}; }
