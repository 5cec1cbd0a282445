// The fake firmware's PE32+ loader and the image services around it: a file is checked and
// refused with a status that says why, placed and relocated, made executable only after the
// fix-ups, started natively with the firmware's tables, and freed when it goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/firmware/firmware.h"
#include "tests/support/pe_builder.h"

namespace {

using gop_test::PeBuilder;

// The permissions /proc/self/maps gives the page at `address` ("" when nothing is mapped there).
// The file is read with plain system calls into a static buffer, so that nothing is allocated
// between an unmapping and the look: an allocation could take the freed range and hide it.
std::string PagePermissions(const void* address) {
  // One mebibyte, static to keep it off the stack as well as the heap. Calls share it, so the
  // function must not run on two threads at once.
  static char text[1 << 20];
  const auto at = reinterpret_cast<uint64_t>(address);
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  // A failed open gives "?", which matches no expected value and cannot be mistaken for the empty
  // string of an unmapped page.
  if (fd < 0) return "?";
  size_t length = 0;
  // A read may return less than was asked for, so reading goes on until it returns zero. Starting
  // `got` at 1 enters the loop, an error is turned into 0 to end it, and one byte is kept for the
  // terminator.
  for (ssize_t got = 1; got > 0 && length < sizeof(text) - 1; length += static_cast<size_t>(got)) {
    got = read(fd, text + length, sizeof(text) - 1 - length);
    if (got < 0) got = 0;
  }
  close(fd);
  text[length] = '\0';
  char perms[8] = {};
  for (char* line = text; line != nullptr && *line != '\0';) {
    unsigned long long start = 0, end = 0;
    // The end address of a range is exclusive, hence the strict comparison. `perms` is overwritten
    // line by line and returned at the line whose range holds the address.
    if (std::sscanf(line, "%llx-%llx %4s", &start, &end, perms) == 3 && at >= start && at < end) {
      return perms;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) line++;
  }
  return "";
}

// An entry point that records its two arguments in .data and returns `status`:
//   mov rax, &data; mov [rax], rdx; mov [rax+8], rcx; mov rax, status; ret
PeBuilder RecordingImage(uint64_t status = 0) {
  PeBuilder b;
  // Recording starts at offset 16 of .data: the second argument lands at 16 and the first at 24,
  // clear of the self-pointer stored in the first eight bytes.
  b.MovRaxAddressOf(PeBuilder::kDataRva + 16);
  b.Bytes({0x48, 0x89, 0x10, 0x48, 0x89, 0x48, 0x08});
  b.Bytes({0x48, 0xB8});
  // The immediate operand is little-endian, lowest byte first. EFI_DEVICE_ERROR,
  // 0x8000000000000007, becomes 07, six zero bytes, then 80.
  for (int i = 0; i < 8; i++) b.code.push_back(static_cast<uint8_t>(status >> (8 * i)));
  b.Bytes({0xC3});
  // A pointer in .data to .data itself, which the fix-ups move too.
  const uint64_t self = PeBuilder::Linked(PeBuilder::kDataRva);
  memcpy(b.data.data(), &self, 8);
  b.dir64.push_back(PeBuilder::kDataRva);
  return b;
}

class ImagesTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(fw.Misuses().empty()) << fw.MisuseReport(); }

  // The file bytes are gone when this returns, so what the tests read afterwards is the loaded
  // image and not the file.
  EFI_STATUS Load(const PeBuilder& b, EFI_HANDLE* image, std::string* error = nullptr) {
    const std::vector<uint8_t> file = b.Build();
    return fw.LoadImageFile(file.data(), file.size(), "test image", image, error);
  }
  // Reads eight bytes at an offset into the loaded .data section. The image must still be loaded,
  // as the pointer from ImageMemory is used unchecked.
  uint64_t DataWord(EFI_HANDLE image, uint32_t offset) {
    uint64_t value = 0;
    memcpy(&value, fw.ImageMemory(image)->base + PeBuilder::kDataRva + offset, 8);
    return value;
  }

  vhw::VirtualClock clock;
  fakefw::Firmware fw{clock};
};

TEST_F(ImagesTest, ImageIsPlacedRelocatedAndMadeExecutableOnlyAfterTheFixUps) {
  EFI_HANDLE image = nullptr;
  std::string error;
  ASSERT_EQ(Load(RecordingImage(), &image, &error), EFI_SUCCESS) << error;
  const fakefw::MappedImage* memory = fw.ImageMemory(image);
  ASSERT_NE(memory, nullptr);
  const uint64_t base = reinterpret_cast<uint64_t>(memory->base);
  // If the image landed at its linked base, the self-pointer would be right without any fix-up and
  // the next check would prove nothing.
  EXPECT_NE(base, PeBuilder::kLinkedBase);
  EXPECT_EQ(DataWord(image, 0), base + PeBuilder::kDataRva) << "a DIR64 fix-up in .data";
  // The last letter means a private mapping. None of the three regions checked is both writable
  // and executable.
  EXPECT_EQ(PagePermissions(memory->base), "r--p") << "headers";
  EXPECT_EQ(PagePermissions(memory->base + PeBuilder::kTextRva), "r-xp");
  EXPECT_EQ(PagePermissions(memory->base + PeBuilder::kDataRva), "rw-p");

  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(
      fw.InterfaceOf(image, EFI_LOADED_IMAGE_PROTOCOL_GUID));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->ImageBase, memory->base);
  EXPECT_EQ(loaded->ImageSize, memory->size);
  EXPECT_EQ(loaded->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(loaded->SystemTable, fw.SystemTable());
  EXPECT_EQ(loaded->Unload, nullptr);
  EXPECT_EQ(DataWord(image, 16), 0u) << "nothing runs before StartImage";

  ASSERT_EQ(fw.StartImage(image), EFI_SUCCESS);
  // The Microsoft x64 convention used by EFI passes the image handle in rcx and the system table
  // in rdx, and the entry code stores rdx first.
  EXPECT_EQ(DataWord(image, 16), reinterpret_cast<uint64_t>(fw.SystemTable()));
  EXPECT_EQ(DataWord(image, 24), reinterpret_cast<uint64_t>(image));
  EXPECT_EQ(fw.StartImage(image), EFI_INVALID_PARAMETER) << "started twice";
  // The entry left the Unload field null, so the firmware has no way to ask the driver to clean up
  // and must keep it.
  EXPECT_EQ(fw.UnloadImage(image), EFI_UNSUPPORTED) << "a started driver without Unload stays";
}

// These two play the driver's Unload function, one agreeing and one refusing. The test writes them
// into the loaded-image protocol, where a real driver's entry would set its own.
EFI_STATUS EFIAPI AcceptUnload(EFI_HANDLE) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI RefuseUnload(EFI_HANDLE) { return EFI_ACCESS_DENIED; }

TEST_F(ImagesTest, UnloadCallsTheImagesUnloadAndFreesItsMemory) {
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(Load(RecordingImage(), &image), EFI_SUCCESS);
  ASSERT_EQ(fw.StartImage(image), EFI_SUCCESS);
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(
      fw.InterfaceOf(image, EFI_LOADED_IMAGE_PROTOCOL_GUID));
  // Saved while the image is loaded, because its memory record cannot be asked for after the
  // unload. Later it serves as an address to look up and is not read through.
  uint8_t* base = fw.ImageMemory(image)->base;
  loaded->Unload = RefuseUnload;
  // The refusal status reaches the caller unchanged, and both the handle and the executable
  // mapping stay.
  EXPECT_EQ(fw.UnloadImage(image), EFI_ACCESS_DENIED);
  EXPECT_TRUE(fw.IsHandle(image));
  EXPECT_EQ(PagePermissions(base + PeBuilder::kTextRva), "r-xp");
  loaded->Unload = AcceptUnload;
  EXPECT_EQ(fw.UnloadImage(image), EFI_SUCCESS);
  EXPECT_FALSE(fw.IsHandle(image));
  EXPECT_EQ(PagePermissions(base + PeBuilder::kTextRva), "") << "the image's memory is freed";
}

// The entry never ran, so there is nothing for the image to clean up and no Unload function is
// needed.
TEST_F(ImagesTest, ImageNotStartedUnloadsAtOnce) {
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(Load(RecordingImage(), &image), EFI_SUCCESS);
  uint8_t* base = fw.ImageMemory(image)->base;
  EXPECT_EQ(fw.UnloadImage(image), EFI_SUCCESS);
  EXPECT_FALSE(fw.IsHandle(image));
  EXPECT_EQ(PagePermissions(base), "");
}

TEST_F(ImagesTest, DriverWhoseEntryFailsAndApplicationThatReturnedAreUnloaded) {
  EFI_HANDLE driver = nullptr;
  ASSERT_EQ(Load(RecordingImage(EFI_DEVICE_ERROR), &driver), EFI_SUCCESS);
  // The entry's own status is returned, and the failed driver is gone without a call to
  // UnloadImage.
  EXPECT_EQ(fw.StartImage(driver), EFI_DEVICE_ERROR);
  EXPECT_FALSE(fw.IsHandle(driver));

  PeBuilder app = RecordingImage();
  // The same code as the driver, marked as an application. That one field changes the memory type
  // and makes a successful return end the image.
  app.subsystem = fakefw::kSubsystemEfiApplication;
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(Load(app, &image), EFI_SUCCESS);
  // The type has to be read before StartImage, which removes the handle and its protocols when the
  // entry returns.
  EXPECT_EQ(
      static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(fw.InterfaceOf(image, EFI_LOADED_IMAGE_PROTOCOL_GUID))
          ->ImageCodeType,
      EfiLoaderCode);
  EXPECT_EQ(fw.StartImage(image), EFI_SUCCESS);
  EXPECT_FALSE(fw.IsHandle(image)) << "an application goes when its entry returns";
}

// Each case breaks the builder's fields or the bytes it built.
struct Refusal {
  // Also used as the suffix of the gtest name, so it must be unique and made of letters and
  // digits.
  const char* name;
  // Called twice: with a null vector before the build, to change builder fields, and with the
  // built bytes afterwards. A case that edits bytes must therefore test the pointer first.
  void (*breakIt)(PeBuilder&, std::vector<uint8_t>*);
  EFI_STATUS status;
  // A fragment the error text must contain, so a file refused for some other reason with the same
  // status still fails the test.
  const char* why;
};

const Refusal kRefusals[] = {
    {"WrongMachine", [](PeBuilder& b, std::vector<uint8_t>*) { b.machine = 0x14C; },
     EFI_UNSUPPORTED, "machine 0x14c is not x64"},
    {"Pe32NotPe32Plus", [](PeBuilder& b, std::vector<uint8_t>*) { b.magic = 0x10B; },
     EFI_UNSUPPORTED, "is not PE32+"},
    {"RuntimeDriverSubsystem", [](PeBuilder& b, std::vector<uint8_t>*) { b.subsystem = 12; },
     EFI_UNSUPPORTED, "subsystem 12 is neither"},
    {"NoRelocations", [](PeBuilder& b, std::vector<uint8_t>*) { b.withRelocations = false; },
     EFI_LOAD_ERROR, "no base relocations"},
    {"RelocationsStrippedFlag",
     [](PeBuilder& b, std::vector<uint8_t>*) { b.characteristics |= 0x0001; }, EFI_LOAD_ERROR,
     "no base relocations"},
    {"HighLowRelocation", [](PeBuilder& b, std::vector<uint8_t>*) { b.relocationType = 3; },
     EFI_UNSUPPORTED, "base relocation type 3"},
    {"Imports", [](PeBuilder& b, std::vector<uint8_t>*) { b.withImport = true; }, EFI_UNSUPPORTED,
     "imports"},
    {"SectionOutsideTheFile",
     [](PeBuilder& b, std::vector<uint8_t>*) { b.textRawOffsetShift = 0x100000; }, EFI_LOAD_ERROR,
     "section .text: its data"},
    {"EntryOutsideTheCode",
     [](PeBuilder& b, std::vector<uint8_t>*) { b.entryRva = PeBuilder::kDataRva; }, EFI_LOAD_ERROR,
     "entry point 0x2000 is not in a code section"},
    {"NoMsDosHeader",
     [](PeBuilder&, std::vector<uint8_t>* f) {
       if (f) (*f)[0] = 'X';
     },
     EFI_LOAD_ERROR, "no MS-DOS header"},
    {"TruncatedHeaders",
     [](PeBuilder&, std::vector<uint8_t>* f) {
       // The three truncations, to 0x90, 0x150 and 0x1F0 bytes (144, 336 and 496), cut the headers
       // later and later, so each one gets past the check that stops the one before.
       if (f) f->resize(0x90);
     },
     EFI_LOAD_ERROR, "no PE signature"},
    {"OptionalHeaderCutOff",
     [](PeBuilder&, std::vector<uint8_t>* f) {
       if (f) f->resize(0x150);
     },
     EFI_LOAD_ERROR, "optional header lies outside the file"},
    {"HeadersLongerThanTheFile",
     [](PeBuilder&, std::vector<uint8_t>* f) {
       if (f) f->resize(0x1F0);
     },
     EFI_LOAD_ERROR, "does not fit the file"},
};

// Inherits the images fixture, so its TearDown also verifies that refusing a bad file is not
// recorded as a misuse.
class ImageRefusals : public ImagesTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ImageRefusals, FileIsRefusedWithAStatusAndAReason) {
  PeBuilder b = RecordingImage();
  GetParam().breakIt(b, nullptr);
  std::vector<uint8_t> file = b.Build();
  // Changes made to the builder by this second call have no effect, since the file is already
  // built; what counts now is the edit to the bytes.
  GetParam().breakIt(b, &file);
  EFI_HANDLE image = nullptr;
  std::string error;
  EXPECT_EQ(fw.LoadImageFile(file.data(), file.size(), "broken", &image, &error),
            GetParam().status);
  EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
  EXPECT_EQ(image, nullptr);
  // A refused file must leave no handle and no entry in the image list.
  EXPECT_TRUE(fw.Images().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, ImageRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           // Names each instance after its case in place of an index.
                           return std::string(info.param.name);
                         });

// Sees every image the loader places, while it is still writable and not executable.
struct Watcher final : fakefw::ImageObserver {
  bool ImageMapped(const std::string& name, fakefw::MappedImage& image,
                   std::string* error) override {
    names.push_back(name);
    // Taken during the callback, because the permissions change once the observer has agreed and
    // the loader goes on.
    textPermissions = PagePermissions(image.base + PeBuilder::kTextRva);
    // Offset 40 lies beyond the self-pointer and the two recorded arguments, which end at offset
    // 32, so the patch disturbs neither.
    image.base[PeBuilder::kDataRva + 40] = 0x5A;  // a patch of the loaded copy
    // The observer provides the reason and the loader passes it on to the caller of the load.
    if (refuse) *error = "the watcher refuses it";
    return !refuse;
  }
  // Stores the base address as a value to compare later; the memory behind it is about to go.
  void ImageUnmapping(const fakefw::MappedImage& image) override { gone.push_back(image.base); }
  std::vector<std::string> names;
  std::string textPermissions;
  std::vector<uint8_t*> gone;
  bool refuse = false;
};

TEST_F(ImagesTest, ObserverSeesTheImageBeforeItIsExecutableAndWhenItGoes) {
  Watcher watcher;
  fw.SetImageObserver(&watcher);
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(Load(RecordingImage(), &image), EFI_SUCCESS);
  EXPECT_EQ(watcher.names, std::vector<std::string>{"test image"});
  EXPECT_EQ(watcher.textPermissions, "rw-p");
  // The byte written in the callback is still there after loading, so the observer was given the
  // real image and not a temporary copy.
  EXPECT_EQ(fw.ImageMemory(image)->base[PeBuilder::kDataRva + 40], 0x5A);
  uint8_t* base = fw.ImageMemory(image)->base;
  ASSERT_EQ(fw.UnloadImage(image), EFI_SUCCESS);
  EXPECT_EQ(watcher.gone, std::vector<uint8_t*>{base});

  watcher.refuse = true;
  std::string error;
  EXPECT_EQ(Load(RecordingImage(), &image, &error), EFI_LOAD_ERROR);
  EXPECT_EQ(error, "the watcher refuses it");
  // One entry from the unload above and one from the refused load: an image the observer turns
  // down is still announced when its memory goes.
  EXPECT_EQ(watcher.gone.size(), 2u);
  // The watcher is a local and is destroyed before the fixture's firmware, which must not be left
  // holding a pointer to it.
  fw.SetImageObserver(nullptr);
}

TEST_F(ImagesTest, BootServiceLoadImageTakesASourceBufferFromAnImage) {
  EFI_HANDLE parent = nullptr;
  ASSERT_EQ(fw.LoadHostImage([](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }, "parent",
                             &parent),
            EFI_SUCCESS);
  EFI_BOOT_SERVICES* bs = fw.BootServices();
  std::vector<uint8_t> file = RecordingImage().Build();
  EFI_HANDLE image = nullptr;
  // A valid file is passed here, so the missing parent is the one thing wrong with the call.
  EXPECT_EQ(bs->LoadImage(FALSE, nullptr, nullptr, file.data(), file.size(), &image),
            EFI_INVALID_PARAMETER)
      << "no parent image";
  // Neither a buffer nor a path is given, so there is nothing to load. This is an ordinary failure
  // and adds no misuse, as the count of one further down shows.
  EXPECT_EQ(bs->LoadImage(FALSE, parent, nullptr, nullptr, 0, &image), EFI_NOT_FOUND);
  ASSERT_EQ(bs->LoadImage(FALSE, parent, nullptr, file.data(), file.size(), &image), EFI_SUCCESS);
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(
      fw.InterfaceOf(image, EFI_LOADED_IMAGE_PROTOCOL_GUID));
  EXPECT_EQ(loaded->ParentHandle, parent);
  // A non-zero start value proves that StartImage writes the size even when the image leaves no
  // exit data.
  UINTN exitDataSize = 99;
  EXPECT_EQ(bs->StartImage(image, &exitDataSize, nullptr), EFI_SUCCESS);
  EXPECT_EQ(exitDataSize, 0u);
  EXPECT_EQ(DataWord(image, 16), reinterpret_cast<uint64_t>(fw.SystemTable()));
  // Refused calls count too: two failures and one success make three. The fourth LoadImage call
  // comes after this check.
  EXPECT_EQ(fw.ServiceCalls("LoadImage"), 3u);
  EXPECT_EQ(fw.ServiceCalls("StartImage"), 1u);

  // A path holding just the four-byte end node. Asking for a load by path is recorded as a misuse
  // besides returning not found, because the fake has no files behind it.
  EFI_DEVICE_PATH_PROTOCOL end = {0x7F, 0xFF, {4, 0}};
  EXPECT_EQ(bs->LoadImage(FALSE, parent, &end, nullptr, 0, &image), EFI_NOT_FOUND);
  ASSERT_EQ(fw.Misuses().size(), 1u);
  EXPECT_NE(fw.Misuses()[0].message.find("no files to load"), std::string::npos);
  fw.ClearMisuses();
}

}  // namespace
