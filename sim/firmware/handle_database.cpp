// The handle database: handles, protocol interfaces and their open records, with the rules of
// the UEFI protocol handler services (UEFI 2.x section 7.3). A handle exists while at least one
// protocol is installed on it.
#include <string.h>

#include <algorithm>
#include <set>

#include "sim/firmware/firmware_core.h"

namespace fakefw::detail {

namespace {

// Keeps the records behind the UEFI handle and protocol services. A handle given to a caller is
// the address of its HandleRecord, and LiveHandle turns it back into a record before its protocols
// are touched. Open records on each protocol entry say who uses an interface; OpenProtocol adds
// them and CloseProtocol removes them. Uninstalling, reinstalling and exclusive opens consult
// those records and call DisconnectController to make drivers let go. Such a call can run driver
// code that changes this same database, so entries are looked up again afterwards. The locate
// services walk allHandles through Search, so results come in creation order.
constexpr uint32_t kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr uint32_t kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
constexpr uint32_t kByChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;

// Opens that carry no ownership: the caller need not close them, and uninstalling the interface
// simply drops them.
bool IsPassiveOpen(uint32_t attributes) {
  // Whole values are compared, not single bits. OpenProtocol accepts a fixed list of exact
  // attribute values and stores them unchanged, so an open with BY_DRIVER, EXCLUSIVE or
  // BY_CHILD_CONTROLLER in it can't be mistaken for a passive one.
  return attributes == EFI_OPEN_PROTOCOL_GET_PROTOCOL ||
         attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL ||
         attributes == EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
}

std::string Name(const EFI_GUID& guid) { return Firmware::GuidName(guid); }

}  // namespace

// ---- Handles -----------------------------------------------------------------------------------

HandleRecord* Core::LiveHandle(EFI_HANDLE handle) const {
  // The caller's value is only used as a map key and isn't dereferenced, so null, a stale handle
  // or an arbitrary pointer simply gives null. Removed records stay in the index with live
  // cleared, which is why both conditions are tested.
  auto it = handleIndex.find(handle);
  if (it == handleIndex.end() || !it->second->live) return nullptr;
  return it->second;
}

// The new record is live but holds no protocol yet, so each caller installs at least one or
// removes the record again. allHandles owns the record, and being a deque of unique_ptr it keeps
// the record's address, which is the handle value, fixed as more handles are added.
HandleRecord* Core::NewHandle() {
  allHandles.push_back(std::make_unique<HandleRecord>());
  HandleRecord* record = allHandles.back().get();
  record->id = nextHandleId++;
  handleIndex[record] = record;
  return record;
}

void Core::RemoveHandle(HandleRecord* record) {
  // Marked dead first, so that lookups stop finding the handle and DropOpensNaming skips it as a
  // holder. The record itself stays in allHandles and handleIndex, so its address can't be given
  // to a later handle and can still be described in the misuse messages below.
  record->live = false;
  record->protocols.clear();
  DropOpensNaming(record, true);
}

// Walks the opens on every live handle, since an agent or controller can be named on handles other
// than its own. With report set, each dropped open that carried ownership is recorded as a misuse,
// while passive opens go silently.
void Core::DropOpensNaming(EFI_HANDLE handle, bool report) {
  for (const auto& holder : allHandles) {
    if (!holder->live) continue;
    for (const auto& entry : holder->protocols) {
      auto& opens = entry->opens;
      // The iterator advances only when an open is kept; erase already returns the next element.
      // The misuse text is built before the erase because it reads the open being dropped.
      for (auto it = opens.begin(); it != opens.end();) {
        if (it->agent != handle && it->controller != handle) {
          ++it;
          continue;
        }
        if (report && !IsPassiveOpen(it->attributes)) {
          RecordMisuse(DescribeHandle(handle) + " went away while still named in the " +
                       DescribeOpen(*it) + " of " + Name(*entry->guid) + " on " +
                       DescribeHandle(holder.get()));
        }
        it = opens.erase(it);
      }
    }
  }
}

// Both install paths refuse a GUID the handle already has, so the first match is the only one. The
// returned pointer survives further installs, because the vector moves the unique_ptr and not the
// entry, but it dangles once that protocol is uninstalled.
ProtocolEntry* Core::FindProtocol(HandleRecord* record, const EFI_GUID& guid) const {
  for (const auto& entry : record->protocols) {
    if (GuidEqual(*entry->guid, guid)) return entry.get();
  }
  return nullptr;
}

// Returns one shared copy per GUID value, so the caller's GUID need not outlive the call and equal
// GUIDs have equal addresses. internedGuids must stay a container whose push_back leaves existing
// elements in place, as a deque does; a vector would invalidate pointers already stored in
// entries.
const EFI_GUID* Core::Intern(const EFI_GUID& guid) {
  for (const EFI_GUID& known : internedGuids) {
    if (GuidEqual(known, guid)) return &known;
  }
  internedGuids.push_back(guid);
  return &internedGuids.back();
}

// In a BY_CHILD_CONTROLLER open the controller field names the child, and the open sits on the
// parent's protocol. A child that opened two of the parent's protocols is listed once, at its
// first position. A null agent selects the children of all agents.
std::vector<EFI_HANDLE> Core::ChildrenOf(HandleRecord* controller, EFI_HANDLE agent) const {
  std::vector<EFI_HANDLE> children;
  for (const auto& entry : controller->protocols) {
    for (const OpenEntry& open : entry->opens) {
      if ((open.attributes & kByChild) == 0) continue;
      if (agent != nullptr && open.agent != agent) continue;
      if (std::find(children.begin(), children.end(), open.controller) == children.end()) {
        children.push_back(open.controller);
      }
    }
  }
  return children;
}

// The bit test also catches BY_DRIVER combined with EXCLUSIVE. An agent holding several protocols
// of the controller appears once, so a caller can go through the list without asking the same
// driver twice.
std::vector<EFI_HANDLE> Core::DriversManaging(HandleRecord* controller) const {
  std::vector<EFI_HANDLE> drivers;
  for (const auto& entry : controller->protocols) {
    for (const OpenEntry& open : entry->opens) {
      if ((open.attributes & kByDriver) == 0) continue;
      if (std::find(drivers.begin(), drivers.end(), open.agent) == drivers.end()) {
        drivers.push_back(open.agent);
      }
    }
  }
  return drivers;
}

bool Core::HoldsByDriver(HandleRecord* controller, EFI_HANDLE agent) const {
  for (EFI_HANDLE driver : DriversManaging(controller)) {
    if (driver == agent) return true;
  }
  return false;
}

// ---- Installing and uninstalling ---------------------------------------------------------------

EFI_STATUS Core::InstallOne(HandleRecord* record, const EFI_GUID& guid, void* interface) {
  if (GuidEqual(guid, EFI_DEVICE_PATH_PROTOCOL_GUID) &&
      DevicePathSize(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(interface)) == 0) {
    RecordMisuse("malformed device path installed on " + DescribeHandle(record));
  }
  auto entry = std::make_unique<ProtocolEntry>();
  entry->guid = Intern(guid);
  entry->interface = interface;
  // Taken from the running frame, so an interface put back or replaced is credited to the image
  // running at that moment, not to the first installer.
  entry->installer = CurrentImage();
  record->protocols.push_back(std::move(entry));
  return EFI_SUCCESS;
}

EFI_STATUS Core::InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                          EFI_INTERFACE_TYPE type, void* interface) {
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord* record = nullptr;
  if (*handle != nullptr) {
    record = LiveHandle(*handle);
    if (record == nullptr) return EFI_INVALID_PARAMETER;
    if (FindProtocol(record, *protocol) != nullptr) return EFI_INVALID_PARAMETER;
  } else {
    // A handle is made only after the parameters have passed, so a refused call leaves no empty
    // record behind. The caller's handle variable is written once the interface is in place.
    record = NewHandle();
  }
  InstallOne(record, *protocol, interface);
  *handle = record;
  return EFI_SUCCESS;
}

EFI_STATUS Core::ReleaseProtocolUsers(HandleRecord* record, const EFI_GUID& guid,
                                      const char* service) {
  // Drivers already asked to stop. One that reports success but still holds its open is not asked
  // again, so the loop ends; its open then makes the final check return EFI_ACCESS_DENIED.
  std::set<EFI_HANDLE> asked;
  bool stoppedOne = false;
  bool refused = false;
  bool tplChecked = false;
  // One driver per round, with a fresh lookup each time: a driver's Stop may close opens, or
  // uninstall this protocol or the whole handle, which would invalidate both the entry and an
  // iterator over its opens.
  for (;;) {
    ProtocolEntry* entry = FindProtocol(record, guid);
    if (entry == nullptr) return EFI_NOT_FOUND;
    EFI_HANDLE agent = nullptr;
    for (const OpenEntry& open : entry->opens) {
      if ((open.attributes & kByDriver) != 0 && asked.count(open.agent) == 0) {
        agent = open.agent;
        break;
      }
    }
    if (agent == nullptr) break;
    asked.insert(agent);
    // Checked once per call, and only when a driver really has to be stopped; an interface without
    // BY_DRIVER opens can be released without this limit.
    if (!tplChecked) {
      // Stopping a driver runs its Stop, which UEFI allows only up to TPL_CALLBACK.
      CheckTplAtMost((std::string(service) + " of an interface held BY_DRIVER").c_str(),
                     TPL_CALLBACK);
      tplChecked = true;
    }
    if (EFI_ERROR(DisconnectController(record, agent, nullptr))) {
      refused = true;
      break;
    }
    stoppedOne = true;
    // The record stays allocated after its handle is removed, so this lookup is valid even when
    // the driver's Stop took the last protocol away.
    if (LiveHandle(record) == nullptr) return EFI_NOT_FOUND;
  }
  ProtocolEntry* entry = FindProtocol(record, guid);
  if (entry == nullptr) return EFI_NOT_FOUND;
  // After a refusal the passive opens are left as they were. Otherwise they go, and whatever is
  // left is an open with ownership: a child's, an exclusive one, or a driver's that was not
  // closed.
  if (!refused) {
    auto& opens = entry->opens;
    opens.erase(
        std::remove_if(opens.begin(), opens.end(),
                       [](const OpenEntry& open) { return IsPassiveOpen(open.attributes); }),
        opens.end());
  }
  if (refused || !entry->opens.empty()) {
    // As UEFI firmware does: the drivers that were stopped get their chance to start again.
    if (stoppedOne) ConnectController(record, nullptr, nullptr, true);
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

// The interface pointer must match the installed one, so a caller can't remove an interface that
// somebody else put under the same GUID. If the users do not let go, the entry stays installed and
// the error is passed on.
EFI_STATUS Core::UninstallOne(HandleRecord* record, const EFI_GUID& guid, void* interface,
                              bool removeEmptyHandle) {
  ProtocolEntry* entry = FindProtocol(record, guid);
  if (entry == nullptr || entry->interface != interface) return EFI_NOT_FOUND;
  EFI_STATUS status = ReleaseProtocolUsers(record, guid, "UninstallProtocolInterface");
  if (EFI_ERROR(status)) return status;
  auto& list = record->protocols;
  // Searched by GUID again instead of using the entry found above, since releasing the users may
  // have run driver code that changed the list.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& e) { return GuidEqual(*e->guid, guid); }),
             list.end());
  // UninstallMultiple passes false, because it needs the handle alive until all its pairs have
  // gone: a later failure has to reinstall the earlier ones on it.
  if (removeEmptyHandle && list.empty()) RemoveHandle(record);
  return EFI_SUCCESS;
}

EFI_STATUS Core::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                            void* interface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* record = LiveHandle(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  return UninstallOne(record, *protocol, interface, true);
}

// Swaps the pointer in the existing entry instead of uninstalling and installing. The handle thus
// stays alive even if this is its sole protocol, and the entry keeps its place in the list. When
// the users refuse to release it, the old interface remains.
EFI_STATUS Core::ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                            void* oldInterface, void* newInterface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* record = LiveHandle(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* entry = FindProtocol(record, *protocol);
  if (entry == nullptr || entry->interface != oldInterface) return EFI_NOT_FOUND;
  EFI_STATUS status = ReleaseProtocolUsers(record, *protocol, "ReinstallProtocolInterface");
  if (EFI_ERROR(status)) return status;
  // The entry is fetched again because drivers may have run in between. It can't be null here:
  // ReleaseProtocolUsers returns success only after finding the entry itself.
  entry = FindProtocol(record, *protocol);
  entry->interface = newInterface;
  entry->installer = CurrentImage();
  // Drivers that consumed the old interface, and any that may want the new one, start on it.
  ConnectController(record, nullptr, nullptr, true);
  return EFI_SUCCESS;
}

EFI_STATUS Core::InstallMultiple(EFI_HANDLE* handle,
                                 const std::vector<std::pair<const EFI_GUID*, void*>>& pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* record = nullptr;
  if (*handle != nullptr) {
    record = LiveHandle(*handle);
    if (record == nullptr) return EFI_INVALID_PARAMETER;
  }
  // A device path names one device: the same path on a second handle is refused.
  for (const auto& [guid, interface] : pairs) {
    if (!GuidEqual(*guid, EFI_DEVICE_PATH_PROTOCOL_GUID)) continue;
    auto* path = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(interface);
    size_t size = DevicePathSize(path);
    // A malformed path has no size to compare by, so it skips the duplicate test; InstallOne
    // records it as a misuse later.
    if (size == 0) continue;
    for (EFI_HANDLE other : Search(ByProtocol, &EFI_DEVICE_PATH_PROTOCOL_GUID)) {
      // The target handle itself is skipped. If it already has a device path, the install loop
      // below finds the GUID present and returns EFI_INVALID_PARAMETER instead.
      if (other == record) continue;
      auto* existing = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
          FindProtocol(LiveHandle(other), *guid)->interface);
      if (DevicePathSize(existing) == size && memcmp(existing, path, size) == 0) {
        return EFI_ALREADY_STARTED;
      }
    }
  }
  bool created = record == nullptr;
  if (created) record = NewHandle();
  size_t installed = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (const auto& [guid, interface] : pairs) {
    // This catches a GUID already on the handle and also one repeated within the call. With pairs
    // A, B, A, the first two are installed, the third finds A, and the two entries are popped
    // again.
    if (FindProtocol(record, *guid) != nullptr) {
      status = EFI_INVALID_PARAMETER;
      break;
    }
    InstallOne(record, *guid, interface);
    installed++;
  }
  if (EFI_ERROR(status)) {
    // All or nothing: nobody can have opened what this call installed, so it simply goes.
    for (size_t i = 0; i < installed; i++) record->protocols.pop_back();
    if (created) RemoveHandle(record);
    return status;
  }
  *handle = record;
  return EFI_SUCCESS;
}

// Removes the pairs in order, each with the full release of its users. For pairs A, B, C with B
// refused, A is reinstalled, C is not tried, and the drivers get a chance to reconnect.
EFI_STATUS Core::UninstallMultiple(EFI_HANDLE handle,
                                   const std::vector<std::pair<const EFI_GUID*, void*>>& pairs) {
  HandleRecord* record = LiveHandle(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<std::pair<const EFI_GUID*, void*>> removed;
  EFI_STATUS status = EFI_SUCCESS;
  for (const auto& pair : pairs) {
    status = UninstallOne(record, *pair.first, pair.second, false);
    if (EFI_ERROR(status)) break;
    removed.push_back(pair);
  }
  if (EFI_ERROR(status)) {
    // All or nothing: what this call removed comes back, and drivers it stopped may restart.
    for (const auto& [guid, interface] : removed) InstallOne(record, *guid, interface);
    if (!removed.empty()) ConnectController(record, nullptr, nullptr, true);
    // Any failure, including EFI_ACCESS_DENIED or EFI_NOT_FOUND from a single pair, is reported to
    // the caller as EFI_INVALID_PARAMETER.
    return EFI_INVALID_PARAMETER;
  }
  if (record->protocols.empty()) RemoveHandle(record);
  return EFI_SUCCESS;
}

// ---- Opening and closing -----------------------------------------------------------------------

EFI_STATUS Core::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* record = LiveHandle(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  // A plain lookup that adds no open record, so a user who gets an interface this way does not
  // show up in OpenProtocolInformation and does not hold up an uninstall.
  ProtocolEntry* entry = FindProtocol(record, *protocol);
  *interface = entry ? entry->interface : nullptr;
  return entry ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Works in three steps: check the parameters by attribute, scan the existing opens for a repeat or
// a conflict, then settle ownership and append a new open. The scan comes first so that a repeated
// open is answered before the conflict rules apply.
EFI_STATUS Core::OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface,
                              EFI_HANDLE agent, EFI_HANDLE controller, uint32_t attributes) {
  // A TEST_PROTOCOL open may pass a null interface pointer, so the writes to it that such an open
  // can reach are guarded by this flag.
  const bool test = attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (protocol == nullptr || (!test && interface == nullptr)) return EFI_INVALID_PARAMETER;
  HandleRecord* record = LiveHandle(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  // Opens that carry ownership need a live agent and a live controller, since later stops and
  // closes find them by these handles. Matching whole values also turns away combinations not
  // listed here, such as BY_CHILD_CONTROLLER with EXCLUSIVE.
  switch (attributes) {
    case kByChild:
      if (LiveHandle(agent) == nullptr || LiveHandle(controller) == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      // A child can't be its own parent: the open would make the handle appear among its own
      // children.
      if (handle == controller) return EFI_INVALID_PARAMETER;
      break;
    case kByDriver:
    case kByDriver | kExclusive:
    case kExclusive:
      if (LiveHandle(agent) == nullptr || LiveHandle(controller) == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry* entry = FindProtocol(record, *protocol);
  if (entry == nullptr) {
    if (!test) *interface = nullptr;
    return EFI_UNSUPPORTED;
  }

  bool byDriver = false;
  bool exclusive = false;
  for (OpenEntry& open : entry->opens) {
    const bool sameAgentAndAttributes = open.agent == agent && open.attributes == attributes;
    if ((open.attributes & kByDriver) != 0) {
      byDriver = true;
      // UEFI 2.x OpenProtocol: the agent that holds it BY_DRIVER already is told so.
      if (sameAgentAndAttributes) {
        *interface = entry->interface;
        return EFI_ALREADY_STARTED;
      }
    }
    // The same agent, controller and attributes share one record whose count goes up: opening
    // GET_PROTOCOL three times leaves one entry with openCount 3. An exclusive open is left out of
    // this, so repeating it reaches the switch below and is denied.
    if ((open.attributes & kExclusive) != 0) {
      exclusive = true;
    } else if (sameAgentAndAttributes && open.controller == controller) {
      open.openCount++;
      if (!test) *interface = entry->interface;
      return EFI_SUCCESS;
    }
  }

  // Passive opens fall to the default and are granted even beside an exclusive holder. A child
  // open is blocked by an exclusive one, and a BY_DRIVER open by either an exclusive or another
  // driver's open.
  switch (attributes) {
    case kByChild:
      if (exclusive) return EFI_ACCESS_DENIED;
      break;
    case kByDriver:
      if (exclusive || byDriver) return EFI_ACCESS_DENIED;
      break;
    case kByDriver | kExclusive:
    case kExclusive: {
      if (exclusive) return EFI_ACCESS_DENIED;
      if (!byDriver) break;
      // An exclusive open takes the interface away from the drivers that hold it.
      CheckTplAtMost("OpenProtocol EXCLUSIVE of an interface held BY_DRIVER", TPL_CALLBACK);
      std::set<EFI_HANDLE> asked;
      // Same scheme as in ReleaseProtocolUsers: one holder per round, a fresh entry after each
      // disconnect, and the asked set to end the loop. Here drivers stopped before a refusal are
      // not reconnected by this function.
      for (;;) {
        entry = FindProtocol(record, *protocol);
        if (entry == nullptr) return EFI_UNSUPPORTED;
        EFI_HANDLE holder = nullptr;
        for (const OpenEntry& open : entry->opens) {
          if ((open.attributes & kByDriver) != 0 && asked.count(open.agent) == 0) {
            holder = open.agent;
            break;
          }
        }
        if (holder == nullptr) break;
        asked.insert(holder);
        if (EFI_ERROR(DisconnectController(record, holder, nullptr))) return EFI_ACCESS_DENIED;
        if (LiveHandle(record) == nullptr) return EFI_INVALID_PARAMETER;
      }
      entry = FindProtocol(record, *protocol);
      if (entry == nullptr) return EFI_UNSUPPORTED;
      // A holder may have reported a successful stop without closing, or driver code may have
      // opened the interface anew meanwhile, so ownership is checked once more before the
      // exclusive open is added.
      for (const OpenEntry& open : entry->opens) {
        if ((open.attributes & (kByDriver | kExclusive)) != 0) return EFI_ACCESS_DENIED;
      }
      break;
    }
    default:
      break;
  }
  // The entry pointer is current at this point: either no driver code has run since it was found,
  // or the exclusive case has just looked it up again.
  entry->opens.push_back({agent, controller, attributes, 1});
  if (!test) *interface = entry->interface;
  return EFI_SUCCESS;
}

EFI_STATUS Core::CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                               EFI_HANDLE controller) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* record = LiveHandle(handle);
  if (record == nullptr || LiveHandle(agent) == nullptr) return EFI_INVALID_PARAMETER;
  if (controller != nullptr && LiveHandle(controller) == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* entry = FindProtocol(record, *protocol);
  if (entry == nullptr) return EFI_NOT_FOUND;
  auto& opens = entry->opens;
  size_t before = opens.size();
  // Attributes and openCount play no part: one close removes every open of this agent and
  // controller pair, so an entry opened three times is gone after a single call.
  opens.erase(std::remove_if(opens.begin(), opens.end(),
                             [&](const OpenEntry& open) {
                               return open.agent == agent && open.controller == controller;
                             }),
              opens.end());
  return opens.size() == before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS Core::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                         EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries,
                                         UINTN* count) {
  if (protocol == nullptr || entries == nullptr || count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord* record = LiveHandle(handle);
  // A handle that isn't live gives EFI_NOT_FOUND, the same as a missing protocol, where the
  // neighbouring services return EFI_INVALID_PARAMETER.
  ProtocolEntry* entry = record ? FindProtocol(record, *protocol) : nullptr;
  if (entry == nullptr) return EFI_NOT_FOUND;
  size_t n = entry->opens.size();
  void* buffer = nullptr;
  // The caller frees the buffer; an empty list still gets one (unused) entry of room.
  EFI_STATUS status =
      AllocatePool(EfiBootServicesData,
                   std::max<size_t>(n, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &buffer);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  auto* list = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(buffer);
  // The opens are copied into the caller's buffer, so later opens and closes do not change a list
  // already handed out.
  for (size_t i = 0; i < n; i++) {
    const OpenEntry& open = entry->opens[i];
    list[i] = {open.agent, open.controller, open.attributes, open.openCount};
  }
  *entries = list;
  *count = n;
  return EFI_SUCCESS;
}

EFI_STATUS Core::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
  if (buffer == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* record = LiveHandle(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  size_t n = record->protocols.size();
  void* memory = nullptr;
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, n * sizeof(EFI_GUID*), &memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* list = static_cast<EFI_GUID**>(memory);
  // The buffer belongs to the caller, but the GUIDs it points to are the interned copies shared by
  // all entries: they stay valid after the protocol is uninstalled and must not be written
  // through. The cast is there just to fit the UEFI signature.
  for (size_t i = 0; i < n; i++) list[i] = const_cast<EFI_GUID*>(record->protocols[i]->guid);
  *buffer = list;
  *count = n;
  return EFI_SUCCESS;
}

// ---- Locating ----------------------------------------------------------------------------------

std::vector<EFI_HANDLE> Core::Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol) const {
  std::vector<EFI_HANDLE> found;
  for (const auto& record : allHandles) {
    if (!record->live) continue;
    if (type == ByProtocol &&
        (protocol == nullptr || FindProtocol(record.get(), *protocol) == nullptr)) {
      continue;
    }
    found.push_back(record.get());
  }
  return found;
}

EFI_STATUS Core::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                              UINTN* bufferSize, EFI_HANDLE* buffer) {
  (void)key;
  if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  // No protocol notifications are registered here, so no search key can be valid.
  if (type != AllHandles && type != ByProtocol) return EFI_INVALID_PARAMETER;
  if (type == ByProtocol && protocol == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found = Search(type, protocol);
  if (found.empty()) {
    *bufferSize = 0;
    return EFI_NOT_FOUND;
  }
  UINTN needed = found.size() * sizeof(EFI_HANDLE);
  // The size is tested before the buffer pointer, so a caller can ask with size 0 and a null
  // buffer. With three matches and 8-byte handles it gets EFI_BUFFER_TOO_SMALL and 24, then calls
  // again with that much room.
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  memcpy(buffer, found.data(), needed);
  *bufferSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS Core::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                    void* key, UINTN* count, EFI_HANDLE** buffer) {
  (void)key;
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  if (type != AllHandles && type != ByProtocol) return EFI_INVALID_PARAMETER;
  if (type == ByProtocol && protocol == nullptr) return EFI_INVALID_PARAMETER;
  // The outputs were cleared above, so on every failure from here on the caller sees a count of 0
  // and a null buffer. On success the caller owns the pool buffer.
  std::vector<EFI_HANDLE> found = Search(type, protocol);
  if (found.empty()) return EFI_NOT_FOUND;
  void* memory = nullptr;
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  memcpy(memory, found.data(), found.size() * sizeof(EFI_HANDLE));
  *buffer = static_cast<EFI_HANDLE*>(memory);
  *count = found.size();
  return EFI_SUCCESS;
}

EFI_STATUS Core::LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (registration != nullptr) return EFI_NOT_FOUND;  // no notifications are registered here
  // With several matches the oldest live handle wins, because Search goes in creation order.
  std::vector<EFI_HANDLE> found = Search(ByProtocol, protocol);
  if (found.empty()) return EFI_NOT_FOUND;
  *interface = FindProtocol(LiveHandle(found.front()), *protocol)->interface;
  return EFI_SUCCESS;
}

// Finds the handle whose device path is the longest leading part of the wanted one and moves the
// caller's path pointer to the first unmatched node. For a 22-byte PciRoot/Pci/End path, a handle
// with PciRoot/End matches 12 bytes and the pointer moves to the Pci node. The pointer still
// points into the caller's own path; nothing is copied.
EFI_STATUS Core::LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                  EFI_HANDLE* device) {
  if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* wanted = reinterpret_cast<const uint8_t*>(*path);
  size_t wantedSize = DevicePathSize(*path);
  if (wantedSize == 0) return EFI_INVALID_PARAMETER;
  // Node boundaries of the wanted path: a match must end on one.
  std::set<size_t> boundaries;
  // DevicePathSize has already rejected nodes shorter than their header, so each step moves
  // forward. The end node's offset is recorded before the break, which lets a complete match
  // count: the 22-byte example gives boundaries 0, 12 and 18.
  for (size_t offset = 0; offset + 4 <= wantedSize;) {
    boundaries.insert(offset);
    auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(wanted + offset);
    if (IsDevicePathEndEntire(node)) break;
    offset += DevicePathNodeLength(node);
  }
  HandleRecord* best = nullptr;
  size_t bestLength = 0;
  for (EFI_HANDLE candidate : Search(ByProtocol, protocol)) {
    HandleRecord* record = LiveHandle(candidate);
    ProtocolEntry* pathEntry = FindProtocol(record, EFI_DEVICE_PATH_PROTOCOL_GUID);
    if (pathEntry == nullptr) continue;
    auto* own = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(pathEntry->interface);
    size_t ownSize = DevicePathSize(own);
    if (ownSize == 0) continue;
    // The candidate's end node is left out, since the wanted path goes on with further nodes where
    // the shorter one ends.
    size_t length = ownSize - END_DEVICE_PATH_LENGTH;
    // The length test keeps memcmp within the wanted path, and the boundary test rejects a
    // candidate whose bytes would stop in the middle of a node.
    if (length > wantedSize - END_DEVICE_PATH_LENGTH || boundaries.count(length) == 0) continue;
    if (memcmp(own, wanted, length) != 0) continue;
    // The null test lets a path made of just an end node, with length 0, become the first match.
    // On equal lengths the earlier created handle is kept.
    if (best == nullptr || length > bestLength) {
      best = record;
      bestLength = length;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(wanted) + bestLength);
  return EFI_SUCCESS;
}

}  // namespace fakefw::detail
