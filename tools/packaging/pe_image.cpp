// PE32+ header reading for the packaging tools (PE/COFF: DOS header, signature, COFF file header,
// optional header).
#include "tools/packaging/pe_image.h"

namespace packaging {
namespace {

constexpr uint16_t kDosMagic = 0x5A4D;             // "MZ"
constexpr size_t kDosNewHeaderOffsetField = 0x3C;  // e_lfanew
constexpr uint32_t kPeSignature = 0x00004550;      // "PE\0\0"
constexpr size_t kCoffHeaderSize = 20;             // after the signature
constexpr size_t kOptionalHeaderSizeField = 16;    // in the COFF header
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr size_t kSubsystemField = 68;  // in the PE32+ optional header

}  // namespace

bool ReadPeFacts(const Bytes& image, PeFacts* facts, std::string* error) {
  // Comparing against the remaining length avoids computing `offset + width`, which could wrap
  // around. The first test must come first, since it keeps the subtraction from going below zero.
  auto fits = [&](size_t offset, size_t width) {
    return offset <= image.size() && width <= image.size() - offset;
  };
  // 0x3C + 4 asks for 64 bytes, enough to cover the offset field read next.
  if (!fits(0, kDosNewHeaderOffsetField + 4) || GetLe(image, 0, 2) != kDosMagic) {
    *error = "not a PE image: no MZ header";
    return false;
  }
  // This offset comes from the file and can be any 32-bit value, so it is checked before anything
  // is read through it.
  size_t pe = GetLe(image, kDosNewHeaderOffsetField, 4);
  if (!fits(pe, 4 + kCoffHeaderSize) || GetLe(image, pe, 4) != kPeSignature) {
    *error = "not a PE image: no PE signature";
    return false;
  }
  size_t coff = pe + 4;
  size_t optional = coff + kCoffHeaderSize;
  size_t optionalSize = GetLe(image, coff + kOptionalHeaderSizeField, 2);
  // The header must hold at least 68 + 2 = 70 bytes to contain the subsystem field, and its
  // declared size must lie inside the image.
  if (optionalSize < kSubsystemField + 2 || !fits(optional, optionalSize) ||
      GetLe(image, optional, 2) != kPe32PlusMagic) {
    *error = "not a PE32+ image: no 64-bit optional header";
    return false;
  }
  facts->Machine = static_cast<uint16_t>(GetLe(image, coff, 2));
  facts->Subsystem = static_cast<uint16_t>(GetLe(image, optional + kSubsystemField, 2));
  // The three EFI subsystems are consecutive, so a range test covers them: 10 to 12 pass, 3 is
  // refused. `facts` is already filled in by then, even when the result is false.
  if (facts->Subsystem < kSubsystemEfiApplication ||
      facts->Subsystem > kSubsystemEfiRuntimeDriver) {
    *error = "not an EFI image: subsystem " + std::to_string(facts->Subsystem);
    return false;
  }
  return true;
}

}  // namespace packaging
