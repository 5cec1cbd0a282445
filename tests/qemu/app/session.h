// What the checks share: the firmware's tables, this application's own image and the driver
// image it loaded from the boot disk.
#pragma once

#include "uefi/protocols.h"

struct Session {
  EFI_HANDLE AppImage;
  EFI_SYSTEM_TABLE* System;
  EFI_BOOT_SERVICES* Boot;
  EFI_STATUS LoadStatus;
  EFI_STATUS StartStatus;
  EFI_HANDLE DriverImage;  // null until LoadImage succeeded
  bool Unloaded;
};

// The file name of the driver image, looked for in this application's own directory.
inline constexpr char16_t kDriverFileName[] = u"QueltGop.efi";

// Loads the driver image that lies beside this application, through a file device path built
// from this application's device handle, and starts it. Records both statuses in the session.
void LoadAndStartDriver(Session& session);

// The interface of a protocol on the driver's image handle, or null.
void* DriverProtocol(const Session& session, const EFI_GUID& guid);

// Every handle carrying the protocol; the buffer is the caller's to FreePool. Null and a zero
// count when there is none.
EFI_HANDLE* HandlesWith(const Session& session, const EFI_GUID& guid, UINTN* count);
