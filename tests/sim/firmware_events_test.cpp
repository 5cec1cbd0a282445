// The fake firmware's events, timers and task priority levels: notifications on the virtual
// clock in priority order at their own level, the dispatch points, periodic timers that fall
// behind, the task priority limits of the services, and injected service failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/firmware/firmware.h"

namespace {

// SetTimer counts in these units, so 1000 * kMs is one second. Stall takes microseconds and the
// clock nanoseconds.
constexpr uint64_t kMs = 10'000;  // 100 ns units in a millisecond

// The tests give Timer a Probe, move the virtual time and compare the log. As in any test with
// this fixture, a misuse left uncleared fails in TearDown.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override { bs = fw.BootServices(); }
  void TearDown() override { EXPECT_TRUE(fw.Misuses().empty()) << fw.MisuseReport(); }

  // A notification that records its name and the level it ran at.
  struct Probe {
    // Notify is a static function and gets only a context pointer, so the probe carries the way
    // back to the fixture. Its address is that context, so it must outlive every chance of the
    // event firing.
    EventsTest* test;
    std::string name;
    // Runs after the log entry is written, at the notification's level, so a test can call
    // services from inside a notification.
    std::function<void()> also = nullptr;
  };
  static VOID EFIAPI Notify(EFI_EVENT, VOID* context) {
    auto* probe = static_cast<Probe*>(context);
    // The level is read while the notification runs: TPL_CALLBACK gives "@8" and TPL_NOTIFY gives
    // "@16".
    probe->test->log.push_back(probe->name + "@" + std::to_string(probe->test->fw.CurrentTpl()));
    if (probe->also) probe->also();
  }
  // The trigger is in 100 ns units: the delay from now for TimerRelative, the period for
  // TimerPeriodic.
  EFI_EVENT Timer(Probe* probe, EFI_TPL level, EFI_TIMER_DELAY type, uint64_t trigger) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, level, Notify, probe, &event),
              EFI_SUCCESS);
    EXPECT_EQ(bs->SetTimer(event, type, trigger), EFI_SUCCESS);
    return event;
  }

  vhw::VirtualClock clock;
  fakefw::Firmware fw{clock};
  EFI_BOOT_SERVICES* bs = nullptr;
  std::vector<std::string> log;
};

TEST_F(EventsTest, DueNotificationsRunHighestLevelFirstWhenThePriorityDrops) {
  Probe a{this, "A"}, b{this, "B"}, c{this, "C"};
  Timer(&a, TPL_CALLBACK, TimerRelative, 1 * kMs);
  Timer(&b, TPL_NOTIFY, TimerRelative, 1 * kMs);
  Timer(&c, TPL_CALLBACK, TimerRelative, 1 * kMs);
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  // 2000 microseconds take all three timers past their 1 ms. B waits as well, because a
  // notification needs a level above the current one and B's is equal to it.
  bs->Stall(2000);
  EXPECT_TRUE(log.empty()) << "nothing runs at or below the current level";
  bs->RestoreTPL(old);
  // B goes first by level. A and C share a level and run in the order they were set up.
  EXPECT_EQ(log, (std::vector<std::string>{"B@16", "A@8", "C@8"}));
  EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);
}

// Time that passes without a dispatch point (register accesses cost virtual time too): the
// restore still finds every timer that fell due meanwhile, also one set again, cancelled or
// re-armed while raised, and the pair is counted.
TEST_F(EventsTest, RestoreFiresTimersThatFellDueWithoutADispatchPoint) {
  Probe once{this, "once"}, periodic{this, "periodic"}, cancelled{this, "cancelled"};
  Timer(&once, TPL_CALLBACK, TimerRelative, 1 * kMs);
  Timer(&periodic, TPL_CALLBACK, TimerPeriodic, 2 * kMs);
  EFI_EVENT off = Timer(&cancelled, TPL_CALLBACK, TimerRelative, 1 * kMs);
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(bs->SetTimer(off, TimerCancel, 0), EFI_SUCCESS);
  // The clock is moved directly, so the firmware gets no chance to dispatch. At 1.5 ms the
  // one-shot timer is due, the periodic one at 2 ms is not, and the third was cancelled before its
  // time.
  clock.AdvanceNs(1'500'000);
  bs->RestoreTPL(old);
  EXPECT_EQ(log, std::vector<std::string>{"once@8"});

  for (int turn = 0; turn < 2; turn++) {  // the periodic timer, due at 2 and 4 ms
    old = bs->RaiseTPL(TPL_CALLBACK);
    // The first turn goes from 1.5 to 1.9 ms and the second from 2.0 to 3.999 ms, each just short
    // of the next period. The smaller steps below then land exactly on 2 and 4 ms.
    clock.AdvanceNs(turn == 0 ? 400'000 : 1'999'000);
    bs->RestoreTPL(old);
    EXPECT_EQ(log.size(), 1u + turn) << "not due yet";
    clock.AdvanceNs(turn == 0 ? 100'000 : 1'000);
    old = bs->RaiseTPL(TPL_NOTIFY);
    bs->RestoreTPL(old);
    EXPECT_EQ(log.back(), "periodic@8");
  }
  EXPECT_EQ(log.size(), 3u);
  // One pair before the loop and two in each of its two turns.
  EXPECT_EQ(fw.ServiceCalls("RaiseTPL"), 5u);
  EXPECT_EQ(fw.ServiceCalls("RestoreTPL"), 5u);
}

TEST_F(EventsTest, StallIsADispatchPointForLevelsAboveTheCallers) {
  Probe callback{this, "callback"}, notify{this, "notify"};
  Timer(&callback, TPL_CALLBACK, TimerRelative, 1 * kMs);
  Timer(&notify, TPL_NOTIFY, TimerRelative, 1 * kMs);
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  bs->Stall(999);
  EXPECT_TRUE(log.empty()) << "not due yet";
  // This reaches 1 ms exactly, and a timer is due at its very trigger time. Only the notify timer
  // runs, as the callback's level equals the caller's.
  bs->Stall(1);
  EXPECT_EQ(log, std::vector<std::string>{"notify@16"});
  bs->RestoreTPL(old);
  EXPECT_EQ(log, (std::vector<std::string>{"notify@16", "callback@8"}));

  // At TPL_HIGH_LEVEL the timer interrupt is masked altogether.
  Timer(&notify, TPL_NOTIFY, TimerRelative, 1 * kMs);
  old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->Stall(5000);
  EXPECT_EQ(log.size(), 2u);
  bs->RestoreTPL(old);
  EXPECT_EQ(log.size(), 3u);
}

TEST(FirmwareStall, AdvancesTheSharedClockAndIsTraced) {
  struct Sink : vhw::TraceSink {
    std::vector<vhw::TraceRecord> records;
    void Record(const vhw::TraceRecord& record) override { records.push_back(record); }
  } sink;
  vhw::VirtualClock clock;
  // A start other than zero shows that the trace record carries the time before the stall: 500 ns
  // at the start, 500 + 250 * 1000 = 250,500 ns at the end.
  clock.AdvanceNs(500);
  fakefw::Firmware fw{clock, &sink};
  ASSERT_EQ(fw.BootServices()->Stall(250), EFI_SUCCESS);
  EXPECT_EQ(clock.NowNs(), 250'500u);
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].kind, vhw::TraceKind::Stall);
  EXPECT_EQ(sink.records[0].timeNs, 500u) << "stamped when the stall began";
  EXPECT_EQ(sink.records[0].value, 250u);
}

TEST_F(EventsTest, APeriodicTimerThatFellBehindFiresOncePerDispatchPoint) {
  Probe tick{this, "tick"};
  EFI_EVENT timer = Timer(&tick, TPL_CALLBACK, TimerPeriodic, 1000 * kMs);
  bs->Stall(10'500'000);  // ten and a half periods in one stall
  // The ten periods that were missed collapse into one notification.
  EXPECT_EQ(log.size(), 1u);
  uint64_t due = 0, period = 0;
  ASSERT_TRUE(fw.TimerArmed(timer, &due, &period));
  EXPECT_EQ(period, 1'000'000'000u);
  // The next firing is the first whole second after 10.5 s, so 11 s, and not 11.5 s counted from
  // the late dispatch.
  EXPECT_EQ(due, 11'000'000'000u) << "the timer keeps its phase";

  // Time passing on an idle machine delivers every period.
  log.clear();
  fw.AdvanceTimeUs(10'000'000);
  // Time runs from 10.5 to 20.5 s and passes the periods at 11 to 20 s, ten in all.
  EXPECT_EQ(log.size(), 10u);
  ASSERT_EQ(bs->SetTimer(timer, TimerCancel, 0), EFI_SUCCESS);
  fw.AdvanceTimeUs(5'000'000);
  EXPECT_EQ(log.size(), 10u);
  EXPECT_EQ(bs->CloseEvent(timer), EFI_SUCCESS);
  EXPECT_EQ(fw.EventCount(), 0u);
}

TEST_F(EventsTest, SignalWaitAndCloseFollowTheEventTypes) {
  Probe signal{this, "signal"};
  EFI_EVENT signalEvent = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, &signal, &signalEvent),
            EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(signalEvent), EFI_SUCCESS);
  EXPECT_EQ(log, std::vector<std::string>{"signal@8"}) << "runs at once from TPL_APPLICATION";
  EXPECT_EQ(bs->CheckEvent(signalEvent), EFI_INVALID_PARAMETER);

  // A wait event's notification runs when it is checked; here it signals the event.
  EFI_EVENT waitEvent = nullptr;
  // The event is captured by reference because CreateEvent fills it in only after the probe
  // exists.
  Probe wait{this, "wait", [&] { bs->SignalEvent(waitEvent); }};
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, Notify, &wait, &waitEvent), EFI_SUCCESS);
  // The check finds the event not signalled, runs the notification, and succeeds because that
  // notification signals it.
  EXPECT_EQ(bs->CheckEvent(waitEvent), EFI_SUCCESS);
  EXPECT_EQ(log.back(), "wait@16");
  // Starts at a value that no one-event wait can return, so the zero below proves that the index
  // was written.
  UINTN index = 9;
  EXPECT_EQ(bs->WaitForEvent(1, &waitEvent, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);

  // A notification may close its own event.
  EFI_EVENT selfClosing = nullptr;
  Probe closer{this, "closer", [&] { bs->CloseEvent(selfClosing); }};
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, &closer, &selfClosing),
            EFI_SUCCESS);
  bs->SignalEvent(selfClosing);
  // The handle died inside the notification, so the second signal is refused.
  EXPECT_EQ(bs->SignalEvent(selfClosing), EFI_INVALID_PARAMETER);

  // Expected values: UEFI 2.x CreateEvent, "Status Codes Returned".
  struct Case {
    const char* what;
    uint32_t type;
    EFI_TPL level;
    EFI_EVENT_NOTIFY notify;
  };
  const Case refused[] = {
      {"signal and wait at once", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Notify},
      {"no notification function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr},
      {"notify at TPL_APPLICATION", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, Notify},
      {"notify at TPL_HIGH_LEVEL", EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, Notify},
      {"unknown type bit", 0x00000800, TPL_CALLBACK, Notify},
  };
  for (const Case& c : refused) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEvent(c.type, c.level, c.notify, nullptr, &event), EFI_INVALID_PARAMETER)
        << c.what;
  }
  // The event was created without EVT_TIMER.
  EXPECT_EQ(bs->SetTimer(signalEvent, TimerRelative, 1), EFI_INVALID_PARAMETER)
      << "not a timer event";
}

TEST_F(EventsTest, ServicesCalledAboveTheirPriorityLimitAreMisuses) {
  EFI_HANDLE handle = nullptr;
  int protocol = 0;
  const EFI_GUID guid = {0xabcdef01, 0x1234, 0x5678, {1, 1, 2, 3, 5, 8, 13, 21}};
  ASSERT_EQ(fw.InstallProtocol(&handle, guid, &protocol), EFI_SUCCESS);
  // Each row runs its call at the given level and says whether a misuse is expected.
  struct Case {
    const char* service;
    EFI_TPL level;
    bool misuse;
    std::function<void()> call;
  };
  // Shared between rows: the FreePool row releases what the AllocatePool row obtained, so their
  // order matters.
  void* buffer = nullptr;
  // Limits: UEFI 2.x table "TPL restrictions".
  const Case cases[] = {
      {"AllocatePool", TPL_NOTIFY, false,
       [&] { bs->AllocatePool(EfiBootServicesData, 8, &buffer); }},
      {"FreePool", TPL_HIGH_LEVEL, true, [&] { bs->FreePool(buffer); }},
      {"OpenProtocol", TPL_NOTIFY, false,
       [&] {
         void* i = nullptr;
         bs->OpenProtocol(handle, &guid, &i, handle, handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
       }},
      {"ConnectController", TPL_CALLBACK, false,
       [&] { bs->ConnectController(handle, nullptr, nullptr, TRUE); }},
      {"ConnectController", TPL_NOTIFY, true,
       [&] { bs->ConnectController(handle, nullptr, nullptr, TRUE); }},
      {"DisconnectController", TPL_NOTIFY, true,
       [&] { bs->DisconnectController(handle, nullptr, nullptr); }},
      {"CreateEvent", TPL_HIGH_LEVEL, true,
       [&] {
         EFI_EVENT e = nullptr;
         // Exceeding the limit need not stop the service, so an event that was created is closed
         // again.
         if (bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &e) == EFI_SUCCESS) bs->CloseEvent(e);
       }},
      {"Stall", TPL_HIGH_LEVEL, false, [&] { bs->Stall(1); }},
  };
  for (const Case& c : cases) {
    EFI_TPL old = bs->RaiseTPL(c.level);
    c.call();
    bs->RestoreTPL(old);
    const std::string report = fw.MisuseReport();
    // One comparison covers both outcomes: the service's name must be in the report when a misuse
    // is expected and absent when it is not.
    EXPECT_EQ(report.find(std::string(c.service) + " called at") != std::string::npos, c.misuse)
        << c.service << " at " << c.level << ": " << report;
    // Keeps one row's report out of the next row's check and leaves nothing for TearDown.
    fw.ClearMisuses();
  }
}

TEST_F(EventsTest, PriorityMistakesAreMisuses) {
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  // The call still returns the current level, as a normal raise would.
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);
  EXPECT_EQ(fw.CurrentTpl(), TPL_NOTIFY) << "a raise that would lower changes nothing";
  bs->RestoreTPL(TPL_HIGH_LEVEL);
  // A restore to a higher level is recorded and changes nothing either.
  EXPECT_EQ(fw.CurrentTpl(), TPL_NOTIFY);
  bs->RestoreTPL(old);
  ASSERT_EQ(fw.Misuses().size(), 2u);
  EXPECT_NE(fw.Misuses()[0].message.find("RaiseTPL to TPL_CALLBACK, below the current TPL_NOTIFY"),
            std::string::npos);
  EXPECT_NE(fw.Misuses()[1].message.find("RestoreTPL to TPL_HIGH_LEVEL, above"), std::string::npos);
  fw.ClearMisuses();

  // A notification that returns at another level than it was given.
  Probe leaky{this, "leaky", [&] { bs->RaiseTPL(TPL_HIGH_LEVEL); }};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, &leaky, &event), EFI_SUCCESS);
  bs->SignalEvent(event);
  EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);
  ASSERT_EQ(fw.Misuses().size(), 1u);
  EXPECT_NE(fw.Misuses()[0].message.find("returned at TPL_HIGH_LEVEL, called at TPL_CALLBACK"),
            std::string::npos)
      << fw.MisuseReport();
  fw.ClearMisuses();
}

TEST_F(EventsTest, UnimplementedServicesAreMisusesThatNameThemselves) {
  EXPECT_EQ(bs->Exit(nullptr, EFI_SUCCESS, 0, nullptr), EFI_UNSUPPORTED);
  // The table entry is cast to a function type with the service's parameters so that it can be
  // called.
  auto allocatePages =
      reinterpret_cast<EFI_STATUS(EFIAPI*)(UINT32, UINT32, UINTN, UINT64*)>(bs->AllocatePages);
  UINT64 address = 0;
  EXPECT_EQ(allocatePages(0, EfiBootServicesData, 1, &address), EFI_UNSUPPORTED);
  ASSERT_EQ(fw.Misuses().size(), 2u);
  EXPECT_NE(fw.Misuses()[0].message.find("unimplemented boot service Exit called"),
            std::string::npos);
  EXPECT_NE(fw.Misuses()[1].message.find("AllocatePages"), std::string::npos);
  EXPECT_EQ(fw.ServiceCalls("Exit"), 1u);
  fw.ClearMisuses();
}

TEST_F(EventsTest, AnInjectedServiceFailureHitsTheNthCallOnly) {
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &event), EFI_SUCCESS);
  // The 2 picks the second SetTimer call; the first and third go through.
  fw.FailService("SetTimer", EFI_DEVICE_ERROR, 2);
  EXPECT_EQ(bs->SetTimer(event, TimerRelative, 1), EFI_SUCCESS);
  EXPECT_EQ(bs->SetTimer(event, TimerRelative, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(bs->SetTimer(event, TimerRelative, 1), EFI_SUCCESS);
  // The injected failure counts as a call too.
  EXPECT_EQ(fw.ServiceCalls("SetTimer"), 3u);
  // With a last argument of 0 the failure does not wear off: it hits all three calls in the loop
  // and lasts until ClearServiceFaults.
  fw.FailService("CreateEvent", EFI_OUT_OF_RESOURCES, 1, 0);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &event), EFI_OUT_OF_RESOURCES);
  }
  fw.ClearServiceFaults();
  EXPECT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &event), EFI_SUCCESS);
}

}  // namespace
