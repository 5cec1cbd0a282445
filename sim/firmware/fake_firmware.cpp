// The Firmware class: the host's handle on one firmware instance, the bookkeeping shared by all
// services (misuse records, frames of what is running, service counts and injected failures) and
// the names used in messages.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

#include "sim/firmware/firmware_core.h"
#include "uefi/display_protocols.h"

namespace fakefw {
namespace detail {

namespace {

// The instances alive, most recent last; the last one serves the entry points.
std::vector<Core*>& AliveCores() {
  // Built on first use, so a Core constructed during static initialization finds a ready list, and
  // such a Core is also destroyed before the list is.
  static std::vector<Core*> cores;
  return cores;
}

std::string Hex(uint64_t value) {
  // The longest result is "0x", 16 digits and the terminator, 19 bytes, so 32 never truncates.
  char text[32];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

Core* ActiveCoreOrNull() { return AliveCores().empty() ? nullptr : AliveCores().back(); }

// The constructor and destructor set this to the newest live core, or to null when the last one
// goes.
Core* gServingCore = nullptr;

// Returns a reference, so with no Core alive there is nothing to hand back and the process ends
// with a message instead.
Core& ActiveCore() {
  Core* core = ActiveCoreOrNull();
  if (core == nullptr) {
    fprintf(stderr, "fake firmware: a boot service was called while no firmware is alive\n");
    abort();
  }
  return *core;
}

// The tables are built before the core is put on the list, so it can't be found as the active core
// while they are half filled.
Core::Core(vhw::VirtualClock& clockIn, vhw::TraceSink* traceIn) : clock(clockIn), trace(traceIn) {
  BuildTables();
  AliveCores().push_back(this);
  gServingCore = this;
}

Core::~Core() {
  auto& cores = AliveCores();
  // Removes this core by value rather than popping the back, because cores may die in any order.
  // With A then B alive, destroying A leaves B serving, while destroying B hands service back to
  // A.
  cores.erase(std::remove(cores.begin(), cores.end(), this), cores.end());
  // Has to follow the erase; before it, the lookup could return the core being destroyed.
  gServingCore = ActiveCoreOrNull();
  FreeAllPool();
}

// Only records: the caller carries on and decides itself whether to refuse the call. Inside a
// frame described as "X Start", the message "bad free" is stored as "[X Start] bad free"; with no
// frame it is stored unchanged.
void Core::RecordMisuse(const std::string& message) {
  std::string text = Context().empty() ? message : "[" + Context() + "] " + message;
  misuses.push_back({clock.NowNs(), text});
  if (trace != nullptr) {
    // A named string keeps the characters behind c_str() alive for the whole Record call.
    std::string note = "firmware misuse: " + text;
    trace->Record({clock.NowNs(), vhw::TraceKind::Note, 0, 0, 0, note.c_str()});
  }
}

// Describes the innermost frame only; outer frames don't show in the text.
std::string Core::Context() const { return frames.empty() ? std::string() : frames.back().what; }

// Walks from the innermost frame outwards and skips frames without an image, so work done in such
// a frame is attributed to the nearest enclosing image. Null means that no image is running.
ImageRecord* Core::CurrentImage() const {
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (it->image != nullptr) return it->image;
  }
  return nullptr;
}

// A call exactly at the limit is allowed. Above it the misuse is recorded, but nothing is refused
// and the priority level stays as it is.
void Core::CheckTplAtMost(const char* what, EFI_TPL maxTpl) {
  if (tpl > maxTpl) {
    RecordMisuse(std::string(what) + " called at " + TplName(tpl) + ", above its limit " +
                 TplName(maxTpl));
  }
}

// The gate for a service. An empty result means the service should go ahead; a status means it
// should return that at once without doing its work. The call is counted first, so refused and
// failed calls are in the count too.
std::optional<EFI_STATUS> Core::EnterService(const char* name, EFI_TPL maxTpl) {
  serviceCalls[name]++;
  // Comes before the injected failures, so calls made after the hand-over don't use up a pending
  // one.
  if (bootServicesEnded) {
    RecordMisuse(std::string(name) + " called after ExitBootServices, when boot services are gone");
    return EFI_UNSUPPORTED;
  }
  CheckTplAtMost(name, maxTpl);
  auto it = serviceFaults.find(name);
  if (it == serviceFaults.end()) return std::nullopt;
  ServiceFault& fault = it->second;
  // A countdown of 3 lets two calls through, going 3, 2, 1, and the third call fails. It then
  // stays at 1, so the failures that follow come in a row.
  if (fault.countdown > 1) {
    fault.countdown--;
    return std::nullopt;
  }
  // Copied out first, because erasing the entry below leaves `fault` dangling.
  EFI_STATUS status = fault.status;
  // The last planned failure removes the entry, so later calls succeed. A remaining count of 0
  // matches neither branch and stays 0, which makes the service fail until the faults are cleared
  // or replaced.
  if (fault.remaining == 1) {
    serviceFaults.erase(it);
  } else if (fault.remaining > 1) {
    fault.remaining--;
  }
  return status;
}

// Closes the frame of a call into image code and checks that the callee came back at the priority
// level it was called at. Exactly one frame is popped on either path.
void Core::EndCallOut(EFI_TPL before, const std::string& what) {
  if (tpl != before) {
    // Taken before the level is reset, since the message has to name the level the callee left
    // behind.
    std::string now = TplName(tpl);
    tpl = before;  // put it back so that one fault does not cascade
    // Popped before recording, so the message is prefixed with the enclosing frame; `what` already
    // names the callee.
    frames.pop_back();
    RecordMisuse(what + " returned at " + now + ", called at " + TplName(before));
    return;
  }
  frames.pop_back();
}

// The handle is compared as an address and not dereferenced, so a stale or garbage pointer can be
// described too. Records of removed handles that are still in the list give "removed" plus their
// name.
std::string Core::DescribeHandle(EFI_HANDLE handle) const {
  if (handle == nullptr) return "NULL";
  for (const auto& record : allHandles) {
    if (record.get() != handle) continue;
    std::string name =
        record->name.empty() ? "handle#" + std::to_string(record->id) : "'" + record->name + "'";
    return record->live ? name : "removed " + name;
  }
  return "unknown handle " + Hex(reinterpret_cast<uintptr_t>(handle));
}

std::string Core::DescribeOpen(const OpenEntry& open) const {
  return AttributeName(open.attributes) + " by " + DescribeHandle(open.agent) + " for " +
         DescribeHandle(open.controller);
}

std::string StatusName(EFI_STATUS status) {
  static const std::map<EFI_STATUS, const char*> kNames = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_ABORTED, "EFI_ABORTED"},
  };
  // A status missing from the table is still printed, as its hexadecimal value.
  auto it = kNames.find(status);
  return it != kNames.end() ? it->second : Hex(status);
}

std::string TplName(EFI_TPL level) {
  switch (level) {
    case TPL_APPLICATION:
      return "TPL_APPLICATION";
    case TPL_CALLBACK:
      return "TPL_CALLBACK";
    case TPL_NOTIFY:
      return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL:
      return "TPL_HIGH_LEVEL";
    default:
      // Levels between the named ones are legal in UEFI; level 10, for example, reads "TPL 10".
      return "TPL " + std::to_string(level);
  }
}

// Compares the whole mask, not single bits, which is why BY_DRIVER with EXCLUSIVE (0x10 | 0x20 =
// 0x30) needs its own case. Another mix, such as 0x11, reads "attributes 0x11".
std::string AttributeName(uint32_t attributes) {
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
      return "BY_HANDLE_PROTOCOL";
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
      return "GET_PROTOCOL";
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      return "TEST_PROTOCOL";
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      return "BY_CHILD_CONTROLLER";
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      return "BY_DRIVER";
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return "EXCLUSIVE";
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return "BY_DRIVER|EXCLUSIVE";
    default:
      return "attributes " + Hex(attributes);
  }
}

}  // namespace detail

// ---- Firmware: the host API ------------------------------------------------------------------

Firmware::Firmware(vhw::VirtualClock& clock, vhw::TraceSink* trace)
    : core_(std::make_unique<detail::Core>(clock, trace)) {}

// Defaulted here because unique_ptr needs the complete Core type to delete it, and the header only
// declares that class.
Firmware::~Firmware() = default;

// The tables belong to the Core, so these pointers must not be used after the Firmware is
// destroyed.
EFI_SYSTEM_TABLE* Firmware::SystemTable() { return &core_->systemTable; }
EFI_BOOT_SERVICES* Firmware::BootServices() { return &core_->bootServices; }
EFI_RUNTIME_SERVICES* Firmware::RuntimeServices() { return &core_->runtimeServices; }
vhw::VirtualClock& Firmware::Clock() { return core_->clock; }

EFI_STATUS Firmware::InstallProtocol(EFI_HANDLE* handle, const EFI_GUID& protocol,
                                     void* interface) {
  // EFI_NATIVE_INTERFACE is the only interface type UEFI defines, so callers aren't asked for one.
  return core_->InstallProtocolInterface(handle, &protocol, EFI_NATIVE_INTERFACE, interface);
}

EFI_STATUS Firmware::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& protocol,
                                       void* interface) {
  return core_->UninstallProtocolInterface(handle, &protocol, interface);
}

EFI_STATUS Firmware::ReinstallProtocol(EFI_HANDLE handle, const EFI_GUID& protocol,
                                       void* oldInterface, void* newInterface) {
  return core_->ReinstallProtocolInterface(handle, &protocol, oldInterface, newInterface);
}

void Firmware::NameHandle(EFI_HANDLE handle, std::string name) {
  // A handle that is unknown or already removed is ignored without an error.
  if (detail::HandleRecord* record = core_->LiveHandle(handle)) record->name = std::move(name);
}

std::string Firmware::DescribeHandle(EFI_HANDLE handle) const {
  return core_->DescribeHandle(handle);
}

namespace {
// Shared by all Firmware instances and kept until the process ends, so a name given in one test is
// still there in the next.
std::vector<std::pair<EFI_GUID, std::string>>& NamedGuids() {
  static std::vector<std::pair<EFI_GUID, std::string>> names;
  return names;
}
}  // namespace

void Firmware::NameGuid(const EFI_GUID& guid, std::string name) {
  for (auto& [known, text] : NamedGuids()) {
    if (GuidEqual(known, guid)) {
      // Renaming replaces the text in place, which keeps one entry per GUID.
      text = std::move(name);
      return;
    }
  }
  NamedGuids().push_back({guid, std::move(name)});
}

// Names from NameGuid are searched first, so they can override a built-in name. A GUID found in
// neither list is returned as text.
std::string Firmware::GuidName(const EFI_GUID& guid) {
  for (const auto& [known, text] : NamedGuids()) {
    if (GuidEqual(known, guid)) return text;
  }
  struct Known {
    const EFI_GUID* guid;
    const char* name;
  };
  static const Known kKnown[] = {
      {&EFI_LOADED_IMAGE_PROTOCOL_GUID, "LoadedImage"},
      {&EFI_DRIVER_BINDING_PROTOCOL_GUID, "DriverBinding"},
      {&EFI_COMPONENT_NAME2_PROTOCOL_GUID, "ComponentName2"},
      {&EFI_DEVICE_PATH_PROTOCOL_GUID, "DevicePath"},
      {&EFI_PCI_IO_PROTOCOL_GUID, "PciIo"},
      {&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "GraphicsOutput"},
      {&EFI_EDID_DISCOVERED_PROTOCOL_GUID, "EdidDiscovered"},
      {&EFI_EDID_ACTIVE_PROTOCOL_GUID, "EdidActive"},
      {&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, "SimpleTextOutput"},
      {&VERSIONED_COMPONENT_NAME_PROTOCOL_GUID, "VersionedComponentName"},
      {&DRIVER_INFO_PROTOCOL_GUID, "DriverInfo"},
      {&CHILD_INSTANCE_PROTOCOL_GUID, "ChildInstance"},
      {&DISPLAY_BRIGHTNESS_PROTOCOL_GUID, "DisplayBrightness"},
      {&PANEL_SELF_TEST_PROTOCOL_GUID, "PanelSelfTest"},
      {&PLATFORM_DISPLAY_POLICY_PROTOCOL_GUID, "PlatformDisplayPolicy"},
  };
  for (const Known& known : kKnown) {
    if (GuidEqual(*known.guid, guid)) return known.name;
  }
  // The text form has 32 digits and 4 dashes, 37 bytes with the terminator.
  char text[40];
  snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1,
           guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
           guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

EFI_HANDLE Firmware::AddPciFunction(PciConfigModel& model, uint8_t device, uint8_t function,
                                    std::string name) {
  return core_->AddPciFunction(model, device, function, std::move(name));
}

EFI_HANDLE Firmware::AddGraphicsController(PciConfigModel& model) {
  return core_->AddPciFunction(model, 2, 0, "graphics controller 0:2.0");
}

EFI_STATUS Firmware::LoadDriverImage(EFI_IMAGE_ENTRY_POINT entry, std::string name,
                                     EFI_HANDLE* image) {
  // Wraps the plain function pointer so that it takes the same LoadImage path as a host image
  // given as a std::function.
  HostImageEntry call = [entry](EFI_HANDLE handle, EFI_SYSTEM_TABLE* table) {
    return entry(handle, table);
  };
  return core_->LoadImage(std::move(call), std::move(name), image);
}

EFI_STATUS Firmware::LoadHostImage(HostImageEntry entry, std::string name, EFI_HANDLE* image) {
  return core_->LoadImage(std::move(entry), std::move(name), image);
}

EFI_STATUS Firmware::LoadImageFile(const void* file, size_t size, std::string name,
                                   EFI_HANDLE* image, std::string* error) {
  return core_->LoadImageFile(file, size, std::move(name), nullptr, image, error);
}

EFI_STATUS Firmware::StartImage(EFI_HANDLE image) {
  // The check only records a misuse; the image is started even when the level is too high.
  core_->CheckTplAtMost("StartImage", TPL_CALLBACK);
  return core_->StartImage(image);
}

const MappedImage* Firmware::ImageMemory(EFI_HANDLE image) const {
  detail::ImageRecord* record = core_->ImageOf(image);
  // Null covers both an unknown image handle and an image that has no mapping.
  return record != nullptr && record->mapping != nullptr ? &record->mapping->Image() : nullptr;
}

void Firmware::SetImageObserver(ImageObserver* observer) { core_->imageObserver = observer; }

EFI_STATUS Firmware::UnloadImage(EFI_HANDLE image) { return core_->UnloadImage(image); }

std::vector<EFI_HANDLE> Firmware::Images() const {
  // A copy of the handles, so the caller can unload images while walking it, though handles in it
  // may go stale.
  std::vector<EFI_HANDLE> handles;
  for (const auto& image : core_->images) handles.push_back(image->handle);
  return handles;
}

EFI_STATUS Firmware::Connect(EFI_HANDLE controller, bool recursive,
                             EFI_DEVICE_PATH_PROTOCOL* remainingPath) {
  return core_->ConnectController(controller, nullptr, remainingPath, recursive);
}

// Walks a snapshot, because connecting drivers can add and remove handles. Each handle is checked
// again just before its turn, as an earlier connection may have removed it. Statuses are dropped,
// so one handle's failure doesn't stop the rest.
void Firmware::ConnectAll() {
  for (EFI_HANDLE handle : Handles()) {
    if (core_->LiveHandle(handle) != nullptr)
      core_->ConnectController(handle, nullptr, nullptr, true);
  }
}

EFI_STATUS Firmware::Disconnect(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child) {
  return core_->DisconnectController(controller, driverImage, child);
}

const std::vector<ConnectCall>& Firmware::ConnectCalls() const { return core_->connectCalls; }

void Firmware::AdvanceTimeUs(uint64_t microseconds) {
  // Relative to the current time: 1,500 microseconds become 1,500,000 ns on top of now.
  core_->RunUntil(core_->clock.NowNs() + microseconds * 1000);
}

void Firmware::RunUntil(uint64_t timeNs) { core_->RunUntil(timeNs); }
uint64_t Firmware::NowNs() const { return core_->clock.NowNs(); }
EFI_TPL Firmware::CurrentTpl() const { return core_->tpl; }
size_t Firmware::EventCount() const { return core_->events.size(); }

// The outputs are written only when the result is true; otherwise the caller's variables keep
// their old values. Either pointer may be null.
bool Firmware::TimerArmed(EFI_EVENT event, uint64_t* dueNs, uint64_t* periodNs) const {
  detail::EventRecord* record = core_->FindEvent(event);
  if (record == nullptr || !record->armed) return false;
  if (dueNs != nullptr) *dueNs = record->dueNs;
  if (periodNs != nullptr) *periodNs = record->periodNs;
  return true;
}

std::vector<Allocation> Firmware::LiveAllocations() const {
  std::vector<Allocation> list;
  for (const auto& [address, block] : core_->pool) {
    list.push_back({address, block.size, block.sequence, block.memoryType, block.origin});
  }
  // The pool is walked by address, so sorting by sequence puts the list in allocation order and
  // keeps reports independent of where blocks landed.
  std::sort(list.begin(), list.end(),
            [](const Allocation& a, const Allocation& b) { return a.sequence < b.sequence; });
  return list;
}

std::string Firmware::LiveAllocationReport() const {
  std::ostringstream out;
  for (const Allocation& a : LiveAllocations()) {
    out << "#" << a.sequence << " " << a.size << " bytes at " << a.address << " from " << a.origin
        << "\n";
  }
  return out.str();
}

uint64_t Firmware::AllocationCount() const { return core_->allocationRequests; }

// Replaces an earlier request rather than adding to it; 0 means none is pending, as
// ClearAllocationFaults sets it.
void Firmware::FailNthAllocation(uint64_t n) { core_->failNth = n; }

void Firmware::FailAllocationsAfter(uint64_t n) {
  // Needs its own flag because 0 is a meaningful count here: it makes the very next request fail.
  core_->failAfterArmed = true;
  core_->failAfter = n;
}

// The old failAfter value may stay, since the flag switches it off. The count of injected failures
// is kept.
void Firmware::ClearAllocationFaults() {
  core_->failNth = 0;
  core_->failAfterArmed = false;
}

uint64_t Firmware::InjectedAllocationFailures() const { return core_->injectedFailures; }

void Firmware::FailService(const std::string& service, EFI_STATUS status, uint64_t nth,
                           uint64_t times) {
  // Replaces any fault already set for this service, and treats nth 0 as 1. With nth 3 and times
  // 2, EnterService lets calls 1 and 2 through, fails 3 and 4, and lets 5 through.
  core_->serviceFaults[service] = {nth == 0 ? 1 : nth, times, status};
}

void Firmware::ClearServiceFaults() { core_->serviceFaults.clear(); }

uint64_t Firmware::ServiceCalls(const std::string& service) const {
  // The two priority services have counters of their own instead of entries in the map.
  if (service == "RaiseTPL") return core_->raiseTplCalls;
  if (service == "RestoreTPL") return core_->restoreTplCalls;
  // Uses find rather than indexing, so asking doesn't add an entry. A misspelt service name
  // therefore gives 0, just like one never called.
  auto it = core_->serviceCalls.find(service);
  return it == core_->serviceCalls.end() ? 0 : it->second;
}

// Refers to the live list, so it grows with later misuses and empties on ClearMisuses; copy it to
// compare before and after.
const std::vector<Misuse>& Firmware::Misuses() const { return core_->misuses; }

std::string Firmware::MisuseReport() const {
  std::ostringstream out;
  for (const Misuse& m : core_->misuses) out << "at " << m.timeNs << " ns: " << m.message << "\n";
  return out.str();
}

// Goes through RecordMisuse, so host reports get the running frame's prefix and a trace note as
// well.
void Firmware::ReportMisuse(const std::string& message) { core_->RecordMisuse(message); }

void Firmware::ClearMisuses() { core_->misuses.clear(); }

std::vector<EFI_HANDLE> Firmware::Handles() const { return core_->Search(AllHandles, nullptr); }

std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID& protocol) const {
  return core_->Search(ByProtocol, &protocol);
}

bool Firmware::IsHandle(EFI_HANDLE handle) const { return core_->LiveHandle(handle) != nullptr; }

std::vector<EFI_GUID> Firmware::ProtocolsOn(EFI_HANDLE handle) const {
  std::vector<EFI_GUID> list;
  if (detail::HandleRecord* record = core_->LiveHandle(handle)) {
    // The GUIDs are copied by value, so the result stays usable after a protocol is uninstalled.
    for (const auto& entry : record->protocols) list.push_back(*entry->guid);
  }
  return list;
}

bool Firmware::HasProtocol(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  detail::HandleRecord* record = core_->LiveHandle(handle);
  return record != nullptr && core_->FindProtocol(record, protocol) != nullptr;
}

// Null can mean a dead handle, a missing protocol or one installed with a null interface;
// HasProtocol tells the last case apart.
void* Firmware::InterfaceOf(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  detail::HandleRecord* record = core_->LiveHandle(handle);
  detail::ProtocolEntry* entry = record ? core_->FindProtocol(record, protocol) : nullptr;
  return entry ? entry->interface : nullptr;
}

// A snapshot that later opens and closes don't change. It is empty for a dead handle, for a
// missing protocol and for one nobody has open.
std::vector<OpenRecord> Firmware::OpenRecords(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  std::vector<OpenRecord> list;
  detail::HandleRecord* record = core_->LiveHandle(handle);
  detail::ProtocolEntry* entry = record ? core_->FindProtocol(record, protocol) : nullptr;
  if (entry == nullptr) return list;
  for (const detail::OpenEntry& open : entry->opens) {
    list.push_back({open.agent, open.controller, open.attributes, open.openCount});
  }
  return list;
}

std::vector<EFI_HANDLE> Firmware::ChildrenOf(EFI_HANDLE controller) const {
  detail::HandleRecord* record = core_->LiveHandle(controller);
  return record ? core_->ChildrenOf(record, nullptr) : std::vector<EFI_HANDLE>{};
}

// A dead handle gives an empty list, the same as a live one without drivers.
std::vector<EFI_HANDLE> Firmware::DriversManaging(EFI_HANDLE controller) const {
  detail::HandleRecord* record = core_->LiveHandle(controller);
  return record ? core_->DriversManaging(record) : std::vector<EFI_HANDLE>{};
}

std::string Firmware::ConsoleText() const {
  std::string text;
  for (char16_t unit : core_->consoleText) {
    // The console carries ASCII in practice; other code units are shown as '?'.
    text += (unit < 0x80) ? static_cast<char>(unit) : '?';
  }
  return text;
}

}  // namespace fakefw
