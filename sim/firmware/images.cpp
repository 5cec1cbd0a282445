// Driver images. The host links its drivers in, so "loading" an image makes its image handle with
// EFI_LOADED_IMAGE_PROTOCOL and calls the entry point; a driver stays resident when the entry
// returns success and is unloaded again otherwise (UEFI 2.x sections 7.4 and 11.1). When an image
// goes, whatever it still holds is a misuse: opens that carry ownership, protocols it installed,
// events it created. They are closed so that the database stays consistent.
#include <algorithm>

#include "sim/firmware/firmware_core.h"

namespace fakefw::detail {

namespace {

constexpr uint32_t kLoadedImageRevision = 0x1000;

bool IsPassive(uint32_t attributes) {
  return attributes == EFI_OPEN_PROTOCOL_GET_PROTOCOL ||
         attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL ||
         attributes == EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
}

}  // namespace

ImageRecord* Core::ImageOf(EFI_HANDLE handle) const {
  for (const auto& image : images) {
    if (handle != nullptr && image->handle == handle) return image.get();
  }
  return nullptr;
}

EFI_STATUS Core::LoadImage(HostImageEntry entry, std::string name, EFI_HANDLE* out) {
  CheckTplAtMost("StartImage", TPL_CALLBACK);
  auto owned = std::make_unique<ImageRecord>();
  ImageRecord* image = owned.get();
  image->name = std::move(name);
  EFI_LOADED_IMAGE_PROTOCOL& loaded = image->loadedImage;
  loaded.Revision = kLoadedImageRevision;
  loaded.SystemTable = &systemTable;
  loaded.ImageCodeType = EfiBootServicesCode;
  loaded.ImageDataType = EfiBootServicesData;
  loaded.Unload = nullptr;
  EFI_HANDLE handle = nullptr;
  InstallProtocolInterface(&handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &loaded);
  LiveHandle(handle)->name = "image " + image->name;
  image->handle = handle;
  images.push_back(std::move(owned));

  image->started = true;
  EFI_STATUS status =
      CallOut(image, image->name + " entry", [&] { return entry(handle, &systemTable); });
  if (EFI_ERROR(status)) {
    RetireImage(image, ("failed to start (" + StatusName(status) + ")").c_str());
    return status;
  }
  if (out != nullptr) *out = handle;
  return status;
}

EFI_STATUS Core::UnloadImage(EFI_HANDLE handle) {
  ImageRecord* image = ImageOf(handle);
  if (image == nullptr) return EFI_INVALID_PARAMETER;
  EFI_IMAGE_UNLOAD unload = image->loadedImage.Unload;
  if (unload == nullptr) return EFI_UNSUPPORTED;
  for (const Frame& frame : frames) {
    if (frame.image == image) {
      // The image's code is still running below this call; it must never unload itself.
      RecordMisuse("UnloadImage of " + image->name + " from inside its own code");
      return EFI_ACCESS_DENIED;
    }
  }
  EFI_STATUS status = CallOut(image, image->name + " Unload", [&] { return unload(handle); });
  if (EFI_ERROR(status)) return status;
  RetireImage(image, "unloaded");
  return EFI_SUCCESS;
}

void Core::RetireImage(ImageRecord* image, const char* why) {
  EFI_HANDLE handle = image->handle;
  std::string who = image->name + " " + why;
  for (const auto& record : allHandles) {
    if (!record->live) continue;
    for (const auto& entry : record->protocols) {
      std::string where = Firmware::GuidName(*entry->guid) + " on " + DescribeHandle(record.get());
      if (record.get() != handle && entry->installer == image) {
        RecordMisuse(who + " but its " + where + " is still installed");
        entry->installer = nullptr;
      }
      auto& opens = entry->opens;
      for (auto it = opens.begin(); it != opens.end();) {
        if (it->agent != handle) {
          ++it;
          continue;
        }
        if (!IsPassive(it->attributes)) {
          RecordMisuse(who + " but still had " + where + " open " + AttributeName(it->attributes) +
                       " for " + DescribeHandle(it->controller));
        }
        it = opens.erase(it);
      }
    }
  }
  if (HandleRecord* record = LiveHandle(handle)) {
    for (const auto& entry : record->protocols) {
      if (!GuidEqual(*entry->guid, EFI_LOADED_IMAGE_PROTOCOL_GUID)) {
        RecordMisuse(who + " but left " + Firmware::GuidName(*entry->guid) +
                     " installed on its image handle");
      }
    }
    RemoveHandle(record);
  }
  CloseEventsOf(image);
  images.erase(std::remove_if(images.begin(), images.end(),
                              [&](const auto& owned) { return owned.get() == image; }),
               images.end());
}

}  // namespace fakefw::detail
