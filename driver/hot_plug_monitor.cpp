// The hot-plug monitor: a periodic timer polls for display changes once a second and, on a
// change, rebuilds every graphics child and reconnects the consoles to the new owner.
#include "driver/hot_plug_monitor.h"

#include "discovery/output_detection.h"
#include "discovery/outputs.h"
#include "discovery/video_table.h"
#include "driver/child_handles.h"
#include "driver/driver_binding.h"
#include "driver_globals.h"
#include "firmware_services.h"

namespace {

constexpr UINT64 kHotPlugPeriod = 10000000;  // units of 100 ns: one second

// Lists the handles carrying `guid`; an empty list is not an error.
EFI_STATUS ListHandles(const EFI_GUID* guid, UINTN* count, EFI_HANDLE** handles) {
  *count = 0;
  *handles = nullptr;
  EFI_STATUS status = BootServices()->LocateHandleBuffer(ByProtocol, guid, nullptr, count, handles);
  if (status == EFI_NOT_FOUND) {
    *count = 0;
    *handles = nullptr;
    return EFI_SUCCESS;
  }
  return status;
}

EFI_STATUS DestroyAllChildren(EFI_HANDLE controller) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = ListHandles(&CHILD_INSTANCE_PROTOCOL_GUID, &count, &handles);
  if (EFI_ERROR(status)) return status;
  for (UINTN i = 0; i < count; i++) DestroyChild(controller, handles[i]);
  FreePool(handles);
  return EFI_SUCCESS;
}

// A child whose teardown failed still has its handle, whose protocols point into its record and
// its outputs: those must not be freed.
bool AnyChildSurvived() {
  for (LIST_ENTRY* link = FirstListEntry(&gDisplay.ChildList); link != nullptr;
       link = NextListEntry(&gDisplay.ChildList, link)) {
    if (ChildFromLink(link)->Handle != nullptr) return true;
  }
  return false;
}

void ConnectConsoles(EFI_HANDLE controller) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(ListHandles(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &count, &handles))) return;
  for (UINTN i = 0; i < count; i++) {
    if (EFI_ERROR(IsOpenedByChild(controller, handles[i]))) continue;
    BootServices()->ConnectController(handles[i], nullptr, nullptr, TRUE);
    break;
  }
  FreePool(handles);
}

void RebuildChildren(EFI_HANDLE controller) {
  if (EFI_ERROR(DestroyAllChildren(controller))) return;
  if (AnyChildSurvived()) {
    // The old records stay; the children destroyed meanwhile come back on them.
    CreateAllChildren(controller);
    return;
  }
  FreeChildRecords();
  FreeDetectedOutputs();
  DetectOutputs();
  MakeOutputGroups();
  if (EFI_ERROR(CreateAllChildren(controller))) return;
  ConnectConsoles(controller);
}

}  // namespace

EFI_STATUS StartHotPlugTimer(EFI_HANDLE Controller) {
  if (gDisplay.HotPlugTimerActive) return EFI_ALREADY_STARTED;
  auto* context = static_cast<HotPlugContext*>(AllocateZeroPool(sizeof(HotPlugContext)));
  if (context == nullptr) return EFI_OUT_OF_RESOURCES;
  *context = {Controller, TPL_CALLBACK, TPL_APPLICATION, kHotPlugIdle};

  EFI_EVENT event = nullptr;
  EFI_STATUS status = BootServices()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                  HotPlugNotify, context, &event);
  if (EFI_ERROR(status)) {
    FreePool(context);
    return status;
  }
  gDisplay.HotPlug = context;
  gDisplay.HotPlugTimerEvent = event;
  gDisplay.HotPlugTimerActive = 1;

  status = BootServices()->SetTimer(event, TimerPeriodic, kHotPlugPeriod);
  if (EFI_ERROR(status)) StopHotPlugTimer();
  return status;
}

void StopHotPlugTimer() {
  if (!gDisplay.HotPlugTimerActive) return;
  BootServices()->CloseEvent(gDisplay.HotPlugTimerEvent);
  FreePool(gDisplay.HotPlug);
  gDisplay.HotPlug = nullptr;
  gDisplay.HotPlugTimerEvent = nullptr;
  gDisplay.HotPlugTimerActive = 0;
}

VOID EFIAPI HotPlugNotify([[maybe_unused]] EFI_EVENT Event, VOID* Context) {
  auto* context = static_cast<HotPlugContext*>(Context);
  if (context == nullptr || context->State == kHotPlugRunning) return;
  context->SavedTpl = RaiseTpl(context->RaiseTpl);
  context->State = kHotPlugRunning;
  if (VideoTableAccepted() && PollHotPlug(&gDisplay.Blocks) == EFI_SUCCESS) {
    RebuildChildren(context->Controller);
  }
  context->State = kHotPlugIdle;
  RestoreTpl(context->SavedTpl);
}
