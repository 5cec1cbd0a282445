// Pool memory and stalls through the boot services recorded at entry.
#include "firmware_services.h"

#include "driver_globals.h"
#include "helpers.h"

void* AllocatePool(UINTN size) {
  void* buffer = nullptr;
  if (EFI_ERROR(BootServices()->AllocatePool(EfiBootServicesData, size, &buffer))) return nullptr;
  return buffer;
}

void* AllocateZeroPool(UINTN size) {
  void* buffer = AllocatePool(size);
  if (buffer != nullptr) ZeroMem(buffer, size);
  return buffer;
}

void* AllocateCopyPool(UINTN size, const void* source) {
  void* buffer = AllocatePool(size);
  if (buffer != nullptr) CopyMem(buffer, source, size);
  return buffer;
}

void FreePool(void* buffer) {
  if (buffer != nullptr) BootServices()->FreePool(buffer);
}

void Stall(UINTN microseconds) { BootServices()->Stall(microseconds); }

EFI_TPL RaiseTpl(EFI_TPL level) { return BootServices()->RaiseTPL(level); }

void RestoreTpl(EFI_TPL previous) { BootServices()->RestoreTPL(previous); }

// UEFI offers no query of the current priority: a raise to the highest level returns it, and a
// restore to the wanted level (never below the current one) settles there.
EFI_TPL RaiseTplAtLeast(EFI_TPL level) {
  EFI_TPL previous = RaiseTpl(TPL_HIGH_LEVEL);
  RestoreTpl(MaxOf(previous, level));
  return previous;
}
