// The firmware test application: booted from the test disk, it loads the driver image beside it
// through the firmware's own services, checks what the driver installs and how it answers,
// unloads it, prints "N passed, M failed" and powers the machine off.
#include "tests/qemu/app/checks.h"

extern "C" EFI_STATUS EFIAPI FirmwareTestMain(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE* SystemTable) {
  Report report(SystemTable->ConOut);
  TextLine banner;
  banner.Append("firmware test: ").AppendUtf16(SystemTable->FirmwareVendor);
  banner.Append(" revision ").AppendHex(SystemTable->FirmwareRevision);
  report.Print(banner);

  Session session = {};
  session.AppImage = ImageHandle;
  session.System = SystemTable;
  session.Boot = SystemTable->BootServices;
  RunAllChecks(session, report);
  report.Summary();

  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return report.Failed() == 0 ? EFI_SUCCESS : EFI_ABORTED;
}
