// The PE32+ loader. Field offsets are those of the PE/COFF specification (MS-DOS stub, COFF file
// header, PE32+ optional header, section table, base relocation blocks). Every field is read
// through a reader that knows the file's end, so a short or lying header is refused, never
// followed.
#include "sim/firmware/pe_loader.h"

#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>

namespace fakefw {
namespace {

// Protect steps through the image in this unit and mprotect wants page-aligned addresses, so it
// must be a multiple of the host's page size.
constexpr uint64_t kPageBytes = 4096;
// A boot-service driver is a few hundred KiB at most; this only keeps a lying header from asking
// for the address space.
constexpr uint64_t kMaxImageBytes = 256u << 20;

constexpr uint16_t kDosMagic = 0x5A4D;          // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;   // "PE\0\0"
constexpr uint32_t kDosNewHeaderOffset = 0x3C;  // e_lfanew
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kRelocationsStripped = 0x0001;
constexpr size_t kCoffHeaderBytes = 20;
constexpr size_t kSectionHeaderBytes = 40;
constexpr size_t kOptionalHeaderFixedBytes = 112;  // up to the data directories
constexpr uint32_t kDirectoryImport = 1;
constexpr uint32_t kDirectoryBaseRelocation = 5;
constexpr uint32_t kDirectoryTls = 9;
constexpr uint32_t kScnUninitializedData = 0x00000080;
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnWrite = 0x80000000;
constexpr uint16_t kRelAbsolute = 0;
constexpr uint16_t kRelDir64 = 10;

// Little-endian fields of a byte range, bounds-checked.
class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  // Subtracting instead of adding keeps a huge offset or length from wrapping. With 100 bytes,
  // offset 96 and length 8, the test is 8 <= 4 and fails.
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // The accessors do no checking of their own; a successful Has over the range must come first.
  uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(U(at, 2)); }
  uint32_t U32(uint64_t at) const { return static_cast<uint32_t>(U(at, 4)); }
  uint64_t U64(uint64_t at) const { return U(at, 8); }

 private:
  // Builds the value from the highest byte down, so it works at any alignment: bytes 64 86 give
  // 0x86, then 0x8664.
  uint64_t U(uint64_t at, int bytes) const {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--) value = value << 8 | bytes_[at + i];
    return value;
  }
  const uint8_t* bytes_;
  size_t size_;
};

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// 4097 rounded to 4096 gives 8192, and exact multiples stay as they are. The sum must not
// overflow; callers pass values bounded by the image size limit.
uint64_t RoundUp(uint64_t value, uint64_t to) { return (value + to - 1) / to * to; }

// A section header after MapPeImage has adjusted its sizes, so these may differ from the numbers
// in the file.
struct Section {
  std::string name;
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
  uint32_t characteristics;
};

// Leaves the mapping unset, which is how LoadImageFile knows that the observer has not seen the
// image.
PeLoad Refuse(EFI_STATUS status, std::string why) {
  PeLoad load;
  load.status = status;
  load.error = std::move(why);
  return load;
}

// Applies the DIR64 fix-ups of the relocation directory to the image at `base`.
bool Relocate(uint8_t* base, uint64_t imageSize, uint32_t rva, uint32_t size, uint64_t delta,
              std::string* error, EFI_STATUS* status) {
  // Reads the mapped image, not the file, because the directory is given by its address in the
  // image. The sections must therefore be copied into place first.
  Reader image(base, imageSize);
  if (!image.Has(rva, size)) {
    *error = "the base relocation directory lies outside the image";
    return false;
  }
  uint64_t at = rva;
  const uint64_t end = static_cast<uint64_t>(rva) + size;
  // Each block opens with an 8-byte header; fewer than 8 bytes left at the end are ignored.
  while (at + 8 <= end) {
    const uint32_t page = image.U32(at);
    const uint32_t blockBytes = image.U32(at + 4);
    // A size below 8 would not get past the header, and 0 would loop forever; a size beyond the
    // rest would leave the directory.
    if (blockBytes < 8 || blockBytes > end - at) {
      *error = "a base relocation block at " + Hex(at) + " has a bad size " + Hex(blockBytes);
      return false;
    }
    // The top four bits of an entry are the type and the low twelve the offset in the page: 0xA123
    // in page 0x2000 is type 10 (DIR64) at 0x2123.
    for (uint64_t e = at + 8; e + 2 <= at + blockBytes; e += 2) {
      const uint16_t entry = image.U16(e);
      const uint16_t type = entry >> 12;
      const uint64_t target = static_cast<uint64_t>(page) + (entry & 0xFFF);
      // Absolute entries only pad a block to its alignment, so they are skipped before their
      // target is checked.
      if (type == kRelAbsolute) continue;
      if (type != kRelDir64) {
        *status = EFI_UNSUPPORTED;
        *error = "base relocation type " + std::to_string(type) + " at " + Hex(target) +
                 " (only DIR64 is used on x64)";
        return false;
      }
      if (!image.Has(target, 8)) {
        *error = "a DIR64 fix-up at " + Hex(target) + " lies outside the image";
        return false;
      }
      // The target may be unaligned, hence memcpy. `delta` is unsigned and wraps, so an image
      // placed below its linked base is adjusted correctly too.
      uint64_t value;
      memcpy(&value, base + target, 8);
      value += delta;
      memcpy(base + target, &value, 8);
    }
    at += blockBytes;
  }
  return true;
}

}  // namespace

PeMapping::~PeMapping() {
  // `base` is null until MapPeImage has memory to hand over. `size` is the rounded length that was
  // given to mmap.
  if (image_.base != nullptr) munmap(image_.base, image_.size);
}

// Separate from MapPeImage so that LoadImageFile can run its observer in between. Pages covered by
// neither headers nor sections become inaccessible. A failure leaves earlier pages already
// changed, so the caller discards the mapping.
bool PeMapping::Protect(std::string* error) {
  for (size_t page = 0; page < pageProtection_.size(); page++) {
    if (mprotect(image_.base + page * kPageBytes, kPageBytes, pageProtection_[page]) != 0) {
      *error = "mprotect of the image failed";
      return false;
    }
  }
  return true;
}

// Validates the whole layout before allocating anything, then copies headers and sections and
// applies the fix-ups. On success the memory is still readable and writable but not executable;
// call Protect before running the entry.
PeLoad MapPeImage(const uint8_t* bytes, size_t fileSize) {
  const Reader file(bytes, fileSize);
  if (!file.Has(0, kDosNewHeaderOffset + 4) || file.U16(0) != kDosMagic) {
    return Refuse(EFI_LOAD_ERROR, "not a PE image: no MS-DOS header");
  }
  // Held in 64 bits so that adding header sizes to a large file offset cannot wrap.
  const uint64_t pe = file.U32(kDosNewHeaderOffset);
  if (!file.Has(pe, 4 + kCoffHeaderBytes) || file.U32(pe) != kPeSignature) {
    return Refuse(EFI_LOAD_ERROR, "not a PE image: no PE signature at " + Hex(pe));
  }
  const uint64_t coff = pe + 4;
  const uint16_t machine = file.U16(coff);
  if (machine != kMachineX64) {
    return Refuse(EFI_UNSUPPORTED, "machine " + Hex(machine) + " is not x64 (0x8664)");
  }
  const uint16_t sectionCount = file.U16(coff + 2);
  const uint16_t optionalBytes = file.U16(coff + 16);
  const uint16_t characteristics = file.U16(coff + 18);
  const uint64_t opt = coff + kCoffHeaderBytes;
  // The last fixed field read below is at opt + 108 and four bytes long, so 112 bytes cover them
  // all.
  if (optionalBytes < kOptionalHeaderFixedBytes || !file.Has(opt, optionalBytes)) {
    return Refuse(EFI_LOAD_ERROR, "the optional header lies outside the file");
  }
  if (file.U16(opt) != kPe32PlusMagic) {
    return Refuse(EFI_UNSUPPORTED,
                  "optional header magic " + Hex(file.U16(opt)) + " is not PE32+ (0x20b)");
  }
  const uint32_t entryRva = file.U32(opt + 16);
  const uint64_t linkedBase = file.U64(opt + 24);
  const uint32_t sectionAlignment = file.U32(opt + 32);
  const uint32_t imageSize = file.U32(opt + 56);
  const uint32_t headerBytes = file.U32(opt + 60);
  const uint16_t subsystem = file.U16(opt + 68);
  const uint32_t directoryCount = file.U32(opt + 108);
  if (subsystem != kSubsystemEfiApplication && subsystem != kSubsystemEfiBootServiceDriver) {
    return Refuse(EFI_UNSUPPORTED, "subsystem " + std::to_string(subsystem) +
                                       " is neither an EFI application (10) nor an EFI "
                                       "boot-service driver (11)");
  }
  // Zero needs its own test because it would pass the bit trick. For 0x3000, 0x3000 & 0x2FFF is
  // 0x2000, so it is refused.
  if (sectionAlignment == 0 || (sectionAlignment & (sectionAlignment - 1)) != 0) {
    return Refuse(EFI_LOAD_ERROR,
                  "section alignment " + Hex(sectionAlignment) + " is not a power of two");
  }
  // The headers are later copied from the file into the image, so their size has to fit both.
  if (imageSize == 0 || imageSize > kMaxImageBytes || headerBytes > imageSize ||
      !file.Has(0, headerBytes)) {
    return Refuse(EFI_LOAD_ERROR, "image size " + Hex(imageSize) + " or header size " +
                                      Hex(headerBytes) + " does not fit the file");
  }
  // An entry counts only if the directory count and the optional header's size both cover it;
  // otherwise it reads as absent. Entry 5 starts at opt + 152, so it needs an optional header of
  // at least 160 bytes.
  auto directory = [&](uint32_t index, uint32_t* rva, uint32_t* size) {
    *rva = *size = 0;
    const uint64_t at = opt + kOptionalHeaderFixedBytes + 8ull * index;
    if (index >= directoryCount || at + 8 > opt + optionalBytes) return;
    *rva = file.U32(at);
    *size = file.U32(at + 4);
  };
  uint32_t rva = 0, size = 0;
  directory(kDirectoryImport, &rva, &size);
  if (size != 0) {
    return Refuse(EFI_UNSUPPORTED, "the image imports from other images; firmware binds none");
  }
  directory(kDirectoryTls, &rva, &size);
  if (size != 0) return Refuse(EFI_UNSUPPORTED, "the image uses thread-local storage");
  uint32_t relocRva = 0, relocSize = 0;
  directory(kDirectoryBaseRelocation, &relocRva, &relocSize);
  if ((characteristics & kRelocationsStripped) != 0 || relocSize == 0) {
    return Refuse(EFI_LOAD_ERROR,
                  "the image has no base relocations, so it cannot be placed where the "
                  "firmware puts it");
  }

  std::vector<Section> sections;
  // The section table follows the optional header at its declared size, which can exceed the fixed
  // part.
  const uint64_t table = opt + optionalBytes;
  if (!file.Has(table, static_cast<uint64_t>(sectionCount) * kSectionHeaderBytes)) {
    return Refuse(EFI_LOAD_ERROR, "the section table lies outside the file");
  }
  for (uint16_t i = 0; i < sectionCount; i++) {
    const uint64_t at = table + i * kSectionHeaderBytes;
    Section s;
    // A name that uses all eight bytes has no terminator in the file; the ninth byte supplies it.
    char name[9] = {};
    memcpy(name, bytes + at, 8);
    s.name = name;
    s.virtualSize = file.U32(at + 8);
    s.virtualAddress = file.U32(at + 12);
    s.rawSize = file.U32(at + 16);
    s.rawOffset = file.U32(at + 20);
    s.characteristics = file.U32(at + 36);
    // Such a section has nothing to copy; the fresh mapping is already zero. This must precede the
    // next line, or a stale raw size could become the virtual size.
    if ((s.characteristics & kScnUninitializedData) != 0) s.rawSize = 0;
    if (s.virtualSize == 0) s.virtualSize = s.rawSize;
    if (s.rawSize != 0 && !file.Has(s.rawOffset, s.rawSize)) {
      return Refuse(EFI_LOAD_ERROR, "section " + s.name + ": its data (" + Hex(s.rawSize) +
                                        " bytes at " + Hex(s.rawOffset) +
                                        ") lies outside the file of " + Hex(fileSize) + " bytes");
    }
    const uint64_t span = s.virtualSize;
    // The sum is taken in 64 bits: 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 and pass. This
    // check keeps the later copies inside the mapping and off the headers.
    if (s.virtualAddress < headerBytes ||
        static_cast<uint64_t>(s.virtualAddress) + span > imageSize) {
      return Refuse(EFI_LOAD_ERROR, "section " + s.name + " (" + Hex(span) + " bytes at " +
                                        Hex(s.virtualAddress) + ") lies outside the image of " +
                                        Hex(imageSize) + " bytes");
    }
    sections.push_back(s);
  }
  bool entryInCode = false;
  for (const Section& s : sections) {
    // The comparison comes first so that the subtraction cannot underflow. For a section at 0x1000
    // of size 0x200, 0x11FF is inside and 0x1200 is not.
    if ((s.characteristics & kScnExecute) != 0 && entryRva >= s.virtualAddress &&
        entryRva - s.virtualAddress < s.virtualSize) {
      entryInCode = true;
    }
  }
  if (!entryInCode) {
    return Refuse(EFI_LOAD_ERROR, "the entry point " + Hex(entryRva) + " is not in a code section");
  }

  // Placed anywhere the host has room: the fix-ups make the address the loader's choice.
  const uint64_t mappedBytes = RoundUp(imageSize, kPageBytes);
  // Anonymous memory starts as zeros, which supplies uninitialized data and the gaps between
  // sections. It has to be writable for the copies and fix-ups below.
  void* memory =
      mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return Refuse(EFI_OUT_OF_RESOURCES, "no memory for the image");
  PeLoad load;
  // The mapping takes ownership before the fix-ups, so when Relocate fails the memory is released
  // as `load` goes out of scope.
  load.mapping.reset(new PeMapping());
  MappedImage& image = load.mapping->image_;
  image.base = static_cast<uint8_t*>(memory);
  image.size = mappedBytes;
  image.linkedBase = linkedBase;
  image.entry = image.base + entryRva;
  image.subsystem = subsystem;
  memcpy(image.base, bytes, headerBytes);
  std::vector<int>& protection = load.mapping->pageProtection_;
  protection.assign(mappedBytes / kPageBytes, PROT_NONE);
  for (uint64_t page = 0; page < RoundUp(headerBytes, kPageBytes) / kPageBytes; page++) {
    protection[page] = PROT_READ;
  }
  for (const Section& s : sections) {
    // Raw data is often padded in the file: raw 0x200 with virtual 0x1A4 copies only 0x1A4. When
    // the raw size is the smaller one, the rest stays zero.
    memcpy(image.base + s.virtualAddress, bytes + s.rawOffset, std::min(s.rawSize, s.virtualSize));
    const bool writable = (s.characteristics & kScnWrite) != 0;
    const bool executable = (s.characteristics & kScnExecute) != 0;
    const uint64_t span = s.virtualSize;
    image.sections.push_back({s.name, image.base + s.virtualAddress, span, writable, executable});
    const int prot = PROT_READ | (writable ? PROT_WRITE : 0) | (executable ? PROT_EXEC : 0);
    // A section at 0x1800 of size 0x1000 covers pages 1 and 2. Rights are combined with OR, so a
    // page shared by two sections gets the rights of both.
    for (uint64_t page = s.virtualAddress / kPageBytes;
         page < RoundUp(s.virtualAddress + span, kPageBytes) / kPageBytes; page++) {
      protection[page] |= prot;
    }
  }
  // Applied while all pages are writable; after Protect, a fix-up in a read-only or code page
  // would fault.
  const uint64_t delta = reinterpret_cast<uint64_t>(image.base) - linkedBase;
  EFI_STATUS status = EFI_LOAD_ERROR;
  std::string error;
  if (!Relocate(image.base, mappedBytes, relocRva, relocSize, delta, &error, &status)) {
    return Refuse(status, error);
  }
  load.status = EFI_SUCCESS;
  return load;
}

}  // namespace fakefw
