// Device paths as the firmware reads them: a walk over node lengths that never leaves the
// bounds a well-formed path could have.
#include "sim/firmware/firmware_core.h"

namespace fakefw::detail {

size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  size_t offset = 0;
  while (offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= kMaxDevicePathBytes) {
    auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    size_t length = DevicePathNodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return 0;
    offset += length;
    if (IsDevicePathEndEntire(node)) return offset <= kMaxDevicePathBytes ? offset : 0;
  }
  return 0;
}

}  // namespace fakefw::detail
