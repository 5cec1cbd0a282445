// Graphics child handles: one per output group, with a device path ending in the group's _ADR
// node, a name, the child-instance protocol, the link to the controller's PCI I/O and the EDID,
// brightness and panel self-test protocols its outputs call for. At most one child, the owner,
// carries the Graphics Output Protocol and EDID Active.
#include "driver/child_handles.h"

#include "discovery/mode_list.h"
#include "discovery/video_table.h"
#include "driver/component_names.h"
#include "driver/device_path.h"
#include "driver/text.h"
#include "driver_globals.h"
#include "firmware_services.h"
#include "gop/block_transfer.h"
#include "gop/brightness.h"
#include "gop/graphics_output_modes.h"
#include "gop/panel_self_test_protocol.h"
#include "hw/platform_identification.h"
#include "modeset/adoption.h"
#include "modeset/mode_set.h"

namespace {

constexpr EFI_GRAPHICS_OUTPUT_PROTOCOL kGraphicsOutputTemplate = {QueryMode, SetMode, Blt, nullptr};
constexpr DisplayBrightnessProtocol kBrightnessTemplate = {1, GetMaxLevel, GetLevel, SetLevel};
constexpr PanelSelfTestProtocol kPanelSelfTestTemplate = {1, EnablePanelSelfTest,
                                                          DisablePanelSelfTest};

// ACPI display output device ID (ACPI 6, table B-2): the device-ID scheme and "BIOS can detect"
// bits, then the connector, output kind, port and handle slot in four bits each.
constexpr UINT32 kAdrDeviceIdScheme = 1u << 31;
constexpr UINT32 kAdrBiosCanDetect = 1u << 16;
constexpr UINT32 kAdrFieldMask = 0xF;
constexpr UINT32 kAdrConnectorShift = 12;
constexpr UINT32 kAdrKindShift = 8;
constexpr UINT32 kAdrPortShift = 4;

// Child names: the connector word and the slot digit of each output ("HDMI2 + DP3").
constexpr UINTN kChildNameLength = 32;
constexpr const CHAR16* kConnectorWords[] = {nullptr, u"EDP", u"HDMI", u"DP", u"DVI"};
constexpr CHAR16 kUnknownConnectorWord[] = u"UNKNOWN MONITOR";
// Two unrecognised connectors would not fit the name buffer with the long word; the short one
// keeps both slot digits, which tell the outputs apart.
constexpr CHAR16 kUnknownConnectorShortWord[] = u"UNKNOWN";
constexpr const CHAR16* kSlotDigits[] = {u"1", u"2", u"3", u"4"};
constexpr CHAR16 kUnknownSlotDigit[] = u"0";
constexpr CHAR16 kCloneSeparator[] = u" + ";

bool KnownConnector(const DisplayOutput* output) {
  return output->ConnectorType > 0 && output->ConnectorType < CountOf(kConnectorWords);
}

void AppendOutputName(CHAR16 (&name)[kChildNameLength], const DisplayOutput* output,
                      bool shortUnknown) {
  const CHAR16* word = KnownConnector(output) ? kConnectorWords[output->ConnectorType]
                       : shortUnknown         ? kUnknownConnectorShortWord
                                              : kUnknownConnectorWord;
  const CHAR16* digit = output->HandleSlot < CountOf(kSlotDigits) ? kSlotDigits[output->HandleSlot]
                                                                  : kUnknownSlotDigit;
  AppendText(name, kChildNameLength, word);
  AppendText(name, kChildNameLength, digit);
}

bool IsCloned(const OutputGroup* group) { return group->Cloned == 1 && group->Secondary; }

void BuildChildName(const OutputGroup* group, CHAR16 (&name)[kChildNameLength]) {
  name[0] = 0;
  bool shortUnknown =
      IsCloned(group) && !KnownConnector(group->Primary) && !KnownConnector(group->Secondary);
  AppendOutputName(name, group->Primary, shortUnknown);
  if (!IsCloned(group)) return;
  AppendText(name, kChildNameLength, kCloneSeparator);
  AppendOutputName(name, group->Secondary, shortUnknown);
}

EFI_STATUS InstallOne(EFI_HANDLE* handle, const EFI_GUID* guid, void* interface) {
  return BootServices()->InstallMultipleProtocolInterfaces(handle, guid, interface, nullptr);
}

EFI_STATUS UninstallOne(EFI_HANDLE handle, const EFI_GUID* guid, void* interface) {
  return BootServices()->UninstallMultipleProtocolInterfaces(handle, guid, interface, nullptr);
}

EFI_STATUS GetProtocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface) {
  return BootServices()->OpenProtocol(handle, guid, interface, gDriverImage.DriverImageHandle,
                                      handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

bool HasProtocol(EFI_HANDLE handle, const EFI_GUID* guid) {
  return !EFI_ERROR(BootServices()->OpenProtocol(handle, guid, nullptr,
                                                 gDriverImage.DriverImageHandle, handle,
                                                 EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

EFI_STATUS OpenPciIoByChild(EFI_HANDLE controller, GraphicsChild* child) {
  return BootServices()->OpenProtocol(
      controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&child->PciIo),
      gDriverImage.DriverImageHandle, child->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

void ClosePciIoByChild(EFI_HANDLE controller, EFI_HANDLE childHandle) {
  BootServices()->CloseProtocol(controller, &EFI_PCI_IO_PROTOCOL_GUID,
                                gDriverImage.DriverImageHandle, childHandle);
}

// The controller's path with the group's _ADR node appended. A child is never created without
// a path: a failed allocation or a malformed parent path fails the creation.
EFI_STATUS BuildChildPath(EFI_HANDLE controller, GraphicsChild* child) {
  EFI_DEVICE_PATH_PROTOCOL* parent = nullptr;
  if (EFI_ERROR(BootServices()->HandleProtocol(controller, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                               reinterpret_cast<VOID**>(&parent)))) {
    parent = nullptr;
  }
  OutputAdrNode node = BuildOutputAdr(child->OutputGroup);
  UINT16 nodeLength = DevicePathNodeLength(&node.Header);
  auto* tail = static_cast<UINT8*>(AllocatePool(nodeLength + END_DEVICE_PATH_LENGTH));
  if (tail == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(tail, &node, nodeLength);
  auto* end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(tail + nodeLength);
  *end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  child->DevicePath = AppendDevicePath(parent, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(tail));
  FreePool(tail);
  return child->DevicePath != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

void AddChildName(GraphicsChild* child) {
  CHAR16 name[kChildNameLength];
  BuildChildName(child->OutputGroup, name);
  AddName(kSupportedLanguages, kSupportedLanguages, &child->ControllerNameTable, name);
}

EFI_STATUS InstallIdentity(GraphicsChild* child) {
  child->Handle = nullptr;
  EFI_STATUS status = BootServices()->InstallMultipleProtocolInterfaces(
      &child->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, child->DevicePath,
      &CHILD_INSTANCE_PROTOCOL_GUID, child, nullptr);
  if (EFI_ERROR(status)) child->Handle = nullptr;
  return status;
}

void UninstallIdentity(GraphicsChild* child) {
  BootServices()->UninstallMultipleProtocolInterfaces(
      child->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, child->DevicePath,
      &CHILD_INSTANCE_PROTOCOL_GUID, child, nullptr);
  child->Handle = nullptr;
}

// EDID Discovered goes on a child of one output whose EDID was validated, and points at that
// output's EDID buffer.
EFI_STATUS InstallEdidDiscovered(GraphicsChild* child) {
  const OutputGroup* group = child->OutputGroup;
  const DisplayOutput* primary = group->Primary;
  if (group->Cloned != 0 || primary->EdidValid != 1 || primary->Edid == nullptr) {
    return EFI_SUCCESS;
  }
  child->EdidDiscovered = {primary->EdidSize, primary->Edid};
  return InstallOne(&child->Handle, &EFI_EDID_DISCOVERED_PROTOCOL_GUID, &child->EdidDiscovered);
}

EFI_STATUS InstallPanelProtocols(GraphicsChild* child) {
  DisplayOutput* panel = GroupPanelOutput(child->OutputGroup);
  if (panel == nullptr) return EFI_SUCCESS;
  if (panel->ConnectorType == kConnectorEdp) {
    child->PanelSelfTest = kPanelSelfTestTemplate;
    InstallOne(&child->Handle, &PANEL_SELF_TEST_PROTOCOL_GUID, &child->PanelSelfTest);
  }
  child->Brightness = kBrightnessTemplate;
  return InstallOne(&child->Handle, &DISPLAY_BRIGHTNESS_PROTOCOL_GUID, &child->Brightness);
}

// EDID Active is the owner's copy of its EDID Discovered.
void InstallEdidActive(GraphicsChild* child) {
  if (!HasProtocol(child->Handle, &EFI_EDID_DISCOVERED_PROTOCOL_GUID)) return;
  child->EdidActive = {child->EdidDiscovered.SizeOfEdid, child->EdidDiscovered.Edid};
  InstallOne(&child->Handle, &EFI_EDID_ACTIVE_PROTOCOL_GUID, &child->EdidActive);
}

void FreeModeList(OutputGroup* group) {
  FreePool(group->Modes);
  group->Modes = nullptr;
  group->ModeCount = 0;
}

// The size on screen an earlier boot stage left: the table's boot mode, else the group's first
// mode, else none.
void ShownSizeOfEarlierStage(const OutputGroup* group, UINT32* width, UINT32* height) {
  if (BootModeSize(width, height)) return;
  if (group->ModeCount > 0 && group->Modes != nullptr) {
    *width = group->Modes[0].Width;
    *height = group->Modes[0].Height;
  } else {
    *width = 0;
    *height = 0;
  }
}

bool IsOwnerOfGop(const GraphicsChild* child) { return gDisplay.GopOwner == child; }

// EFI_EDID_ACTIVE_PROTOCOL is not listed: it goes with the Graphics Output Protocol.
EFI_STATUS RemoveChildProtocol(GraphicsChild* child, const EFI_GUID* guid) {
  const EFI_GUID* removable[] = {&EFI_EDID_DISCOVERED_PROTOCOL_GUID, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                 &CHILD_INSTANCE_PROTOCOL_GUID, &DISPLAY_BRIGHTNESS_PROTOCOL_GUID,
                                 &PANEL_SELF_TEST_PROTOCOL_GUID};
  for (const EFI_GUID* candidate : removable) {
    if (!GuidEqual(*guid, *candidate)) continue;
    VOID* interface = nullptr;
    EFI_STATUS status = GetProtocol(child->Handle, candidate, &interface);
    if (EFI_ERROR(status)) return status;
    return UninstallOne(child->Handle, candidate, interface);
  }
  return EFI_SUCCESS;
}

bool IsGraphicsOutputGuid(const EFI_GUID* guid) {
  return GuidEqual(*guid, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
}

// The Graphics Output Protocol is taken away first: it is the one a console may refuse to give
// up, and a child that keeps it keeps the rest too, so that a later attempt finds it whole.
EFI_STATUS RemoveChildProtocols(GraphicsChild* child, EFI_GUID** guids, UINTN count) {
  for (UINTN i = 0; i < count; i++) {
    if (!IsGraphicsOutputGuid(guids[i])) continue;
    EFI_STATUS status = RemoveGraphicsOutput(child);
    if (EFI_ERROR(status)) return status;
  }
  EFI_STATUS failure = EFI_SUCCESS;
  for (UINTN i = 0; i < count; i++) {
    if (IsGraphicsOutputGuid(guids[i])) continue;
    EFI_STATUS status = RemoveChildProtocol(child, guids[i]);
    if (EFI_ERROR(status)) failure = status;
  }
  return failure;
}

bool AdrNodeMatches(const OutputAdrNode& node, const EFI_DEVICE_PATH_PROTOCOL* remaining) {
  UINT16 length = DevicePathNodeLength(&node.Header);
  return DevicePathNodeLength(remaining) == length && MemEqual(&node, remaining, length);
}

GraphicsChild* ChildForAdrNode(const EFI_DEVICE_PATH_PROTOCOL* remaining) {
  for (LIST_ENTRY* link = FirstListEntry(&gDisplay.ChildList); link != nullptr;
       link = NextListEntry(&gDisplay.ChildList, link)) {
    GraphicsChild* child = ChildFromLink(link);
    if (AdrNodeMatches(BuildOutputAdr(child->OutputGroup), remaining)) return child;
  }
  return nullptr;
}

EFI_STATUS BecomeOwner(GraphicsChild* child) {
  EFI_STATUS status = InstallGraphicsOutput(child);
  if (!EFI_ERROR(status)) gDisplay.GopOwner = child;
  return status;
}

}  // namespace

UINT32 OutputAdrValue(const DisplayOutput* output) {
  return kAdrDeviceIdScheme | kAdrBiosCanDetect |
         ((output->ConnectorType & kAdrFieldMask) << kAdrConnectorShift) |
         ((static_cast<UINT32>(output->Kind) & kAdrFieldMask) << kAdrKindShift) |
         ((output->Port & kAdrFieldMask) << kAdrPortShift) |
         (static_cast<UINT32>(output->HandleSlot) & kAdrFieldMask);
}

OutputAdrNode BuildOutputAdr(const OutputGroup* group) {
  OutputAdrNode node = {};
  node.Header.Type = ACPI_DEVICE_PATH;
  node.Header.SubType = ACPI_ADR_DP;
  UINT16 length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(UINT32);
  UINT32 addresses[2] = {};
  if (group != nullptr && group->Primary != nullptr) {
    addresses[0] = OutputAdrValue(group->Primary);
    if (IsCloned(group)) {
      addresses[1] = OutputAdrValue(group->Secondary);
      length += sizeof(UINT32);
    }
  }
  for (UINTN i = 0; i < sizeof(node.Adr); i++) {
    node.Adr[i] = static_cast<UINT8>(addresses[i / 4] >> (8 * (i % 4)));
  }
  SetDevicePathNodeLength(&node.Header, length);
  return node;
}

GraphicsChild* GraphicsChildOfHandle(EFI_HANDLE childHandle, EFI_STATUS* status) {
  VOID* instance = nullptr;
  *status = GetProtocol(childHandle, &CHILD_INSTANCE_PROTOCOL_GUID, &instance);
  if (EFI_ERROR(*status)) return nullptr;
  GraphicsChild* child =
      instance != nullptr ? ChildWithSignature(static_cast<GraphicsChild*>(instance)) : nullptr;
  if (child == nullptr) *status = EFI_UNSUPPORTED;
  return child;
}

void ReleaseChildNames(GraphicsChild* child) {
  FreePool(child->DevicePath);
  child->DevicePath = nullptr;
  FreeNameTable(child->ControllerNameTable);
  child->ControllerNameTable = nullptr;
}

EFI_STATUS IsOpenedByChild(EFI_HANDLE Controller, EFI_HANDLE Handle) {
  if (Handle == nullptr) return EFI_UNSUPPORTED;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(BootServices()->OpenProtocolInformation(Controller, &EFI_PCI_IO_PROTOCOL_GUID,
                                                        &entries, &count))) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS status = EFI_UNSUPPORTED;
  for (UINTN i = 0; i < count; i++) {
    if (entries[i].ControllerHandle == Handle &&
        (entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      status = EFI_SUCCESS;
    }
  }
  FreePool(entries);
  return status;
}

// A creation that fails after the handle exists takes back everything it installed and frees the
// path and name it made, so that the record is left without a handle and a later attempt starts
// afresh.
EFI_STATUS CreateChildHandle(EFI_HANDLE Controller, GraphicsChild* child) {
  if (child->OutputGroup == nullptr || child->OutputGroup->Primary == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ReleaseChildNames(child);
  EFI_STATUS status = BuildChildPath(Controller, child);
  if (EFI_ERROR(status)) return status;
  AddChildName(child);

  status = InstallIdentity(child);
  if (EFI_ERROR(status)) {
    ReleaseChildNames(child);
    return status;
  }
  status = OpenPciIoByChild(Controller, child);
  if (!EFI_ERROR(status)) {
    status = InstallEdidDiscovered(child);
    if (EFI_ERROR(status)) ClosePciIoByChild(Controller, child->Handle);
  }
  if (EFI_ERROR(status)) {
    child->PciIo = nullptr;
    UninstallIdentity(child);
    ReleaseChildNames(child);
    return status;
  }
  return InstallPanelProtocols(child);
}

// The protocol is never offered without a mode record: the record exists and describes the
// owner's list before the protocol is installed, also when the first mode set fails.
EFI_STATUS InstallGraphicsOutput(GraphicsChild* child) {
  OutputGroup* group = child->OutputGroup;
  child->GraphicsOutput = kGraphicsOutputTemplate;
  BuildModeList(group);
  EFI_STATUS status = PrepareGopMode(group);
  if (!EFI_ERROR(status)) {
    child->GraphicsOutput.Mode = gDisplay.GopMode;
    status = InstallOne(&child->Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &child->GraphicsOutput);
  }
  if (EFI_ERROR(status)) {
    child->GraphicsOutput.Mode = nullptr;
    FreeModeList(group);
    return status;
  }
  if (DisplayLitByEarlierStage()) AdoptFirmwareDisplayState(group);
  if (group->ModeCount > 0) SetModeByNumber(group, 0, &child->GraphicsOutput.Mode);
  InstallEdidActive(child);
  return EFI_SUCCESS;
}

// The protocol is taken away before the outputs are turned off and the mode list freed: a
// console that refuses to let go keeps a complete Graphics Output Protocol.
EFI_STATUS RemoveGraphicsOutput(GraphicsChild* child) {
  EFI_STATUS status =
      UninstallOne(child->Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &child->GraphicsOutput);
  if (EFI_ERROR(status)) return status;
  if (IsOwnerOfGop(child)) gDisplay.GopOwner = nullptr;
  VOID* edidActive = nullptr;
  if (!EFI_ERROR(GetProtocol(child->Handle, &EFI_EDID_ACTIVE_PROTOCOL_GUID, &edidActive))) {
    status = UninstallOne(child->Handle, &EFI_EDID_ACTIVE_PROTOCOL_GUID, edidActive);
  }
  ApplyMode(child->OutputGroup, nullptr);
  FreeModeList(child->OutputGroup);
  return status;
}

EFI_STATUS DestroyChild(EFI_HANDLE Controller, EFI_HANDLE ChildHandle) {
  EFI_STATUS status = EFI_SUCCESS;
  GraphicsChild* child = GraphicsChildOfHandle(ChildHandle, &status);
  if (child == nullptr) return status;

  // The protocols are listed before the PCI I/O link is closed, so that a failing list leaves
  // the child intact for a later attempt.
  EFI_GUID** guids = nullptr;
  UINTN count = 0;
  status = BootServices()->ProtocolsPerHandle(ChildHandle, &guids, &count);
  if (EFI_ERROR(status)) return status;
  ClosePciIoByChild(Controller, ChildHandle);

  EFI_STATUS failure = RemoveChildProtocols(child, guids, count);
  FreePool(guids);

  if (EFI_ERROR(failure)) {
    OpenPciIoByChild(Controller, child);
    return failure;
  }
  ReleaseChildNames(child);
  child->Handle = nullptr;
  child->PciIo = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS CreateChildForPath(EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  if (IsListEmpty(&gDisplay.ChildList)) return EFI_UNSUPPORTED;
  GraphicsChild* child = ChildForAdrNode(RemainingDevicePath);
  if (child == nullptr) return EFI_UNSUPPORTED;

  if (!EFI_ERROR(IsOpenedByChild(Controller, child->Handle))) {
    if (IsOwnerOfGop(child)) return EFI_SUCCESS;
  } else {
    EFI_STATUS status = CreateChildHandle(Controller, child);
    if (EFI_ERROR(status)) return status;
  }

  // The protocol moves only once the former owner has given it up: two owners would share the
  // one mode record.
  if (GraphicsChild* owner = gDisplay.GopOwner) {
    EFI_STATUS status = RemoveGraphicsOutput(owner);
    if (HasProtocol(owner->Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID)) return status;
    gDisplay.GopOwner = nullptr;
  }
  return BecomeOwner(child);
}

EFI_STATUS CreateAllChildren(EFI_HANDLE Controller) {
  if (IsListEmpty(&gDisplay.ChildList)) return EFI_SUCCESS;
  for (LIST_ENTRY* link = FirstListEntry(&gDisplay.ChildList); link != nullptr;
       link = NextListEntry(&gDisplay.ChildList, link)) {
    GraphicsChild* child = ChildFromLink(link);
    if (EFI_ERROR(IsOpenedByChild(Controller, child->Handle))) {
      CreateChildHandle(Controller, child);
    }
  }
  GraphicsChild* first = ChildFromLink(FirstListEntry(&gDisplay.ChildList));
  EFI_STATUS status = IsOpenedByChild(Controller, first->Handle);
  if (EFI_ERROR(status)) return status;
  if (gDisplay.GopOwner != nullptr) return EFI_SUCCESS;
  return BecomeOwner(first);
}

// Records the outputs an earlier boot stage left lit as active in their slots (the group's
// primary in slot 0, the clone in slot 1) and the size on screen, so that the first mode set
// leaves an identical mode alone.
void AdoptFirmwareDisplayState(OutputGroup* group) {
  DisplayOutput* outputs[kDisplaySlotCount] = {group->Primary,
                                               IsCloned(group) ? group->Secondary : nullptr};
  AdoptLitOutputs(outputs);
  UINT32 width = 0;
  UINT32 height = 0;
  ShownSizeOfEarlierStage(group, &width, &height);
  AdoptShownSize(width, height);
}
