// Firmware files and volumes, written from the PI specification, Volume 3, chapter 3 (firmware
// storage code definitions): the firmware volume header, the firmware file header (3.2.3.1) and
// the file sections.
#include "tools/packaging/firmware_file.h"

#include "tools/packaging/pe_image.h"

namespace packaging {
namespace {

// EFI_FIRMWARE_FILE_SYSTEM2_GUID, 8C8CE578-8A3D-4F1C-9935-896185C32DD3.
constexpr Guid kFileSystem2Guid = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                   0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
constexpr uint32_t kVolumeSignature = 0x4856465F;  // "_FVH"
constexpr uint8_t kVolumeRevision = 2;
constexpr uint32_t kBlockSize = 4096;
constexpr uint8_t kErased = 0xFF;
// EFI_FVB2_ATTRIBUTES_2: read enabled and readable, memory mapped, erase polarity 1, the volume
// aligned to 16 bytes (EFI_FVB2_ALIGNMENT_16, log2 in bits 16 to 20).
constexpr uint32_t kVolumeAttributes =
    0x00000002 | 0x00000004 | 0x00000400 | 0x00000800 | (4u << 16);
// Header: ZeroVector[16], FileSystemGuid, FvLength, Signature, Attributes, HeaderLength,
// Checksum, ExtHeaderOffset, Reserved, Revision, then the block map and its {0, 0} terminator.
constexpr size_t kVolumeLengthOffset = 32;
constexpr size_t kVolumeChecksumOffset = 50;
constexpr size_t kVolumeHeaderSize = 56 + 8 + 8;

void AppendSection(Bytes& file, uint8_t type, const Bytes& body) {
  PadTo(file, kSectionAlignment, 0);
  Put24(file, static_cast<uint32_t>(kSectionHeaderSize + body.size()));
  Put8(file, type);
  PutBytes(file, body);
}

void PutUtf16z(Bytes& out, const std::u16string& text) {
  for (char16_t unit : text) Put16(out, unit);
  Put16(out, 0);
}

}  // namespace

bool Utf16FromAscii(const std::string& text, std::u16string* out) {
  out->clear();
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
    out->push_back(static_cast<char16_t>(c));
  }
  return true;
}

bool BuildDriverFile(const DriverFileSpec& spec, Bytes* file, std::string* error) {
  PeFacts pe;
  if (!ReadPeFacts(spec.Image, &pe, error)) return false;
  uint8_t type = pe.Subsystem == kSubsystemEfiApplication ? kFileTypeApplication : kFileTypeDriver;

  Bytes out(kFileHeaderSize, 0);
  AppendSection(out, kSectionPe32, spec.Image);
  Bytes ui;
  PutUtf16z(ui, spec.UiName);
  AppendSection(out, kSectionUserInterface, ui);
  Bytes version;
  Put16(version, spec.BuildNumber);
  PutUtf16z(version, spec.Version);
  AppendSection(out, kSectionVersion, version);
  if (out.size() > kMaxFileSize) {
    *error = "the firmware file would be " + std::to_string(out.size()) +
             " bytes, more than a file header without extension can describe";
    return false;
  }

  std::copy(spec.FileGuid.begin(), spec.FileGuid.end(), out.begin());
  out[18] = type;
  out[19] = kAttributeChecksum;
  SetLe(out, 20, out.size(), 3);
  // The data checksum covers everything after the header; the header checksum covers the header
  // with both checksum bytes and the state taken as zero (PI Volume 3, 3.2.3.1), all still zero
  // here.
  uint8_t dataChecksum =
      Complement8(Sum8(out.data() + kFileHeaderSize, out.size() - kFileHeaderSize));
  out[kFileHeaderChecksumOffset] = Complement8(Sum8(out.data(), kFileHeaderSize));
  out[kFileDataChecksumOffset] = dataChecksum;
  out[kFileStateOffset] = kStateFinished;
  *file = std::move(out);
  return true;
}

bool BuildVolume(const std::vector<Bytes>& files, Bytes* volume, std::string* error) {
  Bytes out(kVolumeHeaderSize, 0);
  for (const Bytes& file : files) {
    if (file.size() < kFileHeaderSize || GetLe(file, 20, 3) != file.size()) {
      *error = "a volume file is not one whole firmware file (its size field disagrees)";
      return false;
    }
    PadTo(out, kFileAlignment, kErased);
    size_t start = out.size();
    PutBytes(out, file);
    out[start + kFileStateOffset] = static_cast<uint8_t>(~file[kFileStateOffset]);
  }
  PadTo(out, kBlockSize, kErased);

  std::copy(kFileSystem2Guid.begin(), kFileSystem2Guid.end(), out.begin() + 16);
  SetLe(out, kVolumeLengthOffset, out.size(), 8);
  SetLe(out, 40, kVolumeSignature, 4);
  SetLe(out, 44, kVolumeAttributes, 4);
  SetLe(out, 48, kVolumeHeaderSize, 2);
  out[55] = kVolumeRevision;
  SetLe(out, 56, out.size() / kBlockSize, 4);
  SetLe(out, 60, kBlockSize, 4);
  // 64..71: the block map's terminating {0, 0} entry, already zero.
  SetLe(out, kVolumeChecksumOffset, Complement16(Sum16(out.data(), kVolumeHeaderSize)), 2);
  *volume = std::move(out);
  return true;
}

}  // namespace packaging
