// PCI option ROMs holding an EFI driver, in the format of the PCI Firmware Specification 3.0 (the
// expansion ROM header and the PCI data structure of revision 3, with its device list), with the
// EFI expansion ROM header of the UEFI specification's PCI option ROM chapter.
#pragma once

#include <string>
#include <vector>

#include "tools/packaging/bytes.h"

namespace packaging {

constexpr size_t kRomUnit = 512;                 // sizes in the headers count 512-byte units
constexpr uint32_t kClassDisplayVga = 0x030000;  // base class 3, subclass 0, interface 0

struct OptionRomSpec {
  uint16_t VendorId = 0;
  std::vector<uint16_t> DeviceIds;  // the first goes into the data structure; all into the list
  uint32_t ClassCode = kClassDisplayVga;
  uint16_t CodeRevision = 0;
  Bytes Image;  // a PE32+ EFI driver, stored uncompressed
};

// One EFI image, marked as the last image of the ROM. More than one device ID adds the device
// list of PCI Firmware 3.0 (every ID of the spec, ended by 0). The ROM is padded with zeros to
// whole 512-byte units. False with `error` set for no device ID, a device ID of 0 (it would end
// the list), an image that is no EFI driver, or a ROM too large for its 16-bit length fields.
bool BuildOptionRom(const OptionRomSpec& spec, Bytes* rom, std::string* error);

}  // namespace packaging
