// PCI functions on the handle database: a handle with the device path PciRoot(0)/Pci(d,f)/End
// and an EFI_PCI_IO_PROTOCOL whose configuration accesses and attributes go to the host's model
// of that function's configuration space. Attributes are the decode and bus-master enables of the
// command register, so that whatever the driver enables here it later sees through 0xCF8/0xCFC.
#include <string.h>

#include "sim/firmware/firmware_core.h"

namespace fakefw::detail {

namespace {

constexpr uint64_t kPciFunctionSignature = 0x4E4F4954434E5546ULL;  // "FUNCTION"
constexpr uint32_t kConfigSpaceBytes = 4096;  // PCI Express extended configuration space
constexpr uint32_t kCommandRegister = 0x04;
constexpr uint16_t kCommandIoEnable = 1u << 0;
constexpr uint16_t kCommandMemoryEnable = 1u << 1;
constexpr uint16_t kCommandBusMaster = 1u << 2;
// Keep this in step with kAttributeBits: an attribute listed here without a row there would be
// accepted by Set and Enable but change nothing.
constexpr uint64_t kSupportedAttributes =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

// Pairs a protocol attribute with its command register bit. One table serves both directions of
// the conversion, so what Get reports matches what Set writes.
struct AttributeBit {
  uint64_t attribute;
  uint16_t command;
};
constexpr AttributeBit kAttributeBits[] = {
    {EFI_PCI_IO_ATTRIBUTE_IO, kCommandIoEnable},
    {EFI_PCI_IO_ATTRIBUTE_MEMORY, kCommandMemoryEnable},
    {EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, kCommandBusMaster},
};

}  // namespace

namespace {

// Turns a protocol pointer back into its record, which works only while `pciIo` sits at the very
// start of PciFunctionRecord. Returns null after recording a misuse that names `member`.
PciFunctionRecord* RecordOf(EFI_PCI_IO_PROTOCOL* self, const char* member) {
  auto* record = reinterpret_cast<PciFunctionRecord*>(self);
  Core* core = ActiveCoreOrNull();
  bool known = false;
  if (core != nullptr) {
    for (const auto& owned : core->pciFunctions) known = known || owned.get() == record;
  }
  // The address is matched against the core's own list first, so the signature of an unknown
  // pointer is never read.
  if (!known || record->signature != kPciFunctionSignature) {
    ActiveCore().RecordMisuse(std::string("PCI I/O ") + member +
                              " called with a This that is no PCI I/O instance");
    return nullptr;
  }
  return record;
}

// Read from the model on each call and not cached, so a change made to the register by another
// route shows up in the attributes at once.
uint16_t ReadCommand(PciFunctionRecord* record) {
  return static_cast<uint16_t>(record->model->ConfigRead(kCommandRegister, 2));
}

// Bits without a table row are dropped: command 0x0406 gives MEMORY | BUS_MASTER, and 0x0400 has
// no attribute.
uint64_t AttributesFromCommand(uint16_t command) {
  uint64_t attributes = 0;
  for (const AttributeBit& bit : kAttributeBits) {
    if ((command & bit.command) != 0) attributes |= bit.attribute;
  }
  return attributes;
}

// Sets or clears the three tabled bits and keeps the rest. With 0x0403 and MEMORY | BUS_MASTER,
// the I/O bit is cleared, the memory bit stays and bus master is added, giving 0x0406.
uint16_t CommandWithAttributes(uint16_t command, uint64_t attributes) {
  for (const AttributeBit& bit : kAttributeBits) {
    command = static_cast<uint16_t>((attributes & bit.attribute) ? (command | bit.command)
                                                                 : (command & ~bit.command));
  }
  return command;
}

// One configuration access of 1, 2, 4 or 8 bytes (the last as two double words).
void ConfigAccess(PciFunctionRecord* record, bool write, uint32_t offset, uint32_t bytes,
                  uint8_t* data) {
  // Sizes 1, 2 and 4 go round once. Eight bytes at 0x10 become accesses at 0x10 and 0x14, low half
  // first.
  for (uint32_t done = 0; done < bytes; done += 4) {
    uint32_t width = bytes < 4 ? bytes : 4;
    uint32_t value = 0;
    if (write) {
      // memcpy copes with a caller's buffer at any alignment. For narrow writes `value` was
      // zeroed, so the bytes above `width` reach the model as zero.
      memcpy(&value, data + done, width);
      record->model->ConfigWrite(offset + done, static_cast<uint8_t>(width), value);
    } else {
      value = record->model->ConfigRead(offset + done, static_cast<uint8_t>(width));
      memcpy(data + done, &value, width);
    }
  }
}

// Common body of Pci.Read and Pci.Write. Every check comes before the first access, so a refused
// transfer leaves both the model and the buffer untouched.
EFI_STATUS ConfigTransfer(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                          UINTN count, VOID* buffer, bool write) {
  const char* member = write ? "Pci.Write" : "Pci.Read";
  Core& core = ActiveCore();
  std::string service = std::string("PciIo.") + member;
  // An injected status ends the call here, before `self` or the other arguments are looked at.
  if (auto injected = core.EnterService(service.c_str(), TPL_NOTIFY)) return *injected;
  PciFunctionRecord* record = RecordOf(self, member);
  if (record == nullptr || buffer == nullptr || width >= EfiPciIoWidthMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  // The widths come in groups of four (plain, FIFO, fill), each running over 8, 16, 32 and 64
  // bits, so the low two bits are the log2 of the size. Width 6 is FIFO with 1 << 2 = 4 bytes.
  const uint32_t bytes = 1u << (width & 3);
  const bool fifo = width >= 4 && width < 8;  // the address stays, the buffer moves
  const bool fill = width >= 8;               // the buffer stays, the address moves
  if (offset % bytes != 0) return EFI_UNSUPPORTED;
  // A FIFO transfer touches just one element of configuration space however large `count` is.
  // Otherwise four double words at 0xFF0 end exactly at 0x1000 and pass, while at 0xFF4 they are
  // refused.
  uint64_t span = fifo ? bytes : static_cast<uint64_t>(count) * bytes;
  // The separate limit on `count` catches values so large that the product above would wrap, and
  // it is the only limit on a FIFO transfer's length.
  if (count > kConfigSpaceBytes || offset + span > kConfigSpaceBytes) return EFI_UNSUPPORTED;
  auto* data = static_cast<uint8_t*>(buffer);
  for (UINTN i = 0; i < count; i++) {
    uint32_t address = offset + (fifo ? 0 : static_cast<uint32_t>(i) * bytes);
    // A fill write repeats the first buffer element at each address; a fill read overwrites that
    // one element, so the last value read remains.
    ConfigAccess(record, write, address, bytes, data + (fill ? 0 : i * bytes));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                          UINTN count, VOID* buffer) {
  return ConfigTransfer(self, width, offset, count, buffer, false);
}

EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                           UINT32 offset, UINTN count, VOID* buffer) {
  return ConfigTransfer(self, width, offset, count, buffer, true);
}

// No attribute state is kept: the command register is the state. Get and Supported need `result`;
// Set, Enable and Disable ignore it.
EFI_STATUS EFIAPI PciAttributes(EFI_PCI_IO_PROTOCOL* self,
                                EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                                UINT64 attributes, UINT64* result) {
  Core& core = ActiveCore();
  if (auto injected = core.EnterService("PciIo.Attributes", TPL_NOTIFY)) return *injected;
  PciFunctionRecord* record = RecordOf(self, "Attributes");
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  switch (operation) {
    case EfiPciIoAttributeOperationGet:
      if (result == nullptr) return EFI_INVALID_PARAMETER;
      *result = AttributesFromCommand(ReadCommand(record));
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSupported:
      if (result == nullptr) return EFI_INVALID_PARAMETER;
      *result = kSupportedAttributes;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable: {
      // One unsupported bit refuses the whole request, for Disable as well, before the register is
      // written.
      if ((attributes & ~kSupportedAttributes) != 0) return EFI_UNSUPPORTED;
      uint64_t current = AttributesFromCommand(ReadCommand(record));
      // With IO | MEMORY current and BUS_MASTER passed, Set leaves BUS_MASTER alone, Enable gives
      // all three, and Disable changes nothing.
      uint64_t wanted = operation == EfiPciIoAttributeOperationSet      ? attributes
                        : operation == EfiPciIoAttributeOperationEnable ? (current | attributes)
                                                                        : (current & ~attributes);
      // Starting from the register's own value carries the bits outside the table through
      // unchanged.
      uint16_t command = CommandWithAttributes(ReadCommand(record), wanted);
      // Two bytes wide on purpose: the status register shares this double word, and some of its
      // bits are cleared by writing ones.
      record->model->ConfigWrite(kCommandRegister, 2, command);
      return EFI_SUCCESS;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// Segment and bus are fixed at 0, in line with the PciRoot(0) path that AddPciFunction builds.
// Nothing is written unless all four pointers are given.
EFI_STATUS EFIAPI PciGetLocation(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus,
                                 UINTN* device, UINTN* function) {
  PciFunctionRecord* record = RecordOf(self, "GetLocation");
  if (record == nullptr || segment == nullptr || bus == nullptr || device == nullptr ||
      function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *segment = 0;
  *bus = 0;
  *device = record->device;
  *function = record->function;
  return EFI_SUCCESS;
}

// Members nobody here needs: calling one is a misuse that names it.
#define FAKEFW_UNIMPLEMENTED_PCI_IO(name, text)                                \
  EFI_STATUS EFIAPI Unimplemented##name() {                                    \
    ActiveCore().RecordMisuse("unimplemented PCI I/O member " text " called"); \
    return EFI_UNSUPPORTED;                                                    \
  }
// The stubs take no parameters and enter the table as untyped pointers, so one shape serves
// members of any signature. `text` must be a string literal, as it is joined to its neighbours at
// compile time.
FAKEFW_UNIMPLEMENTED_PCI_IO(PollMem, "PollMem")
FAKEFW_UNIMPLEMENTED_PCI_IO(PollIo, "PollIo")
FAKEFW_UNIMPLEMENTED_PCI_IO(MemRead, "Mem.Read")
FAKEFW_UNIMPLEMENTED_PCI_IO(MemWrite, "Mem.Write")
FAKEFW_UNIMPLEMENTED_PCI_IO(IoRead, "Io.Read")
FAKEFW_UNIMPLEMENTED_PCI_IO(IoWrite, "Io.Write")
FAKEFW_UNIMPLEMENTED_PCI_IO(CopyMem, "CopyMem")
FAKEFW_UNIMPLEMENTED_PCI_IO(Map, "Map")
FAKEFW_UNIMPLEMENTED_PCI_IO(Unmap, "Unmap")
FAKEFW_UNIMPLEMENTED_PCI_IO(AllocateBuffer, "AllocateBuffer")
FAKEFW_UNIMPLEMENTED_PCI_IO(FreeBuffer, "FreeBuffer")
FAKEFW_UNIMPLEMENTED_PCI_IO(Flush, "Flush")
FAKEFW_UNIMPLEMENTED_PCI_IO(GetBarAttributes, "GetBarAttributes")
FAKEFW_UNIMPLEMENTED_PCI_IO(SetBarAttributes, "SetBarAttributes")
#undef FAKEFW_UNIMPLEMENTED_PCI_IO

template <typename F>
VOID* Opaque(F function) {
  // The cast drops the signature, so the compiler cannot check what goes into these slots;
  // PciGetLocation has to match its member by hand.
  return reinterpret_cast<VOID*>(function);
}

}  // namespace

// Fills one record with the protocol table and device path, then installs both on a new handle.
// `model` is kept by pointer and must outlive the record. Returns null if the install fails.
EFI_HANDLE Core::AddPciFunction(PciConfigModel& model, uint8_t device, uint8_t function,
                                std::string name) {
  auto owned = std::make_unique<PciFunctionRecord>();
  PciFunctionRecord* record = owned.get();
  // Gives members not assigned below a zero value, and so must precede the assignments. It suits
  // plain data only: a member with a constructor, such as a std::string, would be wiped.
  memset(record, 0, sizeof *record);
  record->signature = kPciFunctionSignature;
  record->model = &model;
  record->device = device;
  record->function = function;

  EFI_PCI_IO_PROTOCOL& io = record->pciIo;
  io.PollMem = Opaque(UnimplementedPollMem);
  io.PollIo = Opaque(UnimplementedPollIo);
  io.MemRead = Opaque(UnimplementedMemRead);
  io.MemWrite = Opaque(UnimplementedMemWrite);
  io.IoRead = Opaque(UnimplementedIoRead);
  io.IoWrite = Opaque(UnimplementedIoWrite);
  io.Pci.Read = PciRead;
  io.Pci.Write = PciWrite;
  io.CopyMem = Opaque(UnimplementedCopyMem);
  io.Map = Opaque(UnimplementedMap);
  io.Unmap = Opaque(UnimplementedUnmap);
  io.AllocateBuffer = Opaque(UnimplementedAllocateBuffer);
  io.FreeBuffer = Opaque(UnimplementedFreeBuffer);
  io.Flush = Opaque(UnimplementedFlush);
  io.GetLocation = Opaque(PciGetLocation);
  io.Attributes = PciAttributes;
  io.GetBarAttributes = Opaque(UnimplementedGetBarAttributes);
  io.SetBarAttributes = Opaque(UnimplementedSetBarAttributes);

  PciRootPciPath& path = record->devicePath;
  // A reader of the path steps from node to node by the length fields, so each {0, 0} has to be
  // replaced with the node's real size.
  path.root.Header = {ACPI_DEVICE_PATH, ACPI_DP, {0, 0}};
  SetDevicePathNodeLength(&path.root.Header, sizeof path.root);
  path.root.HID = kPciRootHid;
  path.root.UID = 0;
  path.pci.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 0}};
  SetDevicePathNodeLength(&path.pci.Header, sizeof path.pci);
  path.pci.Function = function;
  path.pci.Device = device;
  path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {0, 0}};
  SetDevicePathNodeLength(&path.end, END_DEVICE_PATH_LENGTH);

  // RecordOf accepts only records in this list, so the record joins it before the protocol becomes
  // reachable. `io` and `path` stay valid, since only the owning pointer moves.
  pciFunctions.push_back(std::move(owned));
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = InstallMultiple(
      &handle, {{&EFI_DEVICE_PATH_PROTOCOL_GUID, &path}, {&EFI_PCI_IO_PROTOCOL_GUID, &io}});
  if (EFI_ERROR(status)) {
    RecordMisuse("PCI function 0:" + std::to_string(device) + "." + std::to_string(function) +
                 " added twice");
    return nullptr;
  }
  // Device 3, function 0 without a name becomes "PCI 0:3.0".
  LiveHandle(handle)->name =
      name.empty() ? "PCI 0:" + std::to_string(device) + "." + std::to_string(function) : name;
  return handle;
}

}  // namespace fakefw::detail
