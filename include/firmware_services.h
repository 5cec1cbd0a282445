// The driver's use of boot services: pool memory (always boot-services data) and stalls.
#pragma once

#include "uefi/uefi_base.h"

// Allocates `size` bytes of pool; null when the firmware refuses.
void* AllocatePool(UINTN size);
// Allocates zero-filled pool; null when the firmware refuses.
void* AllocateZeroPool(UINTN size);
// Allocates pool and copies `size` bytes of `source` into it; null when the firmware refuses.
void* AllocateCopyPool(UINTN size, const void* source);
// Frees pool memory; a null pointer is ignored.
void FreePool(void* buffer);
// Busy-waits at least `microseconds` through the firmware.
void Stall(UINTN microseconds);
// Raises the task priority to `level` and returns the previous one for RestoreTpl.
EFI_TPL RaiseTpl(EFI_TPL level);
void RestoreTpl(EFI_TPL previous);
// Runs the caller at `level` or at its own priority when that is already higher, so that a
// caller above `level` is never lowered. Returns the previous priority for RestoreTpl.
EFI_TPL RaiseTplAtLeast(EFI_TPL level);
