// Events, timers and task priority levels (UEFI 2.x section 7.1), on the virtual clock.
//
// There is no real interrupt: the firmware looks at its timers at dispatch points, which are the
// places where an interrupt could have been taken on real hardware and its notifications run:
// after Stall has advanced the clock, when RestoreTPL lowers the level, in SignalEvent and
// CheckEvent, and when the host lets time pass. At a dispatch point every due timer is signalled
// once (a periodic timer that fell several periods behind still fires once), then the pending
// notifications whose level is above the current one run, highest level first and in signalling
// order within a level, each at its own notify level.
#include <algorithm>
#include <limits>

#include "sim/firmware/firmware_core.h"

namespace fakefw::detail {

namespace {

constexpr uint64_t kNsPer100ns = 100;
// WaitForEvent gives up (as a misuse) when nothing it waits for happens in this much virtual time.
constexpr uint64_t kWaitLimitNs = 3600ULL * 1'000'000'000ULL;
constexpr uint32_t kEvtSignalExitBootServices = 0x00000201;
constexpr uint32_t kEvtSignalVirtualAddressChange = 0x60000202;

uint64_t TriggerToNs(uint64_t triggerTime) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max() / 2;
  if (triggerTime == 0) return kTimerTickNs;
  return triggerTime > kMax / kNsPer100ns ? kMax : triggerTime * kNsPer100ns;
}

bool ValidEventType(uint32_t type) {
  if (type == kEvtSignalExitBootServices || type == kEvtSignalVirtualAddressChange) return true;
  constexpr uint32_t kKnown = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
  if ((type & ~kKnown) != 0) return false;
  return (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL);
}

}  // namespace

// ---- Task priority -----------------------------------------------------------------------------

EFI_TPL Core::RaiseTpl(EFI_TPL newTpl) {
  EFI_TPL old = tpl;
  if (!Core::IsStandardTpl(newTpl)) {
    RecordMisuse("RaiseTPL to " + TplName(newTpl) + ", which is not a level drivers may use");
    if (newTpl > TPL_HIGH_LEVEL) return old;
  }
  if (newTpl < old) {
    RecordMisuse("RaiseTPL to " + TplName(newTpl) + ", below the current " + TplName(old));
    return old;
  }
  tpl = newTpl;
  return old;
}

void Core::RestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > tpl) {
    RecordMisuse("RestoreTPL to " + TplName(oldTpl) + ", above the current " + TplName(tpl));
    return;
  }
  tpl = oldTpl;
  DispatchPoint();
}

// ---- Events ------------------------------------------------------------------------------------

EventRecord* Core::FindEvent(EFI_EVENT event) const {
  auto it = events.find(event);
  return it == events.end() ? nullptr : it->second.get();
}

EFI_STATUS Core::CreateEvent(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                             void* context, EFI_EVENT* event) {
  if (event == nullptr || !ValidEventType(type)) return EFI_INVALID_PARAMETER;
  if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
    if (notify == nullptr) return EFI_INVALID_PARAMETER;
    if (notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  auto record = std::make_unique<EventRecord>();
  record->id = nextEventId++;
  record->type = type;
  record->notifyTpl = notifyTpl;
  record->notify = notify;
  record->context = context;
  record->owner = CurrentImage();
  EFI_EVENT handle = record.get();
  events[handle] = std::move(record);
  *event = handle;
  return EFI_SUCCESS;
}

EFI_STATUS Core::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t triggerTime) {
  EventRecord* record = FindEvent(event);
  if (record == nullptr || (record->type & EVT_TIMER) == 0) return EFI_INVALID_PARAMETER;
  switch (type) {
    case TimerCancel:
      record->armed = false;
      return EFI_SUCCESS;
    case TimerPeriodic:
      record->periodNs = TriggerToNs(triggerTime);
      record->dueNs = clock.NowNs() + record->periodNs;
      record->armed = true;
      noTimerDueBeforeNs = std::min(noTimerDueBeforeNs, record->dueNs);
      return EFI_SUCCESS;
    case TimerRelative:
      record->periodNs = 0;
      record->dueNs = clock.NowNs() + TriggerToNs(triggerTime);
      record->armed = true;
      noTimerDueBeforeNs = std::min(noTimerDueBeforeNs, record->dueNs);
      return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

void Core::Signal(EventRecord* event) {
  if (event->signaled) return;  // already pending: one notification, however often signalled
  event->signaled = true;
  if ((event->type & EVT_NOTIFY_SIGNAL) != 0 && !event->queued) {
    event->queued = true;
    notifyQueue.push_back(event);
  }
}

EFI_STATUS Core::SignalEvent(EFI_EVENT event) {
  EventRecord* record = FindEvent(event);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  Signal(record);
  DispatchNotifications();
  return EFI_SUCCESS;
}

EFI_STATUS Core::CheckEvent(EFI_EVENT event) {
  EventRecord* record = FindEvent(event);
  if (record == nullptr || (record->type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  if (!record->signaled && (record->type & EVT_NOTIFY_WAIT) != 0 && !record->queued) {
    // A wait event's notification runs when somebody looks at it; it may signal the event.
    record->queued = true;
    notifyQueue.push_back(record);
    DispatchNotifications();
    record = FindEvent(event);
    if (record == nullptr) return EFI_NOT_READY;  // its notification closed it
  }
  if (!record->signaled) return EFI_NOT_READY;
  record->signaled = false;
  return EFI_SUCCESS;
}

EFI_STATUS Core::CloseEvent(EFI_EVENT event) {
  EventRecord* record = FindEvent(event);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  notifyQueue.erase(std::remove(notifyQueue.begin(), notifyQueue.end(), record), notifyQueue.end());
  events.erase(event);
  return EFI_SUCCESS;
}

void Core::CloseEventsOf(ImageRecord* image) {
  std::vector<EFI_EVENT> owned;
  for (const auto& [handle, record] : events) {
    if (record->owner == image) owned.push_back(handle);
  }
  for (EFI_EVENT handle : owned) {
    RecordMisuse("event #" + std::to_string(FindEvent(handle)->id) + " created by " + image->name +
                 " was still open when the image went away");
    CloseEvent(handle);
  }
}

EFI_STATUS Core::WaitForEvent(UINTN count, EFI_EVENT* list, UINTN* index) {
  if (count == 0 || list == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  if (tpl != TPL_APPLICATION) return EFI_UNSUPPORTED;
  const uint64_t start = clock.NowNs();
  for (;;) {
    for (UINTN i = 0; i < count; i++) {
      EventRecord* record = FindEvent(list[i]);
      if (record == nullptr || (record->type & EVT_NOTIFY_SIGNAL) != 0) {
        *index = i;
        return EFI_INVALID_PARAMETER;
      }
      if (CheckEvent(list[i]) == EFI_SUCCESS) {
        *index = i;
        return EFI_SUCCESS;
      }
    }
    if (clock.NowNs() - start > kWaitLimitNs) {
      RecordMisuse("WaitForEvent waited an hour of virtual time for events that never came");
      return EFI_TIMEOUT;
    }
    std::optional<uint64_t> next = NextTimerDue();
    RunUntil(next && *next > clock.NowNs() ? *next : clock.NowNs() + kTimerTickNs);
  }
}

// ---- Dispatch ----------------------------------------------------------------------------------

std::optional<uint64_t> Core::NextTimerDue() const {
  std::optional<uint64_t> next;
  for (const auto& [handle, record] : events) {
    if (record->armed && (!next || record->dueNs < *next)) next = record->dueNs;
  }
  return next;
}

void Core::FireDueTimers() {
  if (tpl >= TPL_HIGH_LEVEL) return;  // the timer interrupt is masked
  const uint64_t now = clock.NowNs();
  std::vector<EventRecord*> due;
  for (const auto& [handle, record] : events) {
    if (record->armed && record->dueNs <= now) due.push_back(record.get());
  }
  std::sort(due.begin(), due.end(), [](const EventRecord* a, const EventRecord* b) {
    return a->dueNs != b->dueNs ? a->dueNs < b->dueNs : a->id < b->id;
  });
  for (EventRecord* record : due) {
    if (record->periodNs != 0) {
      // Keep the timer's phase but skip the periods that went by unseen.
      uint64_t missed = (now - record->dueNs) / record->periodNs + 1;
      record->dueNs += missed * record->periodNs;
    } else {
      record->armed = false;
    }
    Signal(record);
  }
  noTimerDueBeforeNs = NextTimerDue().value_or(std::numeric_limits<uint64_t>::max());
}

void Core::DispatchNotifications() {
  for (;;) {
    auto next = notifyQueue.end();
    for (auto it = notifyQueue.begin(); it != notifyQueue.end(); ++it) {
      if ((*it)->notifyTpl > tpl &&
          (next == notifyQueue.end() || (*it)->notifyTpl > (*next)->notifyTpl)) {
        next = it;
      }
    }
    if (next == notifyQueue.end()) return;
    EventRecord* record = *next;
    notifyQueue.erase(next);
    record->queued = false;
    if ((record->type & EVT_NOTIFY_SIGNAL) != 0) record->signaled = false;
    EFI_EVENT_NOTIFY notify = record->notify;
    void* context = record->context;
    EFI_EVENT handle = record;
    std::string what = (record->owner ? record->owner->name + " " : std::string()) +
                       "notification of event #" + std::to_string(record->id);
    const EFI_TPL saved = tpl;
    tpl = record->notifyTpl;
    CallOut(record->owner, what, [&] { notify(handle, context); });
    tpl = saved;
  }
}

void Core::DispatchPoint() {
  FireDueTimers();
  DispatchNotifications();
}

void Core::RunUntil(uint64_t timeNs) {
  while (tpl < TPL_HIGH_LEVEL) {
    std::optional<uint64_t> next = NextTimerDue();
    if (!next || *next > timeNs) break;
    if (clock.NowNs() < *next) clock.AdvanceNs(*next - clock.NowNs());
    DispatchPoint();
  }
  if (clock.NowNs() < timeNs) clock.AdvanceNs(timeNs - clock.NowNs());
  DispatchPoint();
}

EFI_STATUS Core::Stall(UINTN microseconds) {
  const uint64_t start = clock.NowNs();
  constexpr uint64_t kMaxUs = std::numeric_limits<uint64_t>::max() / 2000;
  clock.AdvanceUs(microseconds > kMaxUs ? kMaxUs : microseconds);
  if (trace != nullptr) trace->Record({start, vhw::TraceKind::Stall, 0, 0, microseconds, nullptr});
  DispatchPoint();
  return EFI_SUCCESS;
}

}  // namespace fakefw::detail
