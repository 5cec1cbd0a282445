// The driver binding: Supported, Start and Stop, and the release of the records Start built.
#pragma once

#include "uefi/protocols.h"

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                            EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                       UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);

void FreeChildRecords();
void FreeDetectedOutputs();
