// The driver binding: Supported accepts the integrated graphics controller by its PCI identity,
// Start takes it over and creates the graphics children, Stop destroys children or, with none
// left, releases the controller and everything Start built.
#include "driver/driver_binding.h"

#include "discovery/outputs.h"
#include "discovery/video_table.h"
#include "driver/child_handles.h"
#include "driver/hot_plug_monitor.h"
#include "driver_globals.h"
#include "firmware_services.h"
#include "hw/platform_identification.h"
#include "hw/registers/pci_config.h"
#include "hw/supported_devices.h"
#include "modeset/mode_set.h"

namespace {

// The 64-byte PCI configuration header as read through PCI I/O.
constexpr UINTN kConfigHeaderDwords = kCfgHeaderBytes / 4;

// The policy protocol offers its drive-setting query from this revision on.
constexpr UINT32 kDriveQueryRevision = 2;

EFI_STATUS OpenByDriver(EFI_HANDLE controller, const EFI_GUID* guid, VOID** interface) {
  return BootServices()->OpenProtocol(controller, guid, interface, gDriverImage.DriverImageHandle,
                                      controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
}

void CloseByDriver(EFI_HANDLE controller, const EFI_GUID* guid) {
  BootServices()->CloseProtocol(controller, guid, gDriverImage.DriverImageHandle, controller);
}

void DisableDecoding(EFI_PCI_IO_PROTOCOL* pciIo) {
  pciIo->Attributes(pciIo, EfiPciIoAttributeOperationDisable, EFI_PCI_DEVICE_ENABLE, nullptr);
}

// A remaining path may only name "no child" (an end node) or one display output (_ADR).
bool RemainingPathAcceptable(const EFI_DEVICE_PATH_PROTOCOL* remaining) {
  if (remaining == nullptr || IsDevicePathEndEntire(remaining)) return true;
  return remaining->Type == ACPI_DEVICE_PATH && remaining->SubType == ACPI_ADR_DP;
}

bool IsSupportedIdentity(const UINT8 (&header)[kConfigHeaderDwords * 4]) {
  return ReadLe16(&header[kCfgVendorId]) == kSupportedDevices.VendorId &&
         header[kCfgBaseClass] == kDisplayControllerClass &&
         header[kCfgSubClass] == kVgaCompatibleSubClass &&
         header[kCfgProgrammingInterface] == kVgaProgrammingInterface &&
         IsSupportedGraphicsDevice(ReadLe16(&header[kCfgDeviceId]));
}

// What the first stages of Start obtained, for the release path.
struct StartResources {
  EFI_PCI_IO_PROTOCOL* PciIo;
  bool DevicePathOpened;
};

void ReleaseStart(EFI_HANDLE controller, const StartResources& resources) {
  if (resources.PciIo != nullptr) {
    DisableDecoding(resources.PciIo);
    CloseByDriver(controller, &EFI_PCI_IO_PROTOCOL_GUID);
  }
  if (resources.DevicePathOpened) CloseByDriver(controller, &EFI_DEVICE_PATH_PROTOCOL_GUID);
}

// Takes the platform's video table; a table handed out as null counts as absent, like one whose
// signature does not sum to 272.
EFI_STATUS TakeVideoTable() {
  PlatformDisplayPolicyProtocol* policy = gDisplay.PlatformPolicy;
  if (policy->GetVideoTable == nullptr) return EFI_UNSUPPORTED;
  ZeroMem(&gDisplay.Blocks, sizeof(gDisplay.Blocks));
  UINT32 size = 0;
  EFI_STATUS status = policy->GetVideoTable(&gDisplay.Blocks.TablePointer, &size);
  if (EFI_ERROR(status)) return status;
  if (gDisplay.Blocks.TablePointer != nullptr &&
      VideoTableSignatureValid(gDisplay.Blocks.TablePointer)) {
    ParseVideoTable();
  }
  return EFI_SUCCESS;
}

void LearnPolicyQueries() {
  PlatformDisplayPolicyProtocol* policy = gDisplay.PlatformPolicy;
  if (gDriverImage.MinorVersionSwitch || policy->GetPanelState == nullptr) {
    gDisplay.PanelStateAvailable = FALSE;
  } else {
    UINT32 state = 0;
    gDisplay.PanelStateAvailable = !EFI_ERROR(policy->GetPanelState(&state));
  }
  gDisplay.DriveQueryAvailable = FALSE;
  if (policy->Revision >= kDriveQueryRevision && policy->QueryDriveSetting != nullptr) {
    UINT32 flag = 0;
    gDisplay.DriveQueryAvailable = !EFI_ERROR(policy->QueryDriveSetting(&flag));
  }
}

// Stages 1 to 11 of Start on a controller not yet managed: take the controller over, bring the
// engine up, find the outputs and start the hot-plug timer. EFI_ALREADY_STARTED means the
// controller is already managed and only its children are to be created.
EFI_STATUS TakeOverController(EFI_HANDLE controller) {
  StartResources resources = {nullptr, false};
  EFI_STATUS status = OpenByDriver(controller, &EFI_PCI_IO_PROTOCOL_GUID,
                                   reinterpret_cast<VOID**>(&resources.PciIo));
  if (status == EFI_ALREADY_STARTED) return status;
  if (EFI_ERROR(status)) resources.PciIo = nullptr;
  if (!EFI_ERROR(status)) {
    status = resources.PciIo->Attributes(resources.PciIo, EfiPciIoAttributeOperationEnable,
                                         EFI_PCI_DEVICE_ENABLE, nullptr);
  }
  if (!EFI_ERROR(status)) {
    VOID* devicePath = nullptr;
    status = OpenByDriver(controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &devicePath);
    resources.DevicePathOpened = !EFI_ERROR(status);
  }
  if (!EFI_ERROR(status)) {
    status = BootServices()->LocateProtocol(&PLATFORM_DISPLAY_POLICY_PROTOCOL_GUID, nullptr,
                                            reinterpret_cast<VOID**>(&gDisplay.PlatformPolicy));
    if (!EFI_ERROR(status) && gDisplay.PlatformPolicy == nullptr) status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(status)) status = TakeVideoTable();
  if (!EFI_ERROR(status)) {
    LearnPolicyQueries();
    status = InitializePlatform();
    if (!EFI_ERROR(status)) ForgetWatermarks();
  }
  if (EFI_ERROR(status)) {
    ReleaseStart(controller, resources);
    return status;
  }

  gDisplay.ManagedController = controller;
  MakeCandidates();
  DetectOutputs();
  MakeOutputGroups();
  StartHotPlugTimer(controller);
  return EFI_SUCCESS;
}

EFI_STATUS CreateChildren(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) {
  if (remaining != nullptr && IsDevicePathEndEntire(remaining)) return EFI_SUCCESS;
  if (gDriverImage.MinorVersionSwitch || remaining == nullptr) {
    return CreateAllChildren(controller);
  }
  return CreateChildForPath(controller, remaining);
}

// Forgets a mode-set reference to an output that is about to be freed.
void ForgetOutput(const DisplayOutput* output) {
  for (UINT32 slot = 0; slot < kDisplaySlotCount; slot++) {
    if (gModeSet.ActiveOutput[slot] == output) gModeSet.ActiveOutput[slot] = nullptr;
    if (gModeSet.RequestedOutput[slot] == output) gModeSet.RequestedOutput[slot] = nullptr;
  }
}

void FreeGopMode() {
  if (gDisplay.GopMode == nullptr) return;
  FreePool(gDisplay.GopMode->Info);
  FreePool(gDisplay.GopMode);
  gDisplay.GopMode = nullptr;
  gDisplay.CurrentModeApplied = FALSE;
}

EFI_STATUS StopController(EFI_HANDLE controller) {
  StopHotPlugTimer();
  FreeChildRecords();
  FreeDetectedOutputs();
  for (LIST_ENTRY* link = FirstListEntry(&gDisplay.CandidateList); link != nullptr;
       link = NextListEntry(&gDisplay.CandidateList, link)) {
    ForgetOutput(OutputFromLink(link));
  }
  FreeCandidateOutputs();
  FreeGopMode();
  ZeroMem(&gDisplay.Blocks, sizeof(gDisplay.Blocks));

  EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
  EFI_STATUS status = BootServices()->OpenProtocol(
      controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&pciIo),
      gDriverImage.DriverImageHandle, controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(status) && pciIo != nullptr) DisableDecoding(pciIo);
  CloseByDriver(controller, &EFI_PCI_IO_PROTOCOL_GUID);
  CloseByDriver(controller, &EFI_DEVICE_PATH_PROTOCOL_GUID);
  gDisplay.ManagedController = nullptr;
  return EFI_SUCCESS;
}

// Runs above the hot-plug notification's priority so that it cannot rebuild the children while
// they are being destroyed; not higher, since removing the Graphics Output Protocol disconnects
// the consoles, which UEFI allows only up to TPL_CALLBACK.
EFI_STATUS DestroyChildren(EFI_HANDLE controller, UINTN count, EFI_HANDLE* children) {
  if (children == nullptr) return EFI_INVALID_PARAMETER;
  EFI_TPL previous = RaiseTplAtLeast(TPL_CALLBACK);
  EFI_STATUS result = EFI_SUCCESS;
  for (UINTN i = 0; i < count; i++) {
    EFI_STATUS status = DestroyChild(controller, children[i]);
    if (EFI_ERROR(status)) result = status;
  }
  RestoreTpl(previous);
  return result;
}

}  // namespace

EFI_STATUS EFIAPI Supported([[maybe_unused]] EFI_DRIVER_BINDING_PROTOCOL* This,
                            EFI_HANDLE ControllerHandle,
                            EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  if (!RemainingPathAcceptable(RemainingDevicePath)) return EFI_UNSUPPORTED;

  VOID* devicePath = nullptr;
  EFI_STATUS status = OpenByDriver(ControllerHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &devicePath);
  if (status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  if (EFI_ERROR(status)) return status;
  CloseByDriver(ControllerHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID);

  EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
  status =
      OpenByDriver(ControllerHandle, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&pciIo));
  if (EFI_ERROR(status)) return status;
  UINT8 header[kConfigHeaderDwords * 4] = {};
  status = pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, kConfigHeaderDwords, header);
  if (!EFI_ERROR(status)) status = IsSupportedIdentity(header) ? EFI_SUCCESS : EFI_UNSUPPORTED;
  CloseByDriver(ControllerHandle, &EFI_PCI_IO_PROTOCOL_GUID);
  return status;
}

// The controller's stages run at TPL_NOTIFY, so the hot-plug notification never sees them half
// done. The children are created at TPL_CALLBACK, which still keeps the notification out: moving
// the Graphics Output Protocol to another child removes it from its owner, and that disconnects
// the consoles, which UEFI allows only up to TPL_CALLBACK.
EFI_STATUS EFIAPI Start([[maybe_unused]] EFI_DRIVER_BINDING_PROTOCOL* This,
                        EFI_HANDLE ControllerHandle,
                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  EFI_TPL previous = RaiseTpl(TPL_NOTIFY);
  EFI_STATUS status = TakeOverController(ControllerHandle);
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) {
    RestoreTpl(previous);
    return status;
  }
  RestoreTpl(previous);
  previous = RaiseTplAtLeast(TPL_CALLBACK);
  status = CreateChildren(ControllerHandle, RemainingDevicePath);
  RestoreTpl(previous);
  return status;
}

EFI_STATUS EFIAPI Stop([[maybe_unused]] EFI_DRIVER_BINDING_PROTOCOL* This,
                       EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                       EFI_HANDLE* ChildHandleBuffer) {
  if (NumberOfChildren > 0) {
    return DestroyChildren(ControllerHandle, NumberOfChildren, ChildHandleBuffer);
  }
  return StopController(ControllerHandle);
}

void FreeChildRecords() {
  while (LIST_ENTRY* link = FirstListEntry(&gDisplay.ChildList)) {
    GraphicsChild* child = ChildFromLink(link);
    RemoveEntryList(link);
    if (gDisplay.GopOwner == child) gDisplay.GopOwner = nullptr;
    ReleaseChildNames(child);
    if (child->OutputGroup != nullptr) FreePool(child->OutputGroup->Modes);
    FreePool(child->OutputGroup);
    FreePool(child);
  }
}

void FreeDetectedOutputs() {
  while (LIST_ENTRY* link = FirstListEntry(&gDisplay.DetectedList)) {
    DisplayOutput* output = OutputFromLink(link);
    RemoveEntryList(link);
    ForgetOutput(output);
    FreeOutput(output);
  }
}
