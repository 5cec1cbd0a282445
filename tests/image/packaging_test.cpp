// The packaging tools' formats, read back field by field: PI firmware files and volumes, PCI
// option ROMs, GUID text, and the refusal of inputs they cannot package.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hw/supported_devices.h"
#include "tools/packaging/firmware_file.h"
#include "tools/packaging/option_rom.h"
#include "tools/packaging/pe_image.h"

namespace packaging {
namespace {

// The DOS header takes 0x40 bytes, so the PE signature can follow it directly. Four signature
// bytes and the 20-byte COFF header then put the optional header at 0x58.
constexpr size_t kPeOffset = 0x40;
constexpr size_t kOptionalHeader = kPeOffset + 4 + 20;

// A PE32+ image as small as the readers accept: DOS header, signature, COFF header, a PE32+
// optional header with the subsystem, then `body` bytes of a counting pattern.
Bytes FakeImage(uint16_t subsystem, size_t body = 1000, uint16_t magic = 0x20B) {
  // Everything up to the body is 0x58 + 0xF0 = 0x148 (328) bytes, so the default body gives a
  // 1328-byte image. Fields not set below stay zero. The ROM size cases rely on this 0x148.
  Bytes image(kOptionalHeader + 0xF0, 0);
  SetLe(image, 0, 0x5A4D, 2);
  SetLe(image, 0x3C, kPeOffset, 4);
  SetLe(image, kPeOffset, 0x00004550, 4);
  SetLe(image, kPeOffset + 4, kMachineX64, 2);
  // The COFF header's optional header size: 0xF0 is a PE32+ optional header with all 16 data
  // directories.
  SetLe(image, kPeOffset + 4 + 16, 0xF0, 2);
  SetLe(image, kOptionalHeader, magic, 2);
  // The subsystem lies at offset 68 in both PE32 and PE32+, so passing another magic changes
  // nothing else in the image.
  SetLe(image, kOptionalHeader + 68, subsystem, 2);
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats; a body copied one
  // byte off no longer compares equal.
  for (size_t i = 0; i < body; i++) image.push_back(static_cast<uint8_t>(i * 7));
  return image;
}

const char kGuidText[] = "6206B6C0-829D-4223-84E8-A0B105B82989";

// A spec that packages without error as long as its image does, so a refusal test can blame the
// image alone. The image is taken by value and moved in; callers keep their own copy.
DriverFileSpec DriverSpec(Bytes image) {
  DriverFileSpec spec;
  // EXPECT, not ASSERT: a fatal assertion returns void and cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(ParseGuid(kGuidText, &spec.FileGuid));
  spec.Image = std::move(image);
  spec.UiName = u"QueltGop";
  spec.Version = u"9.0.1033";
  spec.BuildNumber = 1033;
  return spec;
}

// Reads little-endian UTF-16 up to a zero character or `end`, whichever comes first, and never
// half a character. The terminator is not returned, so a caller that needs one present has to
// check for it separately.
std::u16string Utf16At(const Bytes& bytes, size_t offset, size_t end) {
  std::u16string text;
  for (size_t i = offset; i + 1 < end && (bytes[i] | bytes[i + 1]) != 0; i += 2) {
    text.push_back(static_cast<char16_t>(GetLe(bytes, i, 2)));
  }
  return text;
}

struct Section {
  size_t Offset;  // of its header, from the file's start
  size_t Size;    // header included
  uint8_t Type;
};

// The sections of a firmware file, walked as a reader of the PI format walks them.
std::vector<Section> Sections(const Bytes& file) {
  std::vector<Section> sections;
  for (size_t at = kFileHeaderSize; at + kSectionHeaderSize <= file.size();) {
    // A section header starts with a 24-bit size, followed by the type byte.
    Section s{at, static_cast<size_t>(GetLe(file, at, 3)), file[at + 3]};
    // A size below the header's own, such as 0, could keep the walk on the same spot for ever; one
    // past the file's end would make callers slice outside it.
    if (s.Size < kSectionHeaderSize || at + s.Size > file.size()) break;
    sections.push_back(s);
    // Padding between sections is not part of the section's size, so the next header is found by
    // rounding up, measured from the file's start.
    at = AlignUp(at + s.Size, kSectionAlignment);
  }
  return sections;
}

// ---- GUIDs
// ---------------------------------------------------------------------------------------

TEST(Guid, RegistryFormIsStoredWithItsFirstThreeGroupsLittleEndian) {
  Guid guid;
  ASSERT_TRUE(ParseGuid(kGuidText, &guid));
  // Expected bytes: 6206B6C0 and 829D and 4223 reversed, the last two groups as written.
  const Guid expected = {0xC0, 0xB6, 0x06, 0x62, 0x9D, 0x82, 0x23, 0x42,
                         0x84, 0xE8, 0xA0, 0xB1, 0x05, 0xB8, 0x29, 0x89};
  EXPECT_EQ(guid, expected);
  // Formatting gives upper-case digits whatever the input used; parsing accepts both cases, as the
  // next lines check.
  EXPECT_EQ(FormatGuid(guid), kGuidText);
  ASSERT_TRUE(ParseGuid("6206b6c0-829d-4223-84e8-a0b105b82989", &guid));
  EXPECT_EQ(guid, expected);
}

TEST(Guid, MalformedTextIsRefused) {
  // In order: nothing, no dashes, braces around it, one digit short, a digit that is not hex, a
  // wrong separator, one digit too many. The last shows that a valid GUID followed by more text is
  // refused too.
  const char* bad[] = {"",
                       "6206B6C0829D422384E8A0B105B82989",
                       "{6206B6C0-829D-4223-84E8-A0B105B82989}",
                       "6206B6C0-829D-4223-84E8-A0B105B8298",
                       "6206B6C0-829D-4223-84E8-A0B105B8298G",
                       "6206B6C0-829D-4223-84E8_A0B105B82989",
                       "6206B6C0-829D-4223-84E8-A0B105B829891"};
  for (const char* text : bad) {
    Guid guid;
    EXPECT_FALSE(ParseGuid(text, &guid)) << text;
  }
}

// ---- Firmware file ---------------------------------------------------------------------------

TEST(DriverFile, HeaderChecksumsStateAndSectionsFollowTheFirmwareFileFormat) {
  // 1001 body bytes make a 1329-byte image. The odd length means the next section starts aligned
  // only if the builder pads after the PE32 section.
  DriverFileSpec spec = DriverSpec(FakeImage(kSubsystemEfiBootServiceDriver, 1001));
  Bytes file;
  std::string error;
  ASSERT_TRUE(BuildDriverFile(spec, &file, &error)) << error;

  // The file's GUID is the first 16 bytes of the header, in stored byte order.
  EXPECT_TRUE(std::equal(spec.FileGuid.begin(), spec.FileGuid.end(), file.begin()));
  EXPECT_EQ(file[18], kFileTypeDriver);
  EXPECT_EQ(file[19], kAttributeChecksum);
  EXPECT_EQ(GetLe(file, 20, 3), file.size());
  EXPECT_EQ(file[kFileStateOffset], kStateFinished);
  // The header sums to zero with the data checksum and the state taken as zero; the data, with
  // its checksum, sums to zero.
  Bytes header(file.begin(), file.begin() + kFileHeaderSize);
  header[kFileDataChecksumOffset] = 0;
  header[kFileStateOffset] = 0;
  EXPECT_EQ(Sum8(header.data(), header.size()), 0);
  // The data checksum lives in the header, outside the summed range, so it is added by hand. The
  // addition is done in int, hence the cast back to 8 bits: 0xF0 + 0x10 is 0x100 and must count as
  // 0.
  EXPECT_EQ(
      static_cast<uint8_t>(Sum8(file.data() + kFileHeaderSize, file.size() - kFileHeaderSize) +
                           file[kFileDataChecksumOffset]),
      0);

  std::vector<Section> sections = Sections(file);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].Type, kSectionPe32);
  EXPECT_EQ(sections[1].Type, kSectionUserInterface);
  EXPECT_EQ(sections[2].Type, kSectionVersion);
  for (const Section& s : sections) EXPECT_EQ(s.Offset % kSectionAlignment, 0u);
  // The last section ends exactly where the file does: no padding after it is counted in the
  // file's size.
  EXPECT_EQ(sections[2].Offset + sections[2].Size, file.size());

  Bytes pe32(file.begin() + sections[0].Offset + kSectionHeaderSize,
             file.begin() + sections[0].Offset + sections[0].Size);
  EXPECT_EQ(pe32, spec.Image);
  size_t uiEnd = sections[1].Offset + sections[1].Size;
  EXPECT_EQ(Utf16At(file, sections[1].Offset + kSectionHeaderSize, uiEnd), u"QueltGop");
  // Utf16At would also stop at the section's end, so the terminating zero is checked on its own.
  EXPECT_EQ(GetLe(file, uiEnd - 2, 2), 0u);
  size_t version = sections[2].Offset + kSectionHeaderSize;
  // A version section holds the 16-bit build number first, then the version string.
  EXPECT_EQ(GetLe(file, version, 2), 1033u);
  EXPECT_EQ(Utf16At(file, version + 2, file.size()), u"9.0.1033");
}

TEST(DriverFile, FileTypeFollowsTheImagesSubsystem) {
  struct Case {
    uint16_t Subsystem;
    uint8_t FileType;
  } cases[] = {{kSubsystemEfiBootServiceDriver, kFileTypeDriver},
               {kSubsystemEfiRuntimeDriver, kFileTypeDriver},
               {kSubsystemEfiApplication, kFileTypeApplication}};
  for (const Case& c : cases) {
    Bytes file;
    std::string error;
    ASSERT_TRUE(BuildDriverFile(DriverSpec(FakeImage(c.Subsystem)), &file, &error)) << error;
    EXPECT_EQ(file[18], c.FileType) << c.Subsystem;
  }
}

// Inputs that are no EFI image, or too large for the file header's 24-bit size.
TEST(DriverFile, InputsThatCannotBePackagedAreRefused) {
  Bytes notMz = FakeImage(kSubsystemEfiBootServiceDriver);
  notMz[0] = 'X';
  Bytes noPeSignature = FakeImage(kSubsystemEfiBootServiceDriver);
  noPeSignature[kPeOffset] = 'X';
  Bytes peOutsideFile = FakeImage(kSubsystemEfiBootServiceDriver);
  // Close to the top of 32 bits on purpose: 0xFFFFFFF0 + 24 wraps to 8 in 32-bit arithmetic, so a
  // bounds check that adds that way would accept this offset.
  SetLe(peOutsideFile, 0x3C, 0xFFFFFFF0u, 4);
  // The cut image keeps 8 bytes of its optional header: the magic is there, the subsystem at
  // offset 68 is not. The last case has a body of kMaxFileSize, so the headers alone push it over
  // the limit.
  struct Case {
    const char* Name;
    Bytes Image;
  } cases[] = {
      {"empty", {}},
      {"no MZ header", notMz},
      {"no PE signature", noPeSignature},
      {"PE header past the end", peOutsideFile},
      {"cut inside the optional header", Bytes(notMz.begin(), notMz.begin() + kOptionalHeader + 8)},
      {"32-bit PE", FakeImage(kSubsystemEfiBootServiceDriver, 10, 0x10B)},
      {"Windows subsystem", FakeImage(2)},
      {"too large for the header", FakeImage(kSubsystemEfiBootServiceDriver, kMaxFileSize)},
  };
  for (const Case& c : cases) {
    Bytes file;
    std::string error;
    EXPECT_FALSE(BuildDriverFile(DriverSpec(c.Image), &file, &error)) << c.Name;
    EXPECT_FALSE(error.empty()) << c.Name;
  }
}

// ---- Firmware volume -----------------------------------------------------------------------

TEST(Volume, HeaderFilesOnEightByteBoundariesWithInvertedStateAndErasedRest) {
  Bytes first, second;
  std::string error;
  ASSERT_TRUE(
      BuildDriverFile(DriverSpec(FakeImage(kSubsystemEfiBootServiceDriver, 1001)), &first, &error));
  DriverFileSpec other = DriverSpec(FakeImage(kSubsystemEfiApplication, 10));
  // Flips one bit of the GUID so that the two files in the volume have different names.
  other.FileGuid[0] ^= 1;
  ASSERT_TRUE(BuildDriverFile(other, &second, &error));
  Bytes volume;
  ASSERT_TRUE(BuildVolume({first, second}, &volume, &error)) << error;

  // 56 fixed bytes, one 8-byte block map entry and the 8-byte zero entry that ends the map. 0x48
  // is a multiple of 8, so the first file follows without a gap.
  constexpr size_t kHeader = 0x48;
  EXPECT_EQ(GetLe(volume, 32, 8), volume.size());
  EXPECT_EQ(volume.size() % 4096, 0u);
  EXPECT_EQ(GetLe(volume, 40, 4), 0x4856465Fu);  // "_FVH"
  EXPECT_EQ(GetLe(volume, 48, 2), kHeader);
  EXPECT_EQ(volume[55], 2);                                               // revision
  EXPECT_NE(GetLe(volume, 44, 4) & 0x800, 0u);                            // erase polarity 1
  EXPECT_EQ(GetLe(volume, 56, 4) * GetLe(volume, 60, 4), volume.size());  // the block map
  EXPECT_EQ(GetLe(volume, 64, 8), 0u);                                    // and its end
  EXPECT_EQ(Sum16(volume.data(), kHeader), 0);

  // File alignment counts from the volume's start, not from the end of the header.
  size_t secondAt = AlignUp(kHeader + first.size(), kFileAlignment);
  for (auto [file, at] : {std::pair{&first, kHeader}, std::pair{&second, secondAt}}) {
    Bytes stored(volume.begin() + at, volume.begin() + at + file->size());
    // With erase polarity 1 an erased bit reads 1, so state bits are stored inverted.
    // BuildDriverFile leaves the state plain and BuildVolume inverts it; the plain value is put
    // back here so the rest can be compared whole.
    EXPECT_EQ(stored[kFileStateOffset], static_cast<uint8_t>(~kStateFinished));
    stored[kFileStateOffset] = (*file)[kFileStateOffset];
    EXPECT_EQ(stored, *file);
  }
  size_t end = secondAt + second.size();
  EXPECT_TRUE(std::all_of(volume.begin() + end, volume.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(volume.begin() + kHeader + first.size(), volume.begin() + secondAt,
                          [](uint8_t b) { return b == 0xFF; }));
}

TEST(Volume, APieceThatIsNoWholeFirmwareFileIsRefused) {
  Bytes file;
  std::string error;
  ASSERT_TRUE(
      BuildDriverFile(DriverSpec(FakeImage(kSubsystemEfiBootServiceDriver)), &file, &error));
  // One byte short, so the size in the file's header no longer matches the piece. The ten zero
  // bytes below are too few even for a header.
  Bytes cut(file.begin(), file.end() - 1);
  Bytes volume;
  EXPECT_FALSE(BuildVolume({cut}, &volume, &error));
  EXPECT_FALSE(BuildVolume({Bytes(10, 0)}, &volume, &error));
}

// ---- Option ROM --------------------------------------------------------------------------------

struct RomFields {
  // From the ROM's start, as is ImageOffset.
  size_t Pcir;
  size_t ImageOffset;
  // From the start of the PCIR structure, not of the ROM; 0 means there is no list.
  uint16_t DeviceListOffset;
};

RomFields ReadRomHeaders(const Bytes& rom) {
  return {static_cast<size_t>(GetLe(rom, 0x18, 2)), static_cast<size_t>(GetLe(rom, 0x16, 2)),
          static_cast<uint16_t>(GetLe(rom, GetLe(rom, 0x18, 2) + 8, 2))};
}

std::vector<uint16_t> DeviceList(const Bytes& rom) {
  RomFields f = ReadRomHeaders(rom);
  std::vector<uint16_t> ids;
  if (f.DeviceListOffset == 0) return ids;
  // An ID of 0 ends the list, which is why 0 cannot be packaged as a device.
  for (size_t at = f.Pcir + f.DeviceListOffset; GetLe(rom, at, 2) != 0; at += 2) {
    ids.push_back(static_cast<uint16_t>(GetLe(rom, at, 2)));
  }
  return ids;
}

struct RomCase {
  const char* Name;
  // The first ID also goes into the PCIR structure's own device field.
  std::vector<uint16_t> Ids;
  // Pattern bytes after the image's 0x148 header bytes. For example 1024 - 0x148 - 0x40 = 632
  // gives a 960-byte image, which ends exactly at 1024 when it starts at 0x40.
  size_t ImageBody;
};

class OptionRom : public testing::TestWithParam<RomCase> {};

TEST_P(OptionRom, HeadersDataStructureDeviceListAndImageFollowPciFirmware30) {
  OptionRomSpec spec;
  spec.VendorId = 0x5A1E;
  spec.DeviceIds = GetParam().Ids;
  spec.CodeRevision = 1033;
  spec.Image = FakeImage(kSubsystemEfiBootServiceDriver, GetParam().ImageBody);
  Bytes rom;
  std::string error;
  ASSERT_TRUE(BuildOptionRom(spec, &rom, &error)) << error;

  ASSERT_EQ(rom.size() % kRomUnit, 0u);
  EXPECT_EQ(GetLe(rom, 0, 2), 0xAA55u);
  EXPECT_EQ(GetLe(rom, 2, 2), rom.size() / kRomUnit);  // initialization size
  EXPECT_EQ(GetLe(rom, 4, 4), 0x0EF1u);
  EXPECT_EQ(GetLe(rom, 8, 2), kSubsystemEfiBootServiceDriver);
  EXPECT_EQ(GetLe(rom, 0xA, 2), kMachineX64);
  EXPECT_EQ(GetLe(rom, 0xC, 2), 0u);  // not compressed

  RomFields f = ReadRomHeaders(rom);
  EXPECT_EQ(f.Pcir % 4, 0u);
  EXPECT_EQ(GetLe(rom, f.Pcir, 4), 0x52494350u);  // "PCIR"
  EXPECT_EQ(GetLe(rom, f.Pcir + 4, 2), 0x5A1Eu);
  EXPECT_EQ(GetLe(rom, f.Pcir + 6, 2), spec.DeviceIds.front());
  EXPECT_EQ(GetLe(rom, f.Pcir + 0xA, 2), 0x1Cu);  // length of a revision 3 structure
  EXPECT_EQ(rom[f.Pcir + 0xC], 3);
  EXPECT_EQ(GetLe(rom, f.Pcir + 0xD, 3), kClassDisplayVga);
  EXPECT_EQ(GetLe(rom, f.Pcir + 0x10, 2), rom.size() / kRomUnit);  // image length
  EXPECT_EQ(GetLe(rom, f.Pcir + 0x12, 2), 1033u);
  EXPECT_EQ(rom[f.Pcir + 0x14], 0x03);  // EFI image
  EXPECT_EQ(rom[f.Pcir + 0x15], 0x80);  // the last image

  // A single device is named by the structure's device field alone; the list appears from two
  // devices on and then repeats the first.
  if (spec.DeviceIds.size() > 1) {
    EXPECT_EQ(DeviceList(rom), spec.DeviceIds);
    EXPECT_GE(f.DeviceListOffset, 0x1C);
  } else {
    EXPECT_EQ(f.DeviceListOffset, 0);
  }
  // The image must start clear of the structure and the list. The list takes two bytes per ID and
  // two for its end: 6 bytes for two devices, 82 for forty.
  EXPECT_EQ(f.ImageOffset % 16, 0u);
  EXPECT_GE(f.ImageOffset,
            f.Pcir + 0x1C + (spec.DeviceIds.size() > 1 ? 2 * spec.DeviceIds.size() + 2 : 0));
  EXPECT_EQ(Bytes(rom.begin() + f.ImageOffset, rom.begin() + f.ImageOffset + spec.Image.size()),
            spec.Image);
  EXPECT_TRUE(std::all_of(rom.begin() + f.ImageOffset + spec.Image.size(), rom.end(),
                          [](uint8_t b) { return b == 0; }));
}

// Image sizes that end just before, at and just after a 512-byte unit once headers are added.
const RomCase kRomCases[] = {
    {"one_device_no_list", {0x2100}, 1000},
    {"two_devices", {0x2100, 0x2101}, 1000},
    {"forty_devices", {}, 56000},
    {"image_ending_on_a_unit", {0x2100}, 1024 - 0x148 - 0x40},
    {"image_one_past_a_unit", {0x2100}, 1024 - 0x148 - 0x40 + 1},
};

std::vector<RomCase> RomCases() {
  std::vector<RomCase> cases(std::begin(kRomCases), std::end(kRomCases));
  // Index 2 is "forty_devices", whose IDs are left empty in the table; keep its position when
  // adding cases. It gets 0x2100 to 0x2127.
  for (uint16_t id = 0x2100; id < 0x2100 + 40; id++) cases[2].Ids.push_back(id);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, OptionRom, testing::ValuesIn(RomCases()),
                         [](const testing::TestParamInfo<RomCase>& info) {
                           // Becomes part of the test's name, so case names must be unique and use
                           // only letters, digits and underscores.
                           return info.param.Name;
                         });

TEST(OptionRomRefusal, NoDeviceAListEndingIdApplicationsAndHugeImagesAreRefused) {
  OptionRomSpec good;
  good.VendorId = 0x5A1E;
  good.DeviceIds = {0x2100};
  good.Image = FakeImage(kSubsystemEfiBootServiceDriver);
  // Each case starts as a copy of the good spec and is broken in one respect below, by index; the
  // order of the names and of the assignments must stay the same.
  struct Case {
    const char* Name;
    OptionRomSpec Spec;
  } cases[] = {{"no device", good},
               {"device 0", good},
               {"application", good},
               {"not a PE image", good},
               {"more than 65535 units", good}};
  cases[0].Spec.DeviceIds.clear();
  // Written out, the 0 would end the list after 0x2100 and hide whatever followed it.
  cases[1].Spec.DeviceIds = {0x2100, 0};
  cases[2].Spec.Image = FakeImage(kSubsystemEfiApplication);
  cases[3].Spec.Image = Bytes(600, 0xAB);
  // The body alone fills 65535 units of 512 bytes, the most the 16-bit size fields can express;
  // the headers push it over. This allocates about 32 MiB.
  cases[4].Spec.Image = FakeImage(kSubsystemEfiBootServiceDriver, 0xFFFF * kRomUnit);
  for (const Case& c : cases) {
    Bytes rom;
    std::string error;
    EXPECT_FALSE(BuildOptionRom(c.Spec, &rom, &error)) << c.Name;
    EXPECT_FALSE(error.empty()) << c.Name;
  }
}

// The ROM the build makes holds the real image for every graphics device the driver binds to.
TEST(BuiltOptionRom, NamesTheSupportedVendorAndEveryGraphicsDevice) {
  Bytes rom, image;
  std::string error;
  ASSERT_TRUE(ReadFile(GOP_EFI_DIR "/QueltGop.rom", &rom, &error)) << error;
  ASSERT_TRUE(ReadFile(GOP_EFI_DIR "/QueltGop.efi", &image, &error)) << error;
  // Order matters: the ROM must list the IDs class by class as the driver's table does, with the
  // first one in the device field.
  std::vector<uint16_t> supported;
  for (const DeviceIdList& list : kSupportedDevices.GpuClass) {
    supported.insert(supported.end(), list.Ids, list.Ids + list.Count);
  }
  RomFields f = ReadRomHeaders(rom);
  EXPECT_EQ(GetLe(rom, f.Pcir + 4, 2), kSupportedDevices.VendorId);
  EXPECT_EQ(GetLe(rom, f.Pcir + 6, 2), supported.front());
  // DeviceList returns nothing for a ROM without a list, so this holds only while the driver
  // supports at least two devices.
  EXPECT_EQ(DeviceList(rom), supported);
  EXPECT_EQ(Bytes(rom.begin() + f.ImageOffset, rom.begin() + f.ImageOffset + image.size()), image);
}

}  // namespace
}  // namespace packaging
