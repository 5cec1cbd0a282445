// Driver images. A driver linked into the host is "loaded" by making its image handle with
// EFI_LOADED_IMAGE_PROTOCOL and calling the entry point; a PE32+ file is placed by the loader
// (pe_loader.h) and its entry point called natively on StartImage. A driver stays resident when
// the entry returns success and is unloaded again otherwise (UEFI 2.x sections 7.4 and 11.1). When
// an image goes, whatever it still holds is a misuse: opens that carry ownership, protocols it
// installed, events it created. They are closed so that the database stays consistent.
#include <algorithm>

#include "sim/firmware/firmware_core.h"

namespace fakefw::detail {

namespace {

constexpr uint32_t kLoadedImageRevision = 0x1000;

// Only these three open modes carry no duty to close, so RetireImage drops them silently and
// reports the others. The test is equality, not a bit mask: a combined value such as BY_DRIVER |
// EXCLUSIVE is not passive.
bool IsPassive(uint32_t attributes) {
  return attributes == EFI_OPEN_PROTOCOL_GET_PROTOCOL ||
         attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL ||
         attributes == EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
}

}  // namespace

// The pointer returned belongs to `images` and dies when RetireImage erases the record, so do not
// keep it across a call that may retire the image.
ImageRecord* Core::ImageOf(EFI_HANDLE handle) const {
  for (const auto& image : images) {
    if (handle != nullptr && image->handle == handle) return image.get();
  }
  return nullptr;
}

// Shared by host-linked and file images; LoadImageFile fills in base, size and memory types
// afterwards. The database holds a pointer to `loadedImage` inside the record, so the record must
// stay at one address until its handle is gone.
ImageRecord* Core::NewImage(std::string name, EFI_HANDLE parent) {
  auto owned = std::make_unique<ImageRecord>();
  ImageRecord* image = owned.get();
  image->name = std::move(name);
  EFI_LOADED_IMAGE_PROTOCOL& loaded = image->loadedImage;
  loaded.Revision = kLoadedImageRevision;
  loaded.ParentHandle = parent;
  loaded.SystemTable = &systemTable;
  loaded.ImageCodeType = EfiBootServicesCode;
  loaded.ImageDataType = EfiBootServicesData;
  loaded.Unload = nullptr;
  EFI_HANDLE handle = nullptr;
  InstallProtocolInterface(&handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &loaded);
  LiveHandle(handle)->name = "image " + image->name;
  image->handle = handle;
  // Moving the owner does not move the record, so `image` stays valid. ImageOf finds the image
  // only from here on.
  images.push_back(std::move(owned));
  return image;
}

// Creates and starts a host-linked driver in one step. `out` is written only on success, because
// on an error StartImage has already retired the image and its handle.
EFI_STATUS Core::LoadImage(HostImageEntry entry, std::string name, EFI_HANDLE* out) {
  CheckTplAtMost("StartImage", TPL_CALLBACK);
  ImageRecord* image = NewImage(std::move(name), nullptr);
  image->hostEntry = std::move(entry);
  const EFI_HANDLE handle = image->handle;
  const EFI_STATUS status = StartImage(handle);
  if (!EFI_ERROR(status) && out != nullptr) *out = handle;
  return status;
}

// Maps, shows the image to the observer, protects, and only then makes a record and handle, so a
// refused file leaves nothing in the database. The image is not started here; `out` and `error`
// may be null.
EFI_STATUS Core::LoadImageFile(const void* file, size_t size, std::string name, EFI_HANDLE parent,
                               EFI_HANDLE* out, std::string* error) {
  std::string why;
  PeLoad load = MapPeImage(static_cast<const uint8_t*>(file), size);
  // The observer runs before Protect, while the whole mapping is still readable and writable.
  if (load.status == EFI_SUCCESS && imageObserver != nullptr &&
      !imageObserver->ImageMapped(name, load.mapping->Image(), &why)) {
    load.status = EFI_LOAD_ERROR;
  }
  if (load.status == EFI_SUCCESS && !load.mapping->Protect(&why)) load.status = EFI_LOAD_ERROR;
  if (load.status != EFI_SUCCESS) {
    // The observer and Protect explain themselves in `why`; when MapPeImage refused the file, the
    // reason is in load.error instead.
    if (why.empty()) why = load.error;
    // A mapping exists here only if MapPeImage succeeded, so the observer has been shown the
    // image. It hears of the unmapping even if it was the one to refuse, and before `load`
    // releases the memory.
    if (load.mapping != nullptr && imageObserver != nullptr) {
      imageObserver->ImageUnmapping(load.mapping->Image());
    }
    if (error != nullptr) *error = why;
    return load.status;
  }
  ImageRecord* image = NewImage(std::move(name), parent);
  const MappedImage& memory = load.mapping->Image();
  EFI_LOADED_IMAGE_PROTOCOL& loaded = image->loadedImage;
  loaded.ImageBase = memory.base;
  loaded.ImageSize = memory.size;
  if (memory.subsystem == kSubsystemEfiApplication) {
    loaded.ImageCodeType = EfiLoaderCode;
    loaded.ImageDataType = EfiLoaderData;
  }
  image->mapping = std::move(load.mapping);
  if (out != nullptr) *out = image->handle;
  return EFI_SUCCESS;
}

EFI_STATUS Core::LoadImageService(EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path,
                                  const void* file, size_t size, EFI_HANDLE* out) {
  if (out == nullptr || ImageOf(parent) == nullptr) return EFI_INVALID_PARAMETER;
  if (file == nullptr) {
    if (path != nullptr) {
      RecordMisuse("LoadImage from a device path: this firmware has no files to load");
    }
    return EFI_NOT_FOUND;
  }
  // The counter is shared by all parents and also advances for files that are then refused, so no
  // two attempts get the same number.
  const std::string name =
      "loaded by " + ImageOf(parent)->name + " #" + std::to_string(++imagesLoadedByService);
  return LoadImageFile(file, size, name, parent, out, nullptr);
}

// `started` is set before the entry runs, so an image that tries to start itself again gets
// EFI_INVALID_PARAMETER. After RetireImage the `image` pointer is dead; only `status` is used from
// there.
EFI_STATUS Core::StartImage(EFI_HANDLE handle) {
  ImageRecord* image = ImageOf(handle);
  if (image == nullptr || image->started) return EFI_INVALID_PARAMETER;
  image->started = true;
  const bool application =
      image->mapping != nullptr && image->mapping->Image().subsystem == kSubsystemEfiApplication;
  EFI_STATUS status = CallOut(image, image->name + " entry", [&] {
    if (image->mapping == nullptr) return image->hostEntry(handle, &systemTable);
    auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(image->mapping->Image().entry);
    return entry(handle, &systemTable);
  });
  // UEFI 2.x section 7.4: an application is unloaded when its entry returns, a driver when its
  // entry returns an error.
  if (application) {
    // Tested before the error case, so an application that returns an error is retired once, as
    // "returned".
    RetireImage(image, "returned");
  } else if (EFI_ERROR(status)) {
    RetireImage(image, ("failed to start (" + StatusName(status) + ")").c_str());
  }
  return status;
}

// An image that never started has run no code, so it is retired without calling Unload. A started
// one needs an Unload handler, and stays resident if that handler returns an error.
EFI_STATUS Core::UnloadImage(EFI_HANDLE handle) {
  ImageRecord* image = ImageOf(handle);
  if (image == nullptr) return EFI_INVALID_PARAMETER;
  if (!image->started) {
    RetireImage(image, "unloaded before it started");
    return EFI_SUCCESS;
  }
  EFI_IMAGE_UNLOAD unload = image->loadedImage.Unload;
  if (unload == nullptr) return EFI_UNSUPPORTED;
  // Searches the whole call stack, not just its top: if A calls B and B unloads A, A's code is
  // still waiting to be returned to.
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
      // Protocols on the image's own handle are left to the check further down. Clearing the
      // installer keeps the entry from pointing at a record about to be freed; the protocol itself
      // stays installed.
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
        // erase returns the element after the removed one, so the iterator is advanced by hand
        // only for opens that are kept.
        it = opens.erase(it);
      }
    }
  }
  // The loaded-image protocol put there by NewImage is expected and not reported. The handle must
  // go before the record, since that interface lives inside it.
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
  // The observer is told while the memory is still mapped; erasing the record below destroys the
  // mapping with it.
  if (image->mapping != nullptr && imageObserver != nullptr) {
    imageObserver->ImageUnmapping(image->mapping->Image());
  }
  images.erase(std::remove_if(images.begin(), images.end(),
                              [&](const auto& owned) { return owned.get() == image; }),
               images.end());
}

}  // namespace fakefw::detail
