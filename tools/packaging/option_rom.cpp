// PCI option ROM layout: the EFI expansion ROM header at 0, the PCI data structure right after it,
// the device list after that, then the image.
#include "tools/packaging/option_rom.h"

#include "tools/packaging/pe_image.h"

namespace packaging {
namespace {

// EFI PCI expansion ROM header (0x1C bytes): Signature 0xAA55 @0, InitializationSize @2 (512-byte
// units), EfiSignature 0x0EF1 @4, EfiSubsystem @8, EfiMachineType @0xA, CompressionType @0xC,
// Reserved[8] @0xE, EfiImageHeaderOffset @0x16, PcirOffset @0x18, then two bytes of padding.
constexpr uint16_t kRomSignature = 0xAA55;
constexpr uint32_t kEfiRomSignature = 0x0EF1;
constexpr uint16_t kUncompressed = 0;
constexpr size_t kRomHeaderSize = 0x1C;
constexpr size_t kRomSizeOffset = 0x02;
constexpr size_t kImageOffsetField = 0x16;

// PCI data structure of revision 3 (0x1C bytes): "PCIR" @0, VendorId @4, DeviceId @6,
// DeviceListOffset @8 (from the structure's start; 0 for none), Length @0xA, Revision @0xC,
// ClassCode[3] @0xD, ImageLength @0x10 (512-byte units), CodeRevision @0x12, CodeType @0x14,
// Indicator @0x15, MaxRuntimeImageLength @0x16, ConfigUtilityCodeHeaderOffset @0x18,
// DMTFCLPEntryPointOffset @0x1A.
constexpr uint32_t kPcirSignature = 0x52494350;  // "PCIR"
constexpr size_t kPcirSize = 0x1C;
constexpr uint8_t kPcirRevision = 3;
constexpr uint8_t kCodeTypeEfi = 0x03;
constexpr uint8_t kLastImage = 0x80;
constexpr size_t kPcirImageLengthOffset = 0x10;

// The image starts on a 16-byte boundary after the headers.
constexpr size_t kImageAlignment = 16;

}  // namespace

bool BuildOptionRom(const OptionRomSpec& spec, Bytes* rom, std::string* error) {
  if (spec.DeviceIds.empty()) {
    *error = "no device ID for the option ROM";
    return false;
  }
  for (uint16_t id : spec.DeviceIds) {
    if (id == 0) {
      *error = "device ID 0 cannot be listed: it ends the device list";
      return false;
    }
  }
  PeFacts pe;
  if (!ReadPeFacts(spec.Image, &pe, error)) return false;
  if (pe.Subsystem == kSubsystemEfiApplication) {
    *error = "an EFI application cannot be an option ROM image: the firmware runs drivers only";
    return false;
  }
  bool withList = spec.DeviceIds.size() > 1;

  Bytes out;
  Put16(out, kRomSignature);
  Put16(out, 0);  // InitializationSize, set below
  Put32(out, kEfiRomSignature);
  Put16(out, pe.Subsystem);
  Put16(out, pe.Machine);
  Put16(out, kUncompressed);
  PutLe(out, 0, 8);
  Put16(out, 0);  // EfiImageHeaderOffset, set below
  Put16(out, static_cast<uint16_t>(kRomHeaderSize));
  Put16(out, 0);

  size_t pcir = out.size();
  Put32(out, kPcirSignature);
  Put16(out, spec.VendorId);
  Put16(out, spec.DeviceIds.front());
  Put16(out, withList ? static_cast<uint16_t>(kPcirSize) : 0);
  Put16(out, static_cast<uint16_t>(kPcirSize));
  Put8(out, kPcirRevision);
  Put24(out, spec.ClassCode);
  Put16(out, 0);  // ImageLength, set below
  Put16(out, spec.CodeRevision);
  Put8(out, kCodeTypeEfi);
  Put8(out, kLastImage);
  Put16(out, 0);  // MaxRuntimeImageLength: no legacy runtime image
  Put16(out, 0);  // no configuration utility code
  Put16(out, 0);  // no DMTF CLP entry point
  if (withList) {
    for (uint16_t id : spec.DeviceIds) Put16(out, id);
    Put16(out, 0);
  }

  PadTo(out, kImageAlignment, 0);
  size_t imageOffset = out.size();
  PutBytes(out, spec.Image);
  PadTo(out, kRomUnit, 0);
  size_t units = out.size() / kRomUnit;
  if (imageOffset > 0xFFFF || units > 0xFFFF) {
    *error = "the option ROM would be " + std::to_string(out.size()) +
             " bytes, more than its 16-bit length fields can describe";
    return false;
  }
  SetLe(out, kRomSizeOffset, units, 2);
  SetLe(out, kImageOffsetField, imageOffset, 2);
  SetLe(out, pcir + kPcirImageLengthOffset, units, 2);
  *rom = std::move(out);
  return true;
}

}  // namespace packaging
