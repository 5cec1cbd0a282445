// Firmware files and volumes of the PI specification (Volume 3, firmware file system format): a
// driver's firmware file with its PE32, user-interface and version sections, and a firmware
// volume that holds such files.
#pragma once

#include <string>
#include <vector>

#include "tools/packaging/bytes.h"
#include "tools/packaging/guid.h"

namespace packaging {

// File types (EFI_FV_FILETYPE_*) and section types (EFI_SECTION_*).
constexpr uint8_t kFileTypeDriver = 0x07;
constexpr uint8_t kFileTypeApplication = 0x09;
constexpr uint8_t kSectionPe32 = 0x10;
constexpr uint8_t kSectionVersion = 0x14;
constexpr uint8_t kSectionUserInterface = 0x15;

// EFI_FFS_FILE_HEADER: Name @0, IntegrityCheck.Checksum.Header @16, .File @17, Type @18,
// Attributes @19, Size[3] @20, State @23.
constexpr size_t kFileHeaderSize = 24;
constexpr size_t kFileHeaderChecksumOffset = 16;
constexpr size_t kFileDataChecksumOffset = 17;
constexpr size_t kFileStateOffset = 23;
constexpr size_t kSectionHeaderSize = 4;     // EFI_COMMON_SECTION_HEADER: Size[3], Type
constexpr size_t kSectionAlignment = 4;      // sections start on 4-byte boundaries within the file
constexpr size_t kFileAlignment = 8;         // files start on 8-byte boundaries within the volume
constexpr uint32_t kMaxFileSize = 0xFFFFFF;  // larger files need the extended header

// File attributes (EFI_FFS_FILE_ATTRIBUTES).
constexpr uint8_t kAttributeChecksum = 0x40;  // FFS_ATTRIB_CHECKSUM: the data checksum is real
// File state bits (EFI_FFS_FILE_STATE) of a finished file, as the bits are defined; a volume whose
// erase polarity is 1 stores them inverted.
constexpr uint8_t kStateHeaderConstruction = 0x01;
constexpr uint8_t kStateHeaderValid = 0x02;
constexpr uint8_t kStateDataValid = 0x04;
constexpr uint8_t kStateFinished = kStateHeaderConstruction | kStateHeaderValid | kStateDataValid;

struct DriverFileSpec {
  Guid FileGuid;             // the file's name
  Bytes Image;               // a PE32+ EFI image, placed unchanged in the PE32 section
  std::u16string UiName;     // the user-interface section, e.g. u"QueltGop"
  std::u16string Version;    // the version section's string, e.g. u"9.0.1033"
  uint16_t BuildNumber = 0;  // the version section's build number
};

// The firmware file: a driver file (0x07) for a boot-service or runtime driver, an application
// file (0x09) for an application; no dependency section, so that the dispatcher runs the driver
// once the architectural protocols are there. The header and data checksums are set, the data
// checksum marked valid by its attribute; the state is that of a finished file (0x07). False with
// `error` set when the image is no EFI image or the file would need the extended header.
bool BuildDriverFile(const DriverFileSpec& spec, Bytes* file, std::string* error);

// A firmware volume (EFI_FIRMWARE_VOLUME_HEADER, revision 2, firmware file system 2) of one
// block map run of 4 KiB blocks, erase polarity 1, holding the files in order, each on its 8-byte
// boundary with its state bits stored inverted, the rest erased (0xFF). False with `error` set when
// a file is not a whole firmware file.
bool BuildVolume(const std::vector<Bytes>& files, Bytes* volume, std::string* error);

// Printable ASCII text as UTF-16 code units (the sections' strings); false for any other byte.
bool Utf16FromAscii(const std::string& text, std::u16string* out);

}  // namespace packaging
