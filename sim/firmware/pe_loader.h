// The firmware's loader of PE32+ images (the PE/COFF format, as UEFI 2.x section 2.1.1 requires
// of an EFI image): the file is checked, its headers and sections are copied into fresh memory of
// the host process at an address of the loader's choosing, the base relocations are applied, and
// only then are the pages given their sections' protections (code executable and not writable).
// Calls into and out of the image are then plain native calls: its code is x86-64 with the UEFI
// (MS x64) calling convention, which every entry of the firmware's tables uses too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "uefi/uefi_base.h"

namespace fakefw {

constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;

struct MappedSection {
  std::string name;
  uint8_t* address;
  uint64_t size;  // in memory (VirtualSize)
  bool writable;
  bool executable;
};

// An image placed in the host process.
struct MappedImage {
  uint8_t* base = nullptr;
  uint64_t size = 0;        // SizeOfImage rounded up to whole pages
  uint64_t linkedBase = 0;  // ImageBase of the optional header, which the fix-ups moved from
  uint8_t* entry = nullptr;
  uint16_t subsystem = 0;
  std::vector<MappedSection> sections;
  bool Contains(uint64_t address) const {
    return address >= reinterpret_cast<uint64_t>(base) &&
           address - reinterpret_cast<uint64_t>(base) < size;
  }
};

struct PeLoad;
PeLoad MapPeImage(const uint8_t* file, size_t size);

// The memory of one placed image; unmapped when it goes.
class PeMapping {
 public:
  ~PeMapping();
  PeMapping(const PeMapping&) = delete;
  PeMapping& operator=(const PeMapping&) = delete;

  MappedImage& Image() { return image_; }
  const MappedImage& Image() const { return image_; }
  // Gives every page the protection of the sections on it (the headers read-only). Until then
  // the whole image is writable and nothing in it executable.
  bool Protect(std::string* error);

 private:
  friend PeLoad MapPeImage(const uint8_t* file, size_t size);
  PeMapping() = default;
  MappedImage image_;
  std::vector<int> pageProtection_;
};

struct PeLoad {
  EFI_STATUS status = EFI_LOAD_ERROR;
  std::string error;                   // why the file was refused; empty on success
  std::unique_ptr<PeMapping> mapping;  // writable, relocated, not yet executable
};

// Checks `file` and places it: EFI_LOAD_ERROR for a file that is not a well-formed PE32+ image
// (a header or section outside the file, fix-ups outside the image, no base relocations, an entry
// point outside the code) and EFI_UNSUPPORTED for one this firmware cannot run (another machine
// than x64, a subsystem other than EFI application or boot-service driver, imports or
// thread-local storage, a relocation type other than DIR64).
PeLoad MapPeImage(const uint8_t* file, size_t size);

}  // namespace fakefw
