// The fake firmware's pool memory (accounting, fill pattern, fault injection, unknown frees), its
// memory helpers and table headers, and the PCI function it offers for the graphics controller.
#include <gtest/gtest.h>
#include <string.h>

#include "sim/firmware/firmware.h"

namespace {

// Drives the simulated firmware through the same boot-service and protocol tables that an image
// would call, then compares returned statuses with the state the simulator exposes. PoolTest
// builds a new firmware on a virtual clock for each test. PciFunctionTest extends it with a
// 4096-byte configuration model, registers the controller over that model and fetches its PCI
// interface by handle. TearDown fails a test that leaves a recorded misuse behind, so one that
// provokes a misuse on purpose must call ClearMisuses before it ends.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { bs = fw.BootServices(); }
  void TearDown() override { EXPECT_TRUE(fw.Misuses().empty()) << fw.MisuseReport(); }

  // The status check is not fatal, so the caller carries on with whatever pointer came back. The
  // buffer starts as null, so a refusal that leaves it untouched returns null.
  void* Allocate(UINTN size, EFI_STATUS expected = EFI_SUCCESS) {
    void* buffer = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, size, &buffer), expected);
    return buffer;
  }

  // Must stay declared before fw, which is constructed from it: members are built in declaration
  // order and destroyed in reverse.
  vhw::VirtualClock clock;
  fakefw::Firmware fw{clock};
  EFI_BOOT_SERVICES* bs = nullptr;
};

TEST_F(PoolTest, LiveAllocationsAreListedAndFreshPoolIsNotZero) {
  auto* first = static_cast<uint8_t*>(Allocate(24));
  void* second = Allocate(100);
  // A zero-byte request still yields a real pointer, takes sequence number 3 and has to be freed
  // like the others.
  void* third = Allocate(0);
  ASSERT_NE(third, nullptr);
  // The fill must have no zero byte, so code that wrongly relies on cleared pool memory shows up.
  for (int i = 0; i < 24; i++) ASSERT_NE(first[i], 0) << "byte " << i;
  // Freeing the middle allocation leaves sequences 1 and 3 in the list, which shows that numbers
  // are not reassigned, while the total count stays 3.
  ASSERT_EQ(bs->FreePool(second), EFI_SUCCESS);
  auto live = fw.LiveAllocations();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].address, first);
  EXPECT_EQ(live[0].size, 24u);
  EXPECT_EQ(live[0].sequence, 1u);
  EXPECT_EQ(live[0].origin, "host");
  EXPECT_EQ(live[1].sequence, 3u);
  EXPECT_EQ(fw.AllocationCount(), 3u);

  // An allocation made by an image's code says where it came from.
  void* fromImage = nullptr;
  // The lambda runs as the image's entry point. Its allocation outlives that call, so it is still
  // the last live entry afterwards and the test must free it.
  fw.LoadHostImage(
      [&](EFI_HANDLE, EFI_SYSTEM_TABLE* t) {
        return t->BootServices->AllocatePool(EfiBootServicesData, 8, &fromImage);
      },
      "tagged");
  EXPECT_EQ(fw.LiveAllocations().back().origin, "tagged entry");
  bs->FreePool(fromImage);

  EXPECT_EQ(bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(7), 8, &fromImage), EFI_INVALID_PARAMETER)
      << "conventional memory is not a pool type";
  // With a 64-bit UINTN this asks for 0x7FFFFFFFFFFFFFFF bytes. The empty list at the end also
  // proves that neither refused request was recorded as live.
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, ~UINTN{0} / 2, &fromImage), EFI_OUT_OF_RESOURCES)
      << "a size no firmware could serve";
  bs->FreePool(first);
  bs->FreePool(third);
  EXPECT_TRUE(fw.LiveAllocations().empty());
}

TEST_F(PoolTest, FreeingWhatIsNotPoolIsAMisuse) {
  void* buffer = Allocate(16);
  int onStack = 0;
  EXPECT_EQ(bs->FreePool(&onStack), EFI_INVALID_PARAMETER);
  ASSERT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(buffer), EFI_INVALID_PARAMETER) << "freed twice";
  // The valid free adds no entry: index 0 is the stack address and index 1 is the second free of
  // the buffer.
  ASSERT_EQ(fw.Misuses().size(), 2u);
  EXPECT_NE(fw.Misuses()[1].message.find("which is not allocated pool"), std::string::npos);
  fw.ClearMisuses();
}

TEST_F(PoolTest, InjectedFaultsRefuseTheChosenAllocations) {
  // Affects one request only, counted from here: a succeeds, the next is refused and b succeeds
  // again.
  fw.FailNthAllocation(2);
  void* a = Allocate(8);
  Allocate(8, EFI_OUT_OF_RESOURCES);
  void* b = Allocate(8);
  EXPECT_EQ(fw.InjectedAllocationFailures(), 1u);
  EXPECT_EQ(fw.AllocationCount(), 3u) << "a refused request counts";

  // Buffers the firmware allocates for its callers are pool requests like any other.
  fw.FailAllocationsAfter(1);
  // The limit counts from the FailAllocationsAfter call, not from the three earlier requests, so c
  // is the one allocation still served.
  void* c = Allocate(8);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EXPECT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles),
            EFI_NOT_FOUND);  // no handles yet: nothing to allocate
  EFI_HANDLE handle = nullptr;
  int protocol = 0;
  const EFI_GUID guid = {1, 2, 3, {4}};
  // Installing succeeds although pool requests are now being refused. It gives LocateHandleBuffer
  // a handle to return, so that the next call gets as far as its allocation.
  ASSERT_EQ(fw.InstallProtocol(&handle, guid, &protocol), EFI_SUCCESS);
  EXPECT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles),
            EFI_OUT_OF_RESOURCES);
  // Still refused: unlike FailNthAllocation, this fault lasts until it is cleared.
  Allocate(8, EFI_OUT_OF_RESOURCES);
  fw.ClearAllocationFaults();
  void* d = Allocate(8);
  for (void* p : {a, b, c, d}) bs->FreePool(p);
  EXPECT_TRUE(fw.LiveAllocations().empty());
}

TEST_F(PoolTest, MemoryHelpersAndTableHeaders) {
  const char digits[] = "123456789";
  UINT32 crc = 0;
  ASSERT_EQ(bs->CalculateCrc32(const_cast<char*>(digits), 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);  // the CRC-32 check value of "123456789"
  EXPECT_EQ(bs->CalculateCrc32(const_cast<char*>(digits), 0, &crc), EFI_INVALID_PARAMETER);

  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Source bytes 0 to 4 overlap destination bytes 2 to 6. A plain ascending byte copy would reread
  // its own output and give 1 2 1 2 1 2 1 8 instead of 1 2 1 2 3 4 5 8.
  bs->CopyMem(bytes + 2, bytes, 5);  // overlapping, forwards
  EXPECT_EQ(memcmp(bytes, "\x01\x02\x01\x02\x03\x04\x05\x08", 8), 0);
  // The size comes before the value, the reverse of memset. Bytes 0 to 2 change and byte 3 keeps
  // the 2 copied above.
  bs->SetMem(bytes, 3, 0xEE);
  EXPECT_EQ(bytes[2], 0xEE);
  EXPECT_EQ(bytes[3], 0x02);

  // Each table's CRC covers its header and body with the CRC field read as zero.
  EFI_SYSTEM_TABLE* st = fw.SystemTable();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->BootServices, bs);
  EXPECT_EQ(bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(bs->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  // The field is zeroed in a copy so that the live table keeps its stored CRC for the comparison.
  EFI_BOOT_SERVICES copy = *bs;
  copy.Hdr.CRC32 = 0;
  ASSERT_EQ(bs->CalculateCrc32(&copy, sizeof copy, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, bs->Hdr.CRC32);

  ASSERT_NE(st->ConOut, nullptr);
  st->ConOut->OutputString(st->ConOut, u"hello\r\n");
  EXPECT_EQ(fw.ConsoleText(), "hello\r\n");
}

// A configuration space of 256 bytes that logs nothing and checks the widths it is given.
class ConfigSpace : public fakefw::PciConfigModel {
 public:
  // Copies width bytes into the low end of a zeroed value, so narrow reads come back zero-extended
  // on a little-endian host. The range is not checked here: offset + width must stay within the
  // array.
  uint32_t ConfigRead(uint32_t offset, uint8_t width) override {
    EXPECT_TRUE(width == 1 || width == 2 || width == 4);
    EXPECT_EQ(offset % width, 0u);
    uint32_t value = 0;
    memcpy(&value, bytes + offset, width);
    reads++;
    return value;
  }
  void ConfigWrite(uint32_t offset, uint8_t width, uint32_t value) override {
    EXPECT_TRUE(width == 1 || width == 2 || width == 4);
    memcpy(bytes + offset, &value, width);
  }
  uint16_t Command() const { return static_cast<uint16_t>(bytes[4] | (bytes[5] << 8)); }
  uint8_t bytes[4096] = {};
  // Counts calls to the model, not bytes, so a test can tell how a transfer was split.
  int reads = 0;
};

class PciFunctionTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // Each byte encodes its own offset, so a read from the wrong place is visible: offset 0x3D
    // holds 0x7D.
    for (int i = 0; i < 64; i++) config.bytes[i] = static_cast<uint8_t>(0x40 + i);
    config.bytes[4] = 0;  // command register: nothing enabled
    config.bytes[5] = 0;
    controller = fw.AddGraphicsController(config);
    // A fatal failure in SetUp makes gtest skip the test body, so tests can use controller and io
    // without checking them.
    ASSERT_NE(controller, nullptr);
    void* interface = nullptr;
    ASSERT_EQ(bs->HandleProtocol(controller, &EFI_PCI_IO_PROTOCOL_GUID, &interface), EFI_SUCCESS);
    io = static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
  }

  ConfigSpace config;
  EFI_HANDLE controller = nullptr;
  EFI_PCI_IO_PROTOCOL* io = nullptr;
};

TEST_F(PciFunctionTest, TheControllerCarriesItsPciPath) {
  // PciRoot(0)/Pci(2,0)/End: ACPI node with _HID PNP0A03, PCI node (function, then device), end.
  const uint8_t expected[] = {0x02, 0x01, 12,   0, 0xD0, 0x41, 0x03, 0x0A, 0,    0, 0,
                              0,    0x01, 0x01, 6, 0,    0,    2,    0x7F, 0xFF, 4, 0};
  void* path = nullptr;
  ASSERT_EQ(bs->HandleProtocol(controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path), EFI_SUCCESS);
  // Compares 22 bytes: 12 for the ACPI node, 6 for the PCI node and 4 for the end node. The _HID
  // 0x0A0341D0 is stored low byte first, as D0 41 03 0A.
  EXPECT_EQ(memcmp(path, expected, sizeof expected), 0);
  EXPECT_EQ(fw.DescribeHandle(controller), "'graphics controller 0:2.0'");
  auto getLocation =
      reinterpret_cast<EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL*, UINTN*, UINTN*, UINTN*, UINTN*)>(
          io->GetLocation);
  // Starting at 9 makes an output that was never written fail the checks below, including the
  // summed one.
  UINTN segment = 9, bus = 9, device = 9, function = 9;
  ASSERT_EQ(getLocation(io, &segment, &bus, &device, &function), EFI_SUCCESS);
  EXPECT_EQ(device, 2u);
  EXPECT_EQ(function + segment + bus, 0u);
  EXPECT_EQ(fw.AddGraphicsController(config), nullptr) << "one handle per function";
  fw.ClearMisuses();
}

TEST_F(PciFunctionTest, ConfigurationReadsGoThroughTheModel) {
  uint32_t header[16] = {};
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0, 16, header), EFI_SUCCESS);
  EXPECT_EQ(memcmp(header, config.bytes, 64), 0);
  // One model read per 32-bit element: 16 elements cover the 64 patterned bytes.
  EXPECT_EQ(config.reads, 16);

  uint8_t byte = 0;
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint8, 0x3D, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0x40 + 0x3D);
  uint16_t word = 0x1234;
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint16, 0x40, 1, &word), EFI_SUCCESS);
  EXPECT_EQ(config.bytes[0x40], 0x34);

  // Expected values: UEFI 2.x EFI_PCI_IO_PROTOCOL.Pci.Read, "Status Codes Returned".
  struct Case {
    const char* what;
    EFI_PCI_IO_PROTOCOL_WIDTH width;
    uint32_t offset;
    UINTN count;
    EFI_STATUS expected;
  };
  // The second case starts inside the space, but 4092 + 2 * 4 = 4100 exceeds 4096, so the whole
  // transfer counts. The misaligned case must be refused before it reaches the model, whose own
  // alignment check would fail the test.
  const Case cases[] = {
      {"misaligned", EfiPciIoWidthUint32, 2, 1, EFI_UNSUPPORTED},
      {"past the configuration space", EfiPciIoWidthUint32, 4092, 2, EFI_UNSUPPORTED},
      {"bad width", EfiPciIoWidthMaximum, 0, 1, EFI_INVALID_PARAMETER},
  };
  uint32_t sink[4] = {};
  for (const Case& c : cases) {
    EXPECT_EQ(io->Pci.Read(io, c.width, c.offset, c.count, sink), c.expected) << c.what;
  }
  EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PciFunctionTest, AttributesAreTheCommandRegisterEnables) {
  UINT64 result = 0;
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationSupported, 0, &result), EFI_SUCCESS);
  EXPECT_EQ(result, EFI_PCI_DEVICE_ENABLE);

  config.bytes[4] = 0x40;  // an unrelated command bit is kept
  // I/O, memory and bus master are command bits 0 to 2, so 0x40 becomes 0x47. Disabling I/O then
  // clears bit 0 and leaves 0x46.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, EFI_PCI_DEVICE_ENABLE, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(config.Command(), 0x47);
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_IO, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(config.Command(), 0x46);
  // Bit 6 is still set in the register but must not appear among the reported attributes.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &result), EFI_SUCCESS);
  EXPECT_EQ(result, EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);

  // What is written to the register directly (as through 0xCF8) is what Get reports.
  config.bytes[4] = 0x01;
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &result), EFI_SUCCESS);
  EXPECT_EQ(result, EFI_PCI_IO_ATTRIBUTE_IO);

  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, 0x0008, nullptr), EFI_UNSUPPORTED)
      << "legacy VGA decoding is not offered";
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationMaximum, 0, &result),
            EFI_INVALID_PARAMETER);
}

}  // namespace
