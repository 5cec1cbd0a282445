// Placeholder bodies until this file is written; every function fails or does nothing.
#include "driver/driver_binding.h"

#include "driver_globals.h"

EFI_STATUS EFIAPI Supported([[maybe_unused]] EFI_DRIVER_BINDING_PROTOCOL* This, [[maybe_unused]] EFI_HANDLE ControllerHandle, [[maybe_unused]] EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Start([[maybe_unused]] EFI_DRIVER_BINDING_PROTOCOL* This, [[maybe_unused]] EFI_HANDLE ControllerHandle, [[maybe_unused]] EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Stop([[maybe_unused]] EFI_DRIVER_BINDING_PROTOCOL* This, [[maybe_unused]] EFI_HANDLE ControllerHandle, [[maybe_unused]] UINTN NumberOfChildren, [[maybe_unused]] EFI_HANDLE* ChildHandleBuffer) { return EFI_UNSUPPORTED; }
void FreeChildRecords() {}
void FreeDetectedOutputs() {}
