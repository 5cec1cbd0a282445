// pack-option-rom: packs an EFI driver image into a PCI option ROM for the supported graphics
// devices (hw/supported_devices.cpp), or for the one device named on the command line.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "hw/supported_devices.h"
#include "tools/packaging/option_rom.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Fail(const std::string& message) {
  std::cerr << "pack-option-rom: " << message << "\n";
  return kExitFailed;
}

// A number in decimal or with a 0x prefix, no larger than `max`.
bool ParseNumber(const std::string& text, uint32_t max, uint32_t* value) {
  // Without this test an empty text would pass as 0, because `strtoul` would stop at once on the
  // terminating null.
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: "0x030000" is read as hexadecimal and gives 196608. A
  // number too large for the type comes back as `ULONG_MAX`, which exceeds the limits used in this
  // tool and is refused below.
  unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
  // `end` must have reached the terminating null, so trailing characters are refused: "12xy" stops
  // at the 'x'.
  if (*end != 0 || parsed > max) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// Every graphics device ID the driver binds to, class by class.
std::vector<uint16_t> SupportedGraphicsDevices() {
  // The order matters to `BuildOptionRom`: the first ID goes into the PCI data structure, and the
  // whole sequence into the device list.
  std::vector<uint16_t> ids;
  for (const DeviceIdList& list : kSupportedDevices.GpuClass) {
    ids.insert(ids.end(), list.Ids, list.Ids + list.Count);
  }
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "pack-option-rom: a PCI option ROM (PCI Firmware 3.0) holding an EFI driver image, for the "
      "supported graphics devices unless one device is named"};
  // The class stays text until `ParseNumber` reads it, so the default takes the same path as a
  // value from the user.
  std::string vendorText, deviceText, classText = "0x030000", imagePath, outPath;
  unsigned codeRevision = 0;
  CLI::Option* vendor =
      app.add_option("--vendor", vendorText, "PCI vendor ID of the one device (with --device)");
  CLI::Option* device =
      app.add_option("--device", deviceText, "PCI device ID of the one device (with --vendor)");
  // Each option requires the other, so giving just one is a parse error. That is why testing
  // `vendor` alone is enough further down.
  vendor->needs(device);
  device->needs(vendor);
  app.add_option("--class", classText, "PCI class code of the devices")->capture_default_str();
  app.add_option("--code-revision", codeRevision, "Revision level of the code")
      ->check(CLI::Range(0u, 0xFFFFu));
  app.add_option("image", imagePath, "The PE32+ EFI driver image")->required();
  app.add_option("out", outPath, "The option ROM to write (.rom)")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }

  packaging::OptionRomSpec spec;
  spec.CodeRevision = static_cast<uint16_t>(codeRevision);
  if (!ParseNumber(classText, 0xFFFFFF, &spec.ClassCode)) return Fail("bad class: " + classText);
  if (*vendor) {
    uint32_t vendorId = 0, deviceId = 0;
    // Zero passes here as a number; `BuildOptionRom` is what refuses a device ID of 0.
    if (!ParseNumber(vendorText, 0xFFFF, &vendorId) ||
        !ParseNumber(deviceText, 0xFFFF, &deviceId)) {
      return Fail("vendor and device IDs are 16-bit numbers");
    }
    spec.VendorId = static_cast<uint16_t>(vendorId);
    // With a single ID, `BuildOptionRom` writes no device list and sets its offset to 0.
    spec.DeviceIds = {static_cast<uint16_t>(deviceId)};
  } else {
    spec.VendorId = kSupportedDevices.VendorId;
    spec.DeviceIds = SupportedGraphicsDevices();
  }

  std::string error;
  packaging::Bytes rom;
  // Evaluated left to right up to the first failure, so nothing is written to the output path
  // unless the whole ROM was built.
  if (!packaging::ReadFile(imagePath, &spec.Image, &error) ||
      !packaging::BuildOptionRom(spec, &rom, &error) ||
      !packaging::WriteFile(outPath, rom, &error)) {
    return Fail(error);
  }
  return 0;
}
