// Device paths of the graphics children: sizes and the appending of one path to another.
#include "driver/device_path.h"

#include "firmware_services.h"
#include "helpers.h"

namespace {

constexpr EFI_DEVICE_PATH_PROTOCOL kEndNode = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

// Nodes lie packed back to back, so the step is counted in bytes. A length of 0 would give back
// the same node; callers must check the length first.
const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(node) +
                                                           DevicePathNodeLength(node));
}

}  // namespace

// Needs a non-null path; AppendDevicePath tests for null before calling.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  UINTN size = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = path;; node = NextNode(node)) {
    UINTN length = DevicePathNodeLength(node);
    // Checked before the length is used to advance, so a zero length cannot loop forever. A total
    // of exactly kMaxDevicePathSize still passes.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || size + length > kMaxDevicePathSize) {
      return 0;
    }
    size += length;
    if (IsDevicePathEndEntire(node)) return size;
  }
}

EFI_DEVICE_PATH_PROTOCOL* AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL* first,
                                           const EFI_DEVICE_PATH_PROTOCOL* second) {
  // The constant is copied like a given path, so a successful result is always pool memory.
  if (first == nullptr && second == nullptr) first = &kEndNode;
  UINTN firstSize = first != nullptr ? DevicePathSize(first) : 0;
  UINTN secondSize = second != nullptr ? DevicePathSize(second) : 0;
  // Size 0 alone could mean a missing path; the pointer test singles out malformed ones.
  if ((first != nullptr && firstSize == 0) || (second != nullptr && secondSize == 0)) {
    return nullptr;
  }
  // Drop the first path's end node when the second path follows it.
  UINTN keptFirst =
      (first != nullptr && second != nullptr) ? firstSize - END_DEVICE_PATH_LENGTH : firstSize;
  // For example, paths of 30 and 12 bytes give 26 + 12 = 38.
  auto* path = static_cast<UINT8*>(AllocatePool(keptFirst + secondSize));
  if (path == nullptr) return nullptr;
  if (keptFirst > 0) CopyMem(path, first, keptFirst);
  if (secondSize > 0) CopyMem(path + keptFirst, second, secondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
}
