// The once-a-second hot-plug timer and the rebuild of the children on a display change.
#pragma once

#include "uefi/protocols.h"

EFI_STATUS StartHotPlugTimer(EFI_HANDLE Controller);
VOID EFIAPI HotPlugNotify(EFI_EVENT Event, VOID* Context);
// Closes the timer and frees its context when it exists.
void StopHotPlugTimer();
