// The firmware's inner state and the operations behind its boot services. One Core lives inside
// each Firmware; the EFIAPI entry points of the service tables find the active one through
// ActiveCore(). The operations are split over files by concern: handle database, driver
// connection, images, events and task priority, pool memory, PCI functions, service tables.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "sim/firmware/firmware.h"

namespace fakefw::detail {

struct ImageRecord;

struct OpenEntry {
  EFI_HANDLE agent;
  EFI_HANDLE controller;
  uint32_t attributes;
  uint32_t openCount;
};

struct ProtocolEntry {
  const EFI_GUID* guid;  // interned: stays valid for the firmware's life (ProtocolsPerHandle)
  void* interface;
  std::vector<OpenEntry> opens;
  ImageRecord* installer;  // the image whose code installed it; null for the host
};

constexpr uint64_t kHandleSignature = 0x454C444E41484657ULL;  // "WFHANDLE"

// A handle is the address of its record. Records of removed handles are kept (marked dead) until
// the firmware goes away, so that a stale handle is recognised instead of aliasing a new one.
struct HandleRecord {
  uint64_t signature = kHandleSignature;
  uint64_t id = 0;
  bool live = true;
  std::string name;
  std::vector<std::unique_ptr<ProtocolEntry>> protocols;
};

struct ImageRecord {
  EFI_HANDLE handle = nullptr;
  std::string name;
  EFI_LOADED_IMAGE_PROTOCOL loadedImage{};
  bool started = false;
  HostImageEntry hostEntry;            // an image linked into the host
  std::unique_ptr<PeMapping> mapping;  // an image loaded from a PE32+ file
};

struct EventRecord {
  uint64_t id = 0;
  uint32_t type = 0;
  std::optional<EFI_GUID> group;  // the event group CreateEventEx put it in
  EFI_TPL notifyTpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  void* context = nullptr;
  ImageRecord* owner = nullptr;
  bool signaled = false;
  bool queued = false;  // its notification waits to be dispatched
  bool armed = false;   // a timer is set
  uint64_t dueNs = 0;
  uint64_t periodNs = 0;  // 0: one-shot
};

struct PoolBlock {
  size_t size;
  uint64_t sequence;
  uint32_t memoryType;
  std::string origin;
};

// What the firmware is running: an image's entry point, a driver binding function, a
// notification. Misuse messages and allocation origins name the innermost frame.
struct Frame {
  ImageRecord* image;
  std::string what;
};

// One ownership-carrying open: handle, protocol, agent, controller, attributes.
using OpenKey = std::tuple<const void*, const EFI_GUID*, EFI_HANDLE, EFI_HANDLE, uint32_t>;

struct ServiceFault {
  uint64_t countdown;  // calls to let through before failing
  uint64_t remaining;  // failures left; 0 means unlimited
  EFI_STATUS status;
};

#pragma pack(push, 1)
struct PciRootPciPath {
  ACPI_HID_DEVICE_PATH root;
  PCI_DEVICE_PATH pci;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)
static_assert(sizeof(PciRootPciPath) == 22, "PciRoot(0)/Pci(d,f)/End");

struct PciFunctionRecord {
  EFI_PCI_IO_PROTOCOL pciIo;  // first: the protocol functions find the record from `This`
  uint64_t signature;
  PciConfigModel* model;
  uint8_t device;
  uint8_t function;
  PciRootPciPath devicePath;
};
static_assert(std::is_standard_layout_v<PciFunctionRecord>,
              "the record is recovered from its first member");

class Core {
 public:
  Core(vhw::VirtualClock& clock, vhw::TraceSink* trace);
  ~Core();

  // ---- Tables (service_tables.cpp) ----
  void BuildTables();
  EFI_SYSTEM_TABLE systemTable{};
  EFI_BOOT_SERVICES bootServices{};
  EFI_RUNTIME_SERVICES runtimeServices{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL conOut{};
  std::u16string consoleText;

  // ---- Misuse, frames, service bookkeeping (firmware.cpp) ----
  void RecordMisuse(const std::string& message);
  std::string Context() const;
  ImageRecord* CurrentImage() const;
  // Checks the task priority limit of a service called through the table, counts the call and
  // returns an injected failure when one is due.
  std::optional<EFI_STATUS> EnterService(const char* name, EFI_TPL maxTpl);
  void CheckTplAtMost(const char* what, EFI_TPL maxTpl);
  std::string DescribeHandle(EFI_HANDLE handle) const;
  std::string DescribeOpen(const OpenEntry& open) const;

  // Runs a call into image or host-driver code at the current priority, with a frame naming it;
  // records a misuse when the code returns at another task priority than it was called at.
  template <typename F>
  auto CallOut(ImageRecord* image, const std::string& what, F&& call) -> decltype(call()) {
    if (bootServicesEnded && image != nullptr) callsAfterExit.push_back({clock.NowNs(), what});
    frames.push_back({image, what});
    EFI_TPL before = tpl;
    struct Restore {
      Core* core;
      EFI_TPL before;
      const std::string& what;
      ~Restore() { core->EndCallOut(before, what); }
    } restore{this, before, what};
    return call();
  }
  void EndCallOut(EFI_TPL before, const std::string& what);

  vhw::VirtualClock& clock;
  vhw::TraceSink* trace;
  std::vector<Misuse> misuses;
  std::vector<Frame> frames;
  std::map<std::string, uint64_t> serviceCalls;
  uint64_t raiseTplCalls = 0;  // RaiseTPL and RestoreTPL, counted apart from serviceCalls
  uint64_t restoreTplCalls = 0;
  std::map<std::string, ServiceFault> serviceFaults;
  std::vector<ConnectCall> connectCalls;

  // ---- Handle database (handle_database.cpp) ----
  HandleRecord* LiveHandle(EFI_HANDLE handle) const;  // null unless a live handle
  HandleRecord* NewHandle();
  void RemoveHandle(HandleRecord* record);
  ProtocolEntry* FindProtocol(HandleRecord* record, const EFI_GUID& guid) const;
  const EFI_GUID* Intern(const EFI_GUID& guid);
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                      EFI_INTERFACE_TYPE type, void* interface);
  EFI_STATUS InstallOne(HandleRecord* record, const EFI_GUID& guid, void* interface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                        void* interface);
  EFI_STATUS UninstallOne(HandleRecord* record, const EFI_GUID& guid, void* interface,
                          bool removeEmptyHandle);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                        void* oldInterface, void* newInterface);
  // Asks every driver holding the protocol BY_DRIVER to stop, then drops the GET, TEST and
  // BY_HANDLE opens. Returns EFI_ACCESS_DENIED (after reconnecting the controller when a driver
  // had been stopped) when any open remains.
  EFI_STATUS ReleaseProtocolUsers(HandleRecord* record, const EFI_GUID& guid, const char* service);
  EFI_STATUS InstallMultiple(EFI_HANDLE* handle,
                             const std::vector<std::pair<const EFI_GUID*, void*>>& pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle,
                               const std::vector<std::pair<const EFI_GUID*, void*>>& pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface,
                          EFI_HANDLE agent, EFI_HANDLE controller, uint32_t attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                           EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count);
  std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol) const;
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                          UINTN* bufferSize, EFI_HANDLE* buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                                UINTN* count, EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface);
  EFI_STATUS LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                              EFI_HANDLE* device);
  // Drops every open record that names `handle` as agent or controller (a removed handle).
  void DropOpensNaming(EFI_HANDLE handle, bool report);
  // Children of `controller` opened BY_CHILD_CONTROLLER, optionally only by `agent`.
  std::vector<EFI_HANDLE> ChildrenOf(HandleRecord* controller, EFI_HANDLE agent) const;
  std::vector<EFI_HANDLE> DriversManaging(HandleRecord* controller) const;
  bool HoldsByDriver(HandleRecord* controller, EFI_HANDLE agent) const;

  std::deque<std::unique_ptr<HandleRecord>> allHandles;  // live and dead, creation order
  std::map<const void*, HandleRecord*> handleIndex;      // every record ever made, by address
  std::deque<EFI_GUID> internedGuids;
  uint64_t nextHandleId = 1;

  // ---- Driver connection (driver_connection.cpp) ----
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                               EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive);
  EFI_STATUS ConnectSingle(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                           EFI_DEVICE_PATH_PROTOCOL* remaining);
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child);
  EFI_STATUS StopDriver(HandleRecord* controller, EFI_HANDLE driver, EFI_HANDLE child,
                        bool* managed);
  EFI_DRIVER_BINDING_PROTOCOL* BindingOf(EFI_HANDLE driver) const;
  std::string BindingName(EFI_DRIVER_BINDING_PROTOCOL* binding) const;
  ImageRecord* ImageOfBinding(EFI_DRIVER_BINDING_PROTOCOL* binding) const;
  void ReportOpenChange(const std::string& who, const std::multiset<OpenKey>& before,
                        const std::multiset<OpenKey>& after);

  // ---- Images (images.cpp) ----
  EFI_STATUS LoadImage(HostImageEntry entry, std::string name, EFI_HANDLE* image);
  EFI_STATUS LoadImageFile(const void* file, size_t size, std::string name, EFI_HANDLE parent,
                           EFI_HANDLE* image, std::string* error);
  // The boot service: a source buffer, or a device path (which this firmware has no files for).
  EFI_STATUS LoadImageService(EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path, const void* file,
                              size_t size, EFI_HANDLE* image);
  EFI_STATUS StartImage(EFI_HANDLE image);
  ImageRecord* NewImage(std::string name, EFI_HANDLE parent);
  EFI_STATUS UnloadImage(EFI_HANDLE image);
  ImageRecord* ImageOf(EFI_HANDLE handle) const;
  // Closes what a leaving image still holds and removes its handle; `why` names the occasion.
  void RetireImage(ImageRecord* image, const char* why);
  std::vector<std::unique_ptr<ImageRecord>> images;
  ImageObserver* imageObserver = nullptr;
  uint64_t imagesLoadedByService = 0;
  int nesting = 0;  // depth of ConnectController / DisconnectController calls in progress

  // ---- Events and task priority (events.cpp) ----
  EFI_TPL RaiseTpl(EFI_TPL newTpl);
  void RestoreTpl(EFI_TPL oldTpl);
  // The raise and the restore when the level's change is all they do (no misuse to report, no
  // timer due and no notification pending at the restore): done, with true; otherwise nothing is
  // changed and false tells the caller to use RaiseTpl or RestoreTpl.
  bool PlainRaise(EFI_TPL newTpl, EFI_TPL* old) {
    if (newTpl < tpl || !IsStandardTpl(newTpl)) return false;
    *old = tpl;
    tpl = newTpl;
    return true;
  }
  bool PlainRestore(EFI_TPL oldTpl) {
    if (oldTpl > tpl || !notifyQueue.empty()) return false;
    if (oldTpl < TPL_HIGH_LEVEL && clock.NowNs() >= noTimerDueBeforeNs) return false;
    tpl = oldTpl;
    return true;
  }
  static bool IsStandardTpl(EFI_TPL level) {
    return level == TPL_APPLICATION || level == TPL_CALLBACK || level == TPL_NOTIFY ||
           level == TPL_HIGH_LEVEL;
  }
  EFI_STATUS CreateEvent(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, void* context,
                         EFI_EVENT* event);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t triggerTime);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS CheckEvent(EFI_EVENT event);
  EFI_STATUS WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_STATUS Stall(UINTN microseconds);
  EventRecord* FindEvent(EFI_EVENT event) const;
  void Signal(EventRecord* event);
  // A dispatch point: timers that fell due are signalled, then pending notifications above the
  // current priority run, highest priority first.
  void DispatchPoint();
  void FireDueTimers();
  void DispatchNotifications();
  std::optional<uint64_t> NextTimerDue() const;
  void RunUntil(uint64_t timeNs);
  void CloseEventsOf(ImageRecord* image);

  EFI_TPL tpl = TPL_APPLICATION;
  std::map<EFI_EVENT, std::unique_ptr<EventRecord>> events;
  std::vector<EventRecord*> notifyQueue;  // in signalling order
  // No armed timer falls due before this time: lowered when a timer is set, made exact again
  // whenever the due timers are fired; the quick restore needs no walk over the events.
  uint64_t noTimerDueBeforeNs = ~uint64_t{0};
  uint64_t nextEventId = 1;

  // ---- The hand-over to an operating system (exit_boot_services.cpp) ----
  EFI_STATUS CreateEventEx(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                           const void* context, const EFI_GUID* group, EFI_EVENT* event);
  EFI_STATUS GetMemoryMap(UINTN* mapSize, void* map, UINTN* mapKey, UINTN* descriptorSize,
                          uint32_t* descriptorVersion);
  EFI_STATUS ExitBootServices(EFI_HANDLE image, UINTN mapKey);
  // The memory map's key: it changes whenever pool memory is allocated or freed.
  UINTN MapKey() const { return static_cast<UINTN>(allocationRequests + freeCalls); }
  bool bootServicesEnded = false;
  uint64_t bootServicesEndedNs = 0;
  std::vector<HandOverEvent> handOverEvents;  // the notifications ExitBootServices ran
  uint64_t timersStopped = 0;
  std::vector<CallAfterExit> callsAfterExit;  // image code the firmware ran after the hand-over
  uint64_t freeCalls = 0;

  // ---- Pool (pool.cpp) ----
  EFI_STATUS AllocatePool(uint32_t memoryType, UINTN size, void** buffer);
  EFI_STATUS FreePool(void* buffer);
  bool AllocationRefused();
  void FreeAllPool();
  std::map<const void*, PoolBlock> pool;
  uint64_t allocationRequests = 0;
  uint64_t failNth = 0;  // 0: off; else the countdown to the failing request
  bool failAfterArmed = false;
  uint64_t failAfter = 0;  // successful requests left before every request fails
  uint64_t injectedFailures = 0;

  // ---- PCI functions (pci_function.cpp) ----
  EFI_HANDLE AddPciFunction(PciConfigModel& model, uint8_t device, uint8_t function,
                            std::string name);
  std::vector<std::unique_ptr<PciFunctionRecord>> pciFunctions;
};

// The hand-over's boot services (exit_boot_services.cpp).
EFI_STATUS EFIAPI GetMemoryMapEntry(UINTN* mapSize, VOID* map, UINTN* mapKey, UINTN* descriptorSize,
                                    UINT32* descriptorVersion);
EFI_STATUS EFIAPI ExitBootServicesEntry(EFI_HANDLE image, UINTN mapKey);
EFI_STATUS EFIAPI CreateEventExEntry(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                     const VOID* context, const EFI_GUID* group, EFI_EVENT* event);

// The Core that serves the boot-service entry points; aborts when none is alive.
Core& ActiveCore();
Core* ActiveCoreOrNull();
// ActiveCoreOrNull() kept in a variable, for the entries that must not call out to find it.
extern Core* gServingCore;

// Device path walking, bounded by the node lengths (device_path.cpp).
constexpr size_t kMaxDevicePathBytes = 4096;
// Size of the path up to and including its end-of-entire-path node; 0 when it is malformed
// (a node shorter than its header or a path longer than kMaxDevicePathBytes).
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path);

// CRC-32 as CalculateCrc32 computes it (pool.cpp).
uint32_t Crc32Of(const void* data, size_t size);

std::string StatusName(EFI_STATUS status);
std::string TplName(EFI_TPL tpl);
std::string AttributeName(uint32_t attributes);

}  // namespace fakefw::detail
