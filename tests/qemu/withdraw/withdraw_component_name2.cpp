// A Shell tool for the option ROM test: withdraws Component Name 2 from the driver's image handle
// (the one handle that carries the versioned name protocol), so that the Shell's next "drivers"
// can find the driver's name only through the legacy Component Name protocol. It prints how many
// handles it changed.
#include "uefi/display_protocols.h"

namespace {

void Print(EFI_SYSTEM_TABLE* system, const char16_t* text) {
  system->ConOut->OutputString(system->ConOut, const_cast<CHAR16*>(text));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI WithdrawComponentName2Main([[maybe_unused]] EFI_HANDLE ImageHandle,
                                                        EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* boot = SystemTable->BootServices;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = boot->LocateHandleBuffer(
      ByProtocol, const_cast<EFI_GUID*>(&VERSIONED_COMPONENT_NAME_PROTOCOL_GUID), nullptr, &count,
      &handles);
  UINTN withdrawn = 0;
  for (UINTN i = 0; !EFI_ERROR(status) && i < count; i++) {
    void* names = nullptr;
    EFI_GUID* guid = const_cast<EFI_GUID*>(&EFI_COMPONENT_NAME2_PROTOCOL_GUID);
    if (EFI_ERROR(boot->HandleProtocol(handles[i], guid, &names))) continue;
    if (!EFI_ERROR(boot->UninstallProtocolInterface(handles[i], guid, names))) withdrawn++;
  }
  if (handles != nullptr) boot->FreePool(handles);
  // The count in words, so that the line needs no number formatting: 0, 1 or "several".
  Print(SystemTable, withdrawn == 0 ? u"withdrew component name 2 from no driver image\r\n"
                     : withdrawn == 1
                         ? u"withdrew component name 2 from one driver image\r\n"
                         : u"withdrew component name 2 from several driver images\r\n");
  return withdrawn == 1 ? EFI_SUCCESS : EFI_NOT_FOUND;
}
