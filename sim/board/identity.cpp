/*
 * Looks up graphics and chipset device IDs in the supported-device table in both directions: from
 * a class or kind to its first listed ID, and from given IDs to a full Identity.
 */
#include "sim/board/identity.h"

#include "hw/supported_devices.h"

namespace board {
namespace {

std::optional<uint16_t> FirstOf(const DeviceIdList& list) {
  // An empty list is a normal case and gives no ID, so callers must check the result.
  if (list.Count == 0) return std::nullopt;
  return list.Ids[0];
}

}  // namespace

bool SouthBlockBehindBridge(const Identity& identity) {
  return (identity.chipsetKind == 4 || identity.chipsetKind == 5) && identity.chipsetRevision == 0;
}

std::optional<uint16_t> GpuDeviceOfClass(uint32_t gpuClass) {
  // Classes start at 2 and the table at 0, so class 4 reads entry 2. The range check keeps the
  // subtraction from wrapping.
  if (gpuClass < 2 || gpuClass > 4) return std::nullopt;
  return FirstOf(kSupportedDevices.GpuClass[gpuClass - 2]);
}

std::optional<uint16_t> ChipsetDeviceOfKind(uint32_t chipsetKind) {
  if (chipsetKind < 1 || chipsetKind > 6) return std::nullopt;
  return FirstOf(kSupportedDevices.ChipsetKind[chipsetKind - 1]);
}

Identity IdentityOf(uint16_t gpuDeviceId, uint8_t gpuRevision, uint16_t chipsetDeviceId,
                    uint8_t chipsetRevision) {
  Identity identity;
  identity.vendorId = kSupportedDevices.VendorId;
  identity.gpuDeviceId = gpuDeviceId;
  identity.gpuRevision = gpuRevision;
  identity.chipsetDeviceId = chipsetDeviceId;
  identity.chipsetRevision = chipsetRevision;
  identity.gpuClass = GpuClassOfDevice(gpuDeviceId);
  identity.chipsetKind = ChipsetKindOfDevice(chipsetDeviceId);
  return identity;
}

}  // namespace board
