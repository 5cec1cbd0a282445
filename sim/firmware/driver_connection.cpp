// Driver connection: ConnectController and DisconnectController as UEFI firmware runs them
// (UEFI 2.x section 7.3, the driver model of chapter 11). Connect offers the controller to every
// driver binding in descending Version order, Supported then Start, starting over after each
// driver that accepted it, and recursively goes on with the children. Disconnect stops the
// children's own drivers first, then has each managing driver stop its children and, once none
// is left, the controller itself.
#include <algorithm>
#include <set>
#include <tuple>

#include "sim/firmware/firmware_core.h"

namespace fakefw::detail {

namespace {

constexpr int kMaxNesting = 32;  // controller trees deeper than this are taken for a cycle

// Compares the whole attributes value rather than testing bits, so an exclusive, BY_DRIVER or
// BY_CHILD_CONTROLLER open, alone or combined, counts as ownership-carrying.
bool IsPassive(uint32_t attributes) {
  return attributes == EFI_OPEN_PROTOCOL_GET_PROTOCOL ||
         attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL ||
         attributes == EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
}

// The ownership-carrying opens held by `agent` anywhere in the database.
std::multiset<OpenKey> OpensHeldBy(const std::deque<std::unique_ptr<HandleRecord>>& handles,
                                   EFI_HANDLE agent) {
  // A multiset, so that a change in how often the same open is held (say from two to one) shows up
  // when two snapshots are compared.
  std::multiset<OpenKey> held;
  for (const auto& record : handles) {
    if (!record->live) continue;
    for (const auto& entry : record->protocols) {
      for (const OpenEntry& open : entry->opens) {
        if (open.agent == agent && !IsPassive(open.attributes)) {
          held.insert({record.get(), entry->guid, open.agent, open.controller, open.attributes});
        }
      }
    }
  }
  return held;
}

}  // namespace

// Names the ownership-carrying opens a driver binding function gained or lost.
void Core::ReportOpenChange(const std::string& who, const std::multiset<OpenKey>& before,
                            const std::multiset<OpenKey>& after) {
  auto describe = [&](const OpenKey& key) {
    const auto& [handle, guid, agent, controller, attributes] = key;
    return Firmware::GuidName(*guid) + " on " + DescribeHandle(const_cast<void*>(handle)) + " " +
           AttributeName(attributes) + " for " + DescribeHandle(controller);
  };
  std::string text;
  // Both loops compare counts per key: a higher count afterwards means an open was gained, a lower
  // one that it was lost. An open held equally often in both snapshots is not mentioned.
  for (const OpenKey& key : after) {
    if (before.count(key) < after.count(key)) text += "; left open " + describe(key);
  }
  for (const OpenKey& key : before) {
    if (after.count(key) < before.count(key)) text += "; closed " + describe(key);
  }
  RecordMisuse(who + " must leave the opens it found as they were" + text);
}

namespace {

struct Nesting {
  // A reference to the core's own counter, so the destructor lowers it again on whichever return
  // path the function takes.
  int& depth;
  explicit Nesting(int& d) : depth(d) { depth++; }
  ~Nesting() { depth--; }
};

}  // namespace

EFI_DRIVER_BINDING_PROTOCOL* Core::BindingOf(EFI_HANDLE driver) const {
  HandleRecord* record = LiveHandle(driver);
  ProtocolEntry* entry = record ? FindProtocol(record, EFI_DRIVER_BINDING_PROTOCOL_GUID) : nullptr;
  return entry ? static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(entry->interface) : nullptr;
}

// The binding must not be null. A null result means no loaded image owns it; callers pass that on
// to CallOut as it is, and BindingName then falls back to describing the handle.
ImageRecord* Core::ImageOfBinding(EFI_DRIVER_BINDING_PROTOCOL* binding) const {
  for (const auto& image : images) {
    if (image->handle == binding->ImageHandle || image->handle == binding->DriverBindingHandle) {
      return image.get();
    }
  }
  return nullptr;
}

std::string Core::BindingName(EFI_DRIVER_BINDING_PROTOCOL* binding) const {
  ImageRecord* image = ImageOfBinding(binding);
  return image ? image->name : "driver binding of " + DescribeHandle(binding->DriverBindingHandle);
}

// The status is that of the controller alone: children are connected even when no driver started
// here, and their results are dropped. The caller's driver list and remaining path apply to this
// controller and are not handed down to the children.
EFI_STATUS Core::ConnectController(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                                   EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive) {
  HandleRecord* record = LiveHandle(controller);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  // The counter is shared with DisconnectController and also counts calls a driver makes from its
  // own Start or Stop. With a limit of 32, the outermost call sees 0, the 32nd nested one sees 31
  // and runs, and the next is refused.
  if (nesting >= kMaxNesting) {
    RecordMisuse("ConnectController nested too deeply at " + DescribeHandle(controller) +
                 " (a cycle of children?)");
    return EFI_DEVICE_ERROR;
  }
  Nesting guard(nesting);
  EFI_STATUS status = ConnectSingle(controller, driverImages, remaining);
  if (recursive && LiveHandle(controller) != nullptr) {
    for (EFI_HANDLE child : ChildrenOf(record, nullptr)) {
      // Connecting one child may remove a sibling from the list gathered before, hence the check
      // per child.
      if (LiveHandle(child) != nullptr) ConnectController(child, nullptr, nullptr, true);
    }
  }
  return status;
}

// Each round starts at most one driver, the first untried one in order whose Supported accepts,
// and the loop ends when a round finds none. A chosen binding goes into the tried set whether or
// not its Start succeeds, so it gets one Start per call. One that refused stays out of the set and
// is asked again next round, since a Start in between may have changed what the controller offers.
EFI_STATUS Core::ConnectSingle(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                               EFI_DEVICE_PATH_PROTOCOL* remaining) {
  std::set<EFI_DRIVER_BINDING_PROTOCOL*> tried;
  bool oneStarted = false;
  while (LiveHandle(controller) != nullptr) {
    // The candidates are gathered afresh each round: a driver loaded meanwhile takes part.
    std::vector<std::pair<EFI_HANDLE, EFI_DRIVER_BINDING_PROTOCOL*>> found;
    for (EFI_HANDLE handle : Search(ByProtocol, &EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
      auto* binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(
          FindProtocol(LiveHandle(handle), EFI_DRIVER_BINDING_PROTOCOL_GUID)->interface);
      if (binding != nullptr) found.push_back({handle, binding});
    }
    // Images named by the caller come first, in the caller's order; then every other binding
    // by descending Version.
    auto rank = [&](const std::pair<EFI_HANDLE, EFI_DRIVER_BINDING_PROTOCOL*>& b) -> size_t {
      // The list must end with a null entry. For {B, A, null}, bindings of B rank 0, those of A
      // rank 1 and the rest SIZE_MAX, so they sort last.
      if (driverImages == nullptr) return SIZE_MAX;
      for (size_t i = 0; driverImages[i] != nullptr; i++) {
        if (driverImages[i] == b.second->ImageHandle || driverImages[i] == b.first) return i;
      }
      return SIZE_MAX;
    };
    // Version decides between equal ranks, for instance between two bindings of one named image.
    // The stable sort keeps bindings equal in both in the order Search gave them.
    std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
      size_t ra = rank(a), rb = rank(b);
      if (ra != rb) return ra < rb;
      return a.second->Version > b.second->Version;
    });

    EFI_DRIVER_BINDING_PROTOCOL* chosen = nullptr;
    for (const auto& candidate : found) {
      EFI_HANDLE handle = candidate.first;
      EFI_DRIVER_BINDING_PROTOCOL* binding = candidate.second;
      if (tried.count(binding) != 0 || LiveHandle(controller) == nullptr) continue;
      if (binding->Supported == nullptr || binding->Start == nullptr) {
        RecordMisuse("driver binding on " + DescribeHandle(handle) + " has no Supported or Start");
        tried.insert(binding);
        continue;
      }
      ImageRecord* image = ImageOfBinding(binding);
      std::string name = BindingName(binding);
      // Supported may open protocols to probe them but has to close them again, so the driver's
      // opens are compared around the call. Start gets no such check, because taking opens is its
      // job.
      auto before = OpensHeldBy(allHandles, binding->DriverBindingHandle);
      EFI_STATUS supported = CallOut(image, name + " Supported", [&] {
        return binding->Supported(binding, controller, remaining);
      });
      auto after = OpensHeldBy(allHandles, binding->DriverBindingHandle);
      if (before != after) ReportOpenChange(name + " Supported", before, after);
      if (!EFI_ERROR(supported)) {
        chosen = binding;
        break;
      }
    }
    if (chosen == nullptr) break;
    tried.insert(chosen);
    EFI_STATUS started = CallOut(ImageOfBinding(chosen), BindingName(chosen) + " Start",
                                 [&] { return chosen->Start(chosen, controller, remaining); });
    // A failed Start is not returned; the loop goes on to the next candidate, and if none starts
    // the caller sees EFI_NOT_FOUND.
    if (!EFI_ERROR(started)) oneStarted = true;
  }
  if (oneStarted) return EFI_SUCCESS;
  // A remaining path that is just the end node asks for no child to be created, so having started
  // nothing still counts as success.
  if (remaining != nullptr && IsDevicePathEndEntire(remaining)) return EFI_SUCCESS;
  return EFI_NOT_FOUND;
}

EFI_STATUS Core::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage,
                                      EFI_HANDLE child) {
  HandleRecord* record = LiveHandle(controller);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  if (driverImage != nullptr && LiveHandle(driverImage) == nullptr) return EFI_INVALID_PARAMETER;
  if (child != nullptr && LiveHandle(child) == nullptr) return EFI_INVALID_PARAMETER;
  if (nesting >= kMaxNesting) {
    RecordMisuse("DisconnectController nested too deeply at " + DescribeHandle(controller) +
                 " (a cycle of children?)");
    return EFI_DEVICE_ERROR;
  }
  Nesting guard(nesting);
  // The list is gathered up front because stopping a driver changes who manages the controller.
  std::vector<EFI_HANDLE> drivers =
      driverImage ? std::vector<EFI_HANDLE>{driverImage} : DriversManaging(record);
  bool anyManaged = false;
  bool anyStopped = false;
  EFI_STATUS failure = EFI_SUCCESS;
  for (EFI_HANDLE driver : drivers) {
    if (LiveHandle(controller) == nullptr) break;
    bool managed = false;
    EFI_STATUS status = StopDriver(record, driver, child, &managed);
    if (!managed) continue;
    anyManaged = true;
    if (EFI_ERROR(status)) {
      // The latest failure is kept, but it is returned only if no driver stopped: with one driver
      // failing and another stopping, the result is EFI_SUCCESS.
      failure = status;
    } else {
      anyStopped = true;
    }
  }
  // UEFI: success also when no driver (or not the named one) manages the controller or child.
  return (!anyManaged || anyStopped) ? EFI_SUCCESS : failure;
}

// The status counts only when managed comes back true. False means the driver does not hold the
// controller, or the given child is not its own, and nothing was called.
EFI_STATUS Core::StopDriver(HandleRecord* controller, EFI_HANDLE driver, EFI_HANDLE child,
                            bool* managed) {
  *managed = false;
  if (!HoldsByDriver(controller, driver)) return EFI_SUCCESS;
  std::vector<EFI_HANDLE> children = ChildrenOf(controller, driver);
  if (child != nullptr && std::find(children.begin(), children.end(), child) == children.end()) {
    return EFI_SUCCESS;  // that child is not this driver's
  }
  *managed = true;
  EFI_DRIVER_BINDING_PROTOCOL* binding = BindingOf(driver);
  if (binding == nullptr || binding->Stop == nullptr) return EFI_DEVICE_ERROR;
  ImageRecord* image = ImageOfBinding(binding);
  std::string name = BindingName(binding);

  std::vector<EFI_HANDLE> targets = child ? std::vector<EFI_HANDLE>{child} : children;
  for (EFI_HANDLE target : targets) {
    // Drivers on the child go first, as they may be using protocols the parent's Stop is about to
    // remove. The result is ignored: a child still live afterwards is passed to Stop regardless.
    if (LiveHandle(target) != nullptr) DisconnectController(target, nullptr, nullptr);
  }
  std::vector<EFI_HANDLE> live;
  for (EFI_HANDLE target : targets) {
    if (LiveHandle(target) != nullptr) live.push_back(target);
  }
  // An empty list must not reach Stop, since a count of zero tells the driver to let go of the
  // controller itself.
  if (!live.empty()) {
    EFI_STATUS status = CallOut(image, name + " Stop", [&] {
      return binding->Stop(binding, controller, live.size(), live.data());
    });
    // Returning here leaves the driver on the controller, which must not be stopped while its
    // children remain.
    if (EFI_ERROR(status)) return status;
  }
  // With children A and B, disconnecting A leaves the driver running for B; if A was the sole
  // child, or no child was named, the controller is stopped too.
  const bool lastChild = child == nullptr || children.size() == 1;
  if (!lastChild || LiveHandle(controller) == nullptr) return EFI_SUCCESS;
  // Counted again from the database rather than trusting the driver's success.
  std::vector<EFI_HANDLE> left = ChildrenOf(controller, driver);
  if (!left.empty()) {
    RecordMisuse(name + " Stop reported success for " + std::to_string(live.size()) +
                 " children of " + DescribeHandle(controller) + " but " +
                 std::to_string(left.size()) + " are still its children");
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS status = CallOut(image, name + " Stop",
                              [&] { return binding->Stop(binding, controller, 0, nullptr); });
  // A leftover BY_DRIVER open is recorded as a misuse, but the driver's own status is still
  // returned.
  if (!EFI_ERROR(status) && LiveHandle(controller) != nullptr &&
      HoldsByDriver(controller, driver)) {
    RecordMisuse(name + " Stop returned success but still holds protocols of " +
                 DescribeHandle(controller) + " BY_DRIVER");
  }
  return status;
}

}  // namespace fakefw::detail
