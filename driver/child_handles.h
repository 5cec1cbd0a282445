// Graphics child handles: device paths with their _ADR node, names, protocols, and the moving of
// the Graphics Output Protocol between children.
#pragma once

#include "graphics_child.h"
#include "uefi/protocols.h"

EFI_STATUS CreateChildForPath(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS CreateAllChildren(EFI_HANDLE Controller);
EFI_STATUS DestroyChild(EFI_HANDLE Controller, EFI_HANDLE ChildHandle);
EFI_STATUS CreateChildHandle(EFI_HANDLE Controller, GraphicsChild* child);
EFI_STATUS InstallGraphicsOutput(GraphicsChild* child);
EFI_STATUS RemoveGraphicsOutput(GraphicsChild* child);
EFI_STATUS IsOpenedByChild(EFI_HANDLE Controller, EFI_HANDLE Handle);
void AdoptFirmwareDisplayState(OutputGroup* group);

// The _ADR node of a group: one address, or two when the group is cloned.
struct OutputAdrNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Adr[8];  // one or two little-endian 32-bit addresses
};
OutputAdrNode BuildOutputAdr(const OutputGroup* group);
UINT32 OutputAdrValue(const DisplayOutput* output);

// The record behind a child handle's child-instance protocol; null (with the status) when the
// handle carries none or it is not a graphics child record.
GraphicsChild* GraphicsChildOfHandle(EFI_HANDLE childHandle, EFI_STATUS* status);
// Frees the child's device path and name table (whatever a creation made of them).
void ReleaseChildNames(GraphicsChild* child);
