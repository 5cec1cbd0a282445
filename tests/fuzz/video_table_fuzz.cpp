// Fuzz target: the platform's video table, from its acceptance through the block scan, the
// candidate outputs and their configuration records, the output groups, to the graphics child
// handles with their _ADR nodes and names.
//
// Input: the table's bytes. The platform hands the driver a buffer exactly as large as the
// table's own size field says (the driver trusts the platform for that), so the harness does the
// same: the buffer holds max(26, size field) bytes, taken from the input and padded with zeros,
// and the address sanitizer sees any read past it. Input bytes after the table choose which
// candidates "find a display" (detection itself needs displays and is another target's concern)
// and a few platform facts.
#include <string.h>

#include "discovery/candidates.h"
#include "discovery/edid_acquisition.h"
#include "discovery/edid_timing.h"
#include "discovery/mode_list.h"
#include "discovery/output_detection.h"
#include "discovery/outputs.h"
#include "discovery/video_table.h"
#include "driver/child_handles.h"
#include "driver/component_names.h"
#include "driver/device_path.h"
#include "driver/driver_binding.h"
#include "firmware_services.h"
#include "hw/registers/ports.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kSizeFieldOffset = 24;
constexpr size_t kMinimumBuffer = kSizeFieldOffset + 2;
constexpr size_t kBlockHeader = 3;

void TakeController(fuzz::DriverHost& host) { host.OpenControllerByDriver(); }

// Every recorded block lies wholly inside the table: its header and the data it announces.
void CheckBlockReferences(const uint8_t* table) {
  const VideoTableBlocks& b = gDisplay.Blocks;
  const uint8_t* blocks[] = {b.FeatureFlags,  b.Combinations, b.ChildDevices,
                             b.PanelPresence, b.EdpPanel,     b.PanelSelection,
                             b.PanelTimings,  b.Backlight,    b.BootMode};
  const size_t tableSize = table[kSizeFieldOffset] | (table[kSizeFieldOffset + 1] << 8);
  for (const uint8_t* block : blocks) {
    if (block == nullptr) continue;
    fuzz::Check(block >= table + 70 && block + kBlockHeader <= table + tableSize,
                "a block header lies inside the table");
    const size_t data = block[1] | (block[2] << 8);
    fuzz::Check(block + kBlockHeader + data <= table + tableSize,
                "a block's data lies inside the table");
  }
}

void CheckCandidate(const DisplayOutput* output) {
  fuzz::Check(output->Signature == kDisplayOutputSignature, "candidate signature");
  fuzz::Check(output->Kind == OutputKindPort || output->Kind == OutputKindPanel, "candidate kind");
  fuzz::Check(output->ConnectorType <= kConnectorDvi, "candidate connector type");
  fuzz::Check(output->Port <= kLastPort, "candidate port");
  fuzz::Check(output->HandleSlot <= 3, "candidate handle slot");
  fuzz::Check(output->Config != nullptr, "candidate configuration record");
  fuzz::Check(
      output->ConfigSize == (IsPanelOutput(output) ? sizeof(PanelConfig) : sizeof(PortConfig)),
      "configuration record size");
  fuzz::Check(output->Edid == nullptr, "candidates carry no EDID");
}

// Stands in for detection: a copy of the candidate, as detection makes it, joins the detected
// list; the panel gets the EDID the driver makes from its table timing.
void Detect(DisplayOutput* candidate) {
  auto* copy = static_cast<DisplayOutput*>(AllocateCopyPool(sizeof(DisplayOutput), candidate));
  fuzz::Check(copy != nullptr, "pool for a detected output");
  copy->Config = AllocateCopyPool(candidate->ConfigSize, candidate->Config);
  fuzz::Check(copy->Config != nullptr, "pool for a configuration copy");
  copy->Link = {nullptr, nullptr};
  copy->SinkPresent = 1;
  if (IsPanelOutput(copy)) {
    PanelConfig* config = PanelConfigOf(copy);
    fuzz::Check(SynthesizePanelEdid(copy, config->PanelDtd, config->PanelPnpId,
                                    config->BitsPerPixel) == EFI_SUCCESS,
                "the panel EDID is made");
    fuzz::Check(copy->Edid != nullptr && copy->EdidSize == kEdidBlockSize && copy->EdidValid == 1,
                "the made EDID hangs on the panel");
    fuzz::Check(ValidateEdidHeader(copy->Edid) == EFI_SUCCESS && EdidChecksumValid(copy->Edid),
                "the made EDID is a valid block");
    config->BitsPerPixel = ColourDepth(copy);
  } else {
    PortConfigOf(copy)->BitsPerPixel = ColourDepth(copy);
  }
  fuzz::Check(OutputBitsPerPixel(copy) >= 18 && OutputBitsPerPixel(copy) <= 48,
              "colour depth in range");
  if (gDisplay.DetectedList.ForwardLink == nullptr) InitializeListHead(&gDisplay.DetectedList);
  InsertTailList(&gDisplay.DetectedList, &copy->Link);
}

bool InDetectedList(const DisplayOutput* output) {
  LIST_ENTRY* head = &gDisplay.DetectedList;
  for (LIST_ENTRY* l = FirstListEntry(head); l != nullptr; l = NextListEntry(head, l)) {
    if (OutputFromLink(l) == output) return true;
  }
  return false;
}

// The child's device path ends in the group's _ADR node, and its name is a terminated string
// that fits the name buffer.
void CheckChild(fuzz::DriverHost& host, GraphicsChild* child) {
  const OutputGroup* group = child->OutputGroup;
  const OutputAdrNode node = BuildOutputAdr(group);
  const UINT16 length = static_cast<UINT16>(node.Header.Length[0] | (node.Header.Length[1] << 8));
  fuzz::Check(node.Header.Type == ACPI_DEVICE_PATH && node.Header.SubType == ACPI_ADR_DP,
              "_ADR node type");
  fuzz::Check(length == (group->Cloned == 1 && group->Secondary != nullptr ? 12 : 8),
              "_ADR node length follows the group");
  for (UINT16 at = 4; at < length; at += 4) {
    const UINT32 adr = node.Adr[at - 4] | (node.Adr[at - 3] << 8) | (node.Adr[at - 2] << 16) |
                       (static_cast<UINT32>(node.Adr[at - 1]) << 24);
    fuzz::Check((adr & 0x80010000u) == 0x80010000u && (adr & 0x7FFE0000u) == 0,
                "_ADR value in the display output device ID layout");
  }

  void* path = nullptr;
  fuzz::Check(host.BootServices()->HandleProtocol(child->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                  &path) == EFI_SUCCESS,
              "the child carries a device path");
  const auto* node0 = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path);
  const UINTN size = DevicePathSize(node0);
  fuzz::Check(size >= length + 4u, "the child's path holds the _ADR node and the end");
  const auto* bytes = static_cast<const UINT8*>(path);
  fuzz::Check(memcmp(bytes + size - 4 - length, &node, length) == 0,
              "the path's last node is the group's _ADR node");

  CHAR16* name = nullptr;
  fuzz::Check(LookupName(kSupportedLanguages, kSupportedLanguages, child->ControllerNameTable,
                         &name) == EFI_SUCCESS,
              "the child has a name");
  size_t units = 0;
  while (units < 32 && name[units] != 0) units++;
  fuzz::Check(units > 0 && units < 32, "the child's name fits its 32-unit buffer");
}

bool SameAdrAsEarlierChild(GraphicsChild* child) {
  const OutputAdrNode node = BuildOutputAdr(child->OutputGroup);
  LIST_ENTRY* head = &gDisplay.ChildList;
  for (LIST_ENTRY* l = FirstListEntry(head); l != nullptr && l != &child->Link;
       l = NextListEntry(head, l)) {
    const OutputAdrNode other = BuildOutputAdr(ChildFromLink(l)->OutputGroup);
    if (memcmp(&node, &other, sizeof node) == 0) return true;
  }
  return false;
}

void CheckModeList(OutputGroup* group) {
  BuildModeList(group);
  for (UINT32 i = 0; i < group->ModeCount; i++) {
    const ModeEntry& mode = group->Modes[i];
    fuzz::Check(mode.Width > 0 && mode.Height > 0, "modes have a size");
    fuzz::Check(ModeFitsStolenMemory(mode.Width, mode.Height), "modes fit stolen memory");
  }
  FreePool(group->Modes);
  group->Modes = nullptr;
  group->ModeCount = 0;
}

void DestroyChildren(fuzz::DriverHost& host) {
  LIST_ENTRY* head = &gDisplay.ChildList;
  for (LIST_ENTRY* l = FirstListEntry(head); l != nullptr; l = NextListEntry(head, l)) {
    GraphicsChild* child = ChildFromLink(l);
    if (child->Handle == nullptr) continue;
    fuzz::Check(DestroyChild(host.Controller(), child->Handle) == EFI_SUCCESS,
                "a child handle is destroyed");
  }
  FreeChildRecords();
  FreeDetectedOutputs();
  FreeCandidateOutputs();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::NullHardware hardware;
  fuzz::DriverHost& host = fuzz::HostForInput(TakeController);
  uint8_t header[kMinimumBuffer] = {};
  memcpy(header, data, size < sizeof header ? size : sizeof header);
  const size_t sizeField = header[kSizeFieldOffset] | (header[kSizeFieldOffset + 1] << 8);
  const size_t tableBytes = sizeField > kMinimumBuffer ? sizeField : kMinimumBuffer;
  std::unique_ptr<uint8_t[]> table(new uint8_t[tableBytes]());
  memcpy(table.get(), data, size < tableBytes ? size : tableBytes);
  fuzz::Input control(data + (size < tableBytes ? size : tableBytes),
                      size > tableBytes ? size - tableBytes : 0);
  const uint64_t detectMask = control.Empty() ? ~0ull : control.U64();
  gPlatformInfo.StolenMemoryMb = control.Empty() ? 64 : 1 + control.Below(512);
  gClocks.BootCoreClockMhz = control.Empty() ? 540 : control.Below(800);

  gDisplay.Blocks = {};
  gDisplay.Blocks.TablePointer = table.get();
  ParseVideoTable();
  CheckBlockReferences(table.get());
  fuzz::Check(VideoTableAccepted() == VideoTableSignatureValid(table.get()),
              "a table is accepted exactly when its signature sums to 272");

  MakeCandidates();
  LIST_ENTRY* candidates = &gDisplay.CandidateList;
  uint32_t index = 0;
  for (LIST_ENTRY* l = FirstListEntry(candidates); l != nullptr;
       l = NextListEntry(candidates, l), index++) {
    DisplayOutput* candidate = OutputFromLink(l);
    CheckCandidate(candidate);
    if ((detectMask >> (index % 64)) & 1) Detect(candidate);
  }

  MakeOutputGroups();
  LIST_ENTRY* children = &gDisplay.ChildList;
  for (LIST_ENTRY* l = FirstListEntry(children); l != nullptr; l = NextListEntry(children, l)) {
    GraphicsChild* child = ChildFromLink(l);
    OutputGroup* group = child->OutputGroup;
    fuzz::Check(child->Signature == kGraphicsChildSignature && group != nullptr,
                "child record and its group");
    fuzz::Check(group->Primary != nullptr && InDetectedList(group->Primary),
                "a group's primary is a detected output");
    fuzz::Check((group->Cloned == 1) == (group->Secondary != nullptr),
                "a cloned group has a secondary output");
    if (group->Secondary != nullptr) {
      fuzz::Check(InDetectedList(group->Secondary), "a group's secondary is a detected output");
      fuzz::Check(group->Secondary != group->Primary, "an output is not cloned with itself");
    }
    // A table that lists one combination twice makes two groups with one device path: the
    // firmware refuses the second path, and that record simply stays without a handle.
    const EFI_STATUS created = CreateChildHandle(host.Controller(), child);
    if (created == EFI_ALREADY_STARTED && SameAdrAsEarlierChild(child)) {
      fuzz::Check(child->Handle == nullptr && child->DevicePath == nullptr &&
                      child->ControllerNameTable == nullptr,
                  "a refused child keeps nothing");
    } else {
      fuzz::Check(created == EFI_SUCCESS, "a child handle is made");
      CheckChild(host, child);
    }
    CheckModeList(group);
    AdoptFirmwareDisplayState(group);
  }
  PollHotPlug(&gDisplay.Blocks);

  DestroyChildren(host);
  gDisplay.Blocks = {};
  host.CheckClean("video table");
  return 0;
}
