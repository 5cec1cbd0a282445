// Loading the driver the way a boot manager loads a driver option: a device path naming the file
// on the boot disk, handed to LoadImage, then StartImage.
#include "tests/qemu/app/session.h"

namespace {

// Room for the directory of this application and the driver's file name, in UTF-16 units.
constexpr UINTN kMaxPathUnits = 260;

UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL* node) { return DevicePathNodeLength(node); }

const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(node) +
                                                           NodeLength(node));
}

// Bytes of a device path up to, not including, its end node. A node shorter than its header
// ends the walk, so a damaged path cannot loop.
UINTN PathBytesBeforeEnd(const EFI_DEVICE_PATH_PROTOCOL* path) {
  UINTN bytes = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = path;
       node->Type != END_DEVICE_PATH_TYPE && NodeLength(node) >= sizeof(*node);
       node = NextNode(node)) {
    bytes += NodeLength(node);
  }
  return bytes;
}

// The directory part (with its trailing backslash) of this application's own file path, taken
// from the last file-path node of its loaded-image record; "\" when there is none.
UINTN OwnDirectory(const EFI_LOADED_IMAGE_PROTOCOL* self, CHAR16* out, UINTN capacity) {
  const CHAR16* name = nullptr;
  UINTN nameUnits = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = self->FilePath;
       node != nullptr && node->Type != END_DEVICE_PATH_TYPE && NodeLength(node) >= sizeof(*node);
       node = NextNode(node)) {
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP) {
      name = reinterpret_cast<const CHAR16*>(node + 1);
      nameUnits = (NodeLength(node) - sizeof(*node)) / sizeof(CHAR16);
    }
  }
  UINTN directory = 0;
  for (UINTN i = 0; i < nameUnits && name[i] != 0; i++) {
    if (name[i] == u'\\') directory = i + 1;
  }
  if (directory == 0 || directory >= capacity) {
    out[0] = u'\\';
    return 1;
  }
  for (UINTN i = 0; i < directory; i++) out[i] = name[i];
  return directory;
}

// The device's path, one file-path node naming the driver, and an end node, in pool memory.
EFI_DEVICE_PATH_PROTOCOL* DriverFilePath(const Session& session) {
  EFI_LOADED_IMAGE_PROTOCOL* self = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* device = nullptr;
  if (EFI_ERROR(session.Boot->HandleProtocol(session.AppImage, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                             reinterpret_cast<void**>(&self))) ||
      EFI_ERROR(session.Boot->HandleProtocol(self->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                             reinterpret_cast<void**>(&device)))) {
    return nullptr;
  }
  CHAR16 file[kMaxPathUnits];
  UINTN units = OwnDirectory(self, file, kMaxPathUnits);
  for (const CHAR16* p = kDriverFileName; *p != 0 && units < kMaxPathUnits - 1; p++) {
    file[units++] = *p;
  }
  file[units++] = 0;

  UINTN deviceBytes = PathBytesBeforeEnd(device);
  UINTN fileNodeBytes = sizeof(EFI_DEVICE_PATH_PROTOCOL) + units * sizeof(CHAR16);
  UINT8* path = nullptr;
  if (EFI_ERROR(session.Boot->AllocatePool(EfiLoaderData,
                                           deviceBytes + fileNodeBytes + END_DEVICE_PATH_LENGTH,
                                           reinterpret_cast<void**>(&path)))) {
    return nullptr;
  }
  session.Boot->CopyMem(path, device, deviceBytes);
  auto* fileNode = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path + deviceBytes);
  fileNode->Type = MEDIA_DEVICE_PATH;
  fileNode->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(fileNode, static_cast<UINT16>(fileNodeBytes));
  session.Boot->CopyMem(fileNode + 1, file, units * sizeof(CHAR16));
  auto* end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path + deviceBytes + fileNodeBytes);
  end->Type = END_DEVICE_PATH_TYPE;
  end->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(end, END_DEVICE_PATH_LENGTH);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
}

}  // namespace

void LoadAndStartDriver(Session& session) {
  session.LoadStatus = EFI_NOT_FOUND;
  session.StartStatus = EFI_NOT_STARTED;
  EFI_DEVICE_PATH_PROTOCOL* path = DriverFilePath(session);
  if (path == nullptr) return;
  EFI_HANDLE image = nullptr;
  session.LoadStatus = session.Boot->LoadImage(FALSE, session.AppImage, path, nullptr, 0, &image);
  session.Boot->FreePool(path);
  if (EFI_ERROR(session.LoadStatus)) return;
  session.StartStatus = session.Boot->StartImage(image, nullptr, nullptr);
  // A driver whose entry point fails is unloaded by the firmware; its handle is gone then.
  if (!EFI_ERROR(session.StartStatus)) session.DriverImage = image;
}

void* DriverProtocol(const Session& session, const EFI_GUID& guid) {
  void* interface = nullptr;
  if (session.DriverImage == nullptr || session.Unloaded) return nullptr;
  if (EFI_ERROR(session.Boot->HandleProtocol(session.DriverImage, &guid, &interface))) {
    return nullptr;
  }
  return interface;
}

EFI_HANDLE* HandlesWith(const Session& session, const EFI_GUID& guid, UINTN* count) {
  EFI_HANDLE* buffer = nullptr;
  *count = 0;
  if (EFI_ERROR(session.Boot->LocateHandleBuffer(ByProtocol, &guid, nullptr, count, &buffer))) {
    *count = 0;
    return nullptr;
  }
  return buffer;
}
