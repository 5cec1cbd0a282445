// The driver binding: Supported accepts the integrated graphics controller by its PCI identity,
// Start takes it over and creates the graphics children, Stop destroys children or, with none
// left, releases the controller and everything Start built.
#include "driver/driver_binding.h"

#include "discovery/candidates.h"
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

// The stages of Start on a controller not yet managed, in order; a hold records how far Start
// got and what the first stage took. The release gives the stages back last first and passes
// over whatever a stage never took, so that Start's failure path and Stop are one sequence.
enum class StartStage : UINT32 {
  Nothing,
  ControllerOpened,  // steps 1-3: PCI I/O by driver, decoding enabled, the device path by driver
  PlatformKnown,     // steps 4-9: policy, video table, policy queries, platform; now managed
  OutputsMade,       // step 10: candidates, detected outputs and children (later the mode record)
  TimerStarted,      // step 11: the hot-plug timer
};

struct ControllerHold {
  EFI_HANDLE Controller;
  StartStage Reached;  // the last stage whose steps ran; the first stage's flags say what it took
  EFI_PCI_IO_PROTOCOL* PciIo;  // as opened by Start; null when Stop looks it up again
  bool PciIoOpened;
  bool DevicePathOpened;
};

bool Reached(const ControllerHold& hold, StartStage stage) {
  return static_cast<UINT32>(hold.Reached) >= static_cast<UINT32>(stage);
}

// The PCI I/O interface Start opened: the hold's own, or the controller's as the firmware gives
// it out now.
EFI_PCI_IO_PROTOCOL* HeldPciIo(const ControllerHold& hold) {
  if (hold.PciIo != nullptr) return hold.PciIo;
  EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
  EFI_STATUS status = BootServices()->OpenProtocol(
      hold.Controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&pciIo),
      gDriverImage.DriverImageHandle, hold.Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(status) ? nullptr : pciIo;
}

// Step 10 given back: children, detected outputs, candidates and the mode record.
void ReleaseOutputs() {
  FreeChildRecords();
  FreeDetectedOutputs();
  for (LIST_ENTRY* link = FirstListEntry(&gDisplay.CandidateList); link != nullptr;
       link = NextListEntry(&gDisplay.CandidateList, link)) {
    ForgetOutput(OutputFromLink(link));
  }
  FreeCandidateOutputs();
  FreeGopMode();
}

// Steps 1 to 3 given back: decoding off, PCI I/O closed, then the device path (the firmware's
// protocols go back in the order they were opened).
void ReleaseControllerProtocols(const ControllerHold& hold) {
  if (hold.PciIoOpened) {
    EFI_PCI_IO_PROTOCOL* pciIo = HeldPciIo(hold);
    if (pciIo != nullptr) DisableDecoding(pciIo);
    CloseByDriver(hold.Controller, &EFI_PCI_IO_PROTOCOL_GUID);
  }
  if (hold.DevicePathOpened) CloseByDriver(hold.Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID);
}

void ReleaseController(const ControllerHold& hold) {
  if (Reached(hold, StartStage::TimerStarted)) StopHotPlugTimer();
  if (Reached(hold, StartStage::OutputsMade)) ReleaseOutputs();
  // The policy pointer and the policy flags stay until the next Start overwrites them; the
  // table is forgotten once the controller is no longer managed.
  if (Reached(hold, StartStage::PlatformKnown)) {
    ZeroMem(&gDisplay.Blocks, sizeof(gDisplay.Blocks));
    gDisplay.ManagedController = nullptr;
  }
  if (Reached(hold, StartStage::ControllerOpened)) ReleaseControllerProtocols(hold);
}

// Steps 1 to 3: the controller's PCI I/O with decoding on, and its device path.
EFI_STATUS OpenController(ControllerHold* hold) {
  EFI_STATUS status = OpenByDriver(hold->Controller, &EFI_PCI_IO_PROTOCOL_GUID,
                                   reinterpret_cast<VOID**>(&hold->PciIo));
  if (status == EFI_ALREADY_STARTED) return status;
  if (EFI_ERROR(status)) hold->PciIo = nullptr;
  hold->PciIoOpened = hold->PciIo != nullptr;
  if (!EFI_ERROR(status)) {
    status = hold->PciIo->Attributes(hold->PciIo, EfiPciIoAttributeOperationEnable,
                                     EFI_PCI_DEVICE_ENABLE, nullptr);
  }
  if (!EFI_ERROR(status)) {
    VOID* devicePath = nullptr;
    status = OpenByDriver(hold->Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &devicePath);
    hold->DevicePathOpened = !EFI_ERROR(status);
  }
  return status;
}

// Steps 4 to 9: the policy and its video table and queries, then the platform.
EFI_STATUS KnowPlatform() {
  EFI_STATUS status =
      BootServices()->LocateProtocol(&PLATFORM_DISPLAY_POLICY_PROTOCOL_GUID, nullptr,
                                     reinterpret_cast<VOID**>(&gDisplay.PlatformPolicy));
  if (!EFI_ERROR(status) && gDisplay.PlatformPolicy == nullptr) status = EFI_NOT_FOUND;
  if (!EFI_ERROR(status)) status = TakeVideoTable();
  if (!EFI_ERROR(status)) {
    LearnPolicyQueries();
    status = InitializePlatform();
    if (!EFI_ERROR(status)) ForgetWatermarks();
  }
  return status;
}

// Stages 1 to 11 of Start on a controller not yet managed: take the controller over, bring the
// engine up, find the outputs and start the hot-plug timer. A failing stage gives back what the
// stages before it took. EFI_ALREADY_STARTED means the controller is already managed and only
// its children are to be created.
EFI_STATUS TakeOverController(EFI_HANDLE controller) {
  ControllerHold hold = {controller, StartStage::Nothing, nullptr, false, false};
  EFI_STATUS status = OpenController(&hold);
  if (status == EFI_ALREADY_STARTED) return status;
  hold.Reached = StartStage::ControllerOpened;
  if (!EFI_ERROR(status)) status = KnowPlatform();
  if (EFI_ERROR(status)) {
    ReleaseController(hold);
    return status;
  }
  hold.Reached = StartStage::PlatformKnown;
  gDisplay.ManagedController = controller;

  MakeCandidates();
  DetectOutputs();
  MakeOutputGroups();
  hold.Reached = StartStage::OutputsMade;
  StartHotPlugTimer(controller);  // a timer that cannot start only leaves the monitor off
  hold.Reached = StartStage::TimerStarted;
  return EFI_SUCCESS;
}

// Stop comes long after Start returned: every stage counts as reached (each release passes over
// what is not there), and the PCI I/O interface is looked up again.
EFI_STATUS StopController(EFI_HANDLE controller) {
  ReleaseController({controller, StartStage::TimerStarted, nullptr, true, true});
  return EFI_SUCCESS;
}

EFI_STATUS CreateChildren(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) {
  if (remaining != nullptr && IsDevicePathEndEntire(remaining)) return EFI_SUCCESS;
  if (gDriverImage.MinorVersionSwitch || remaining == nullptr) {
    return CreateAllChildren(controller);
  }
  return CreateChildForPath(controller, remaining);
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
