// The hand-over to an operating system (UEFI 2.x section 7.4): GetMemoryMap for the key a loader
// hands back, ExitBootServices, and CreateEventEx for the event groups it signals.
//
// ExitBootServices works as firmware does: the notifications of the before-exit group run first;
// then a key that no longer names the current memory map is refused (the loader asks for the map
// again); then the timer interrupt stops (no timer fires again), the notifications of the events
// of type EVT_SIGNAL_EXIT_BOOT_SERVICES and of the exit group run, and boot services are gone:
// from then on every one called is refused with EFI_UNSUPPORTED and recorded as a misuse. Image
// code the firmware runs after the hand-over is recorded too: there should be none.
#include <cstring>

#include "sim/firmware/firmware_core.h"

namespace fakefw {
namespace detail {

namespace {

constexpr uint32_t kEvtSignalExitBootServices = 0x00000201;
constexpr EFI_GUID kExitBootServicesGroup = {
    0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};
constexpr EFI_GUID kBeforeExitBootServicesGroup = {
    0x8be0e274, 0x3970, 0x4b44, {0x80, 0xc5, 0x1a, 0xb9, 0x50, 0x2f, 0x3b, 0xfc}};

// One EFI_MEMORY_DESCRIPTOR (UEFI 2.x section 7.2).
struct MemoryDescriptor {
  uint32_t type;
  uint32_t pad;
  uint64_t physicalStart;
  uint64_t virtualStart;
  uint64_t numberOfPages;
  uint64_t attribute;
};
static_assert(sizeof(MemoryDescriptor) == 40, "EFI_MEMORY_DESCRIPTOR layout");
constexpr uint32_t kConventionalMemory = 7;
constexpr uint32_t kDescriptorVersion = 1;
// The map the firmware describes: one range of conventional memory. The host does not place the
// boot services' memory anywhere a loader could use; the key is what the hand-over checks.
constexpr MemoryDescriptor kMap[] = {{kConventionalMemory, 0, 0x100000, 0, 0x7F00, 0xF}};

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool InGroup(const EventRecord& e, const EFI_GUID& group) {
  return e.group && SameGuid(*e.group, group);
}

}  // namespace

EFI_STATUS Core::CreateEventEx(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                               const void* context, const EFI_GUID* group, EFI_EVENT* event) {
  if (group != nullptr && (type == kEvtSignalExitBootServices)) {
    return EFI_INVALID_PARAMETER;  // a group takes the place of the exit event type
  }
  const EFI_STATUS status = CreateEvent(type, notifyTpl, notify, const_cast<void*>(context), event);
  if (status == EFI_SUCCESS && group != nullptr) FindEvent(*event)->group = *group;
  return status;
}

EFI_STATUS Core::GetMemoryMap(UINTN* mapSize, void* map, UINTN* mapKey, UINTN* descriptorSize,
                              uint32_t* descriptorVersion) {
  if (mapSize == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN needed = sizeof kMap;
  if (*mapSize < needed) {
    *mapSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr || mapKey == nullptr || descriptorSize == nullptr ||
      descriptorVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(map, kMap, needed);
  *mapSize = needed;
  *mapKey = MapKey();
  *descriptorSize = sizeof(MemoryDescriptor);
  *descriptorVersion = kDescriptorVersion;
  return EFI_SUCCESS;
}

EFI_STATUS Core::ExitBootServices(EFI_HANDLE image, UINTN mapKey) {
  if (ImageOf(image) == nullptr) return EFI_INVALID_PARAMETER;
  auto signalAll = [&](auto selects) {
    for (const auto& [handle, record] : events) {
      if (!selects(*record)) continue;
      handOverEvents.push_back(
          {record->id, record->owner ? record->owner->name : "host", record->group.has_value()});
      Signal(record.get());
    }
    DispatchNotifications();
  };
  signalAll([](const EventRecord& e) { return InGroup(e, kBeforeExitBootServicesGroup); });
  if (mapKey != MapKey()) return EFI_INVALID_PARAMETER;
  for (const auto& [handle, record] : events) {
    if (!record->armed) continue;
    record->armed = false;
    timersStopped++;
  }
  signalAll([](const EventRecord& e) {
    return e.type == kEvtSignalExitBootServices || InGroup(e, kExitBootServicesGroup);
  });
  bootServicesEnded = true;
  bootServicesEndedNs = clock.NowNs();
  return EFI_SUCCESS;
}

// ---- Entry points ----

EFI_STATUS EFIAPI GetMemoryMapEntry(UINTN* mapSize, VOID* map, UINTN* mapKey, UINTN* descriptorSize,
                                    UINT32* descriptorVersion) {
  if (auto refused = ActiveCore().EnterService("GetMemoryMap", TPL_NOTIFY)) return *refused;
  return ActiveCore().GetMemoryMap(mapSize, map, mapKey, descriptorSize, descriptorVersion);
}

EFI_STATUS EFIAPI ExitBootServicesEntry(EFI_HANDLE image, UINTN mapKey) {
  if (auto refused = ActiveCore().EnterService("ExitBootServices", TPL_APPLICATION)) {
    return *refused;
  }
  return ActiveCore().ExitBootServices(image, mapKey);
}

EFI_STATUS EFIAPI CreateEventExEntry(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                     const VOID* context, const EFI_GUID* group, EFI_EVENT* event) {
  if (auto refused = ActiveCore().EnterService("CreateEventEx", TPL_NOTIFY)) return *refused;
  return ActiveCore().CreateEventEx(type, notifyTpl, notify, context, group, event);
}

}  // namespace detail

bool Firmware::BootServicesEnded() const { return core_->bootServicesEnded; }
uint64_t Firmware::BootServicesEndedNs() const { return core_->bootServicesEndedNs; }
const std::vector<HandOverEvent>& Firmware::HandOverEvents() const { return core_->handOverEvents; }
uint64_t Firmware::TimersStoppedAtHandOver() const { return core_->timersStopped; }
const std::vector<CallAfterExit>& Firmware::CallsAfterHandOver() const {
  return core_->callsAfterExit;
}

}  // namespace fakefw
