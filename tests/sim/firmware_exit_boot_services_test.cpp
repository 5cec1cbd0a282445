// The fake firmware's hand-over to an operating system: ExitBootServices with the memory map's
// key runs the before-exit group, then the exit events' notifications (their type and their group),
// stops every timer and ends boot services, after which every boot service called is refused and
// recorded; a stale key is refused before anything ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/firmware/firmware.h"

namespace {

// The tests act as an operating system loader would: they create exit events through the
// boot-services table, fetch a map key and call ExitBootServices. Each notification appends its
// context string to the fixture's log by way of gLog, so the log holds both which events ran and
// in what order. The firmware's own records (ended or not, stopped timers, hand-over events,
// misuses) are then compared with it. A key is good until the memory map changes, so it has to be
// fetched after the last allocation or free.
constexpr uint32_t kEvtSignalExitBootServices = 0x00000201;
constexpr EFI_GUID kExitGroup = {
    0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};
constexpr EFI_GUID kBeforeExitGroup = {
    0x8be0e274, 0x3970, 0x4b44, {0x80, 0xc5, 0x1a, 0xb9, 0x50, 0x2f, 0x3b, 0xfc}};

using GetMemoryMapService = EFI_STATUS(EFIAPI*)(UINTN*, VOID*, UINTN*, UINTN*, UINT32*);
using ExitBootServicesService = EFI_STATUS(EFIAPI*)(EFI_HANDLE, UINTN);
using CreateEventExService = EFI_STATUS(EFIAPI*)(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const VOID*,
                                                 const EFI_GUID*, EFI_EVENT*);

// Notify functions are plain function pointers and cannot capture the fixture, so the log is
// reached through this global. It is set from SetUp to TearDown, and Note must not run outside
// that span because it does not check for null.
std::vector<std::string>* gLog = nullptr;

// The context is the label given when the event was created. It has to be a C string that is still
// alive when the event fires; the tests pass literals.
VOID EFIAPI Note(EFI_EVENT, VOID* context) { gLog->push_back(static_cast<const char*>(context)); }

class ExitBootServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &log;
    bs = fw.BootServices();
    // The three services are called through the signatures declared above. The casts switch off
    // the compiler's checking, so those aliases must match the functions in the table exactly.
    getMemoryMap = reinterpret_cast<GetMemoryMapService>(bs->GetMemoryMap);
    exitBootServices = reinterpret_cast<ExitBootServicesService>(bs->ExitBootServices);
    createEventEx = reinterpret_cast<CreateEventExService>(bs->CreateEventEx);
    // ExitBootServices needs an image handle as its first argument, and this host image supplies
    // it.
    ASSERT_EQ(fw.LoadHostImage([](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }, "loader",
                               &image),
              EFI_SUCCESS);
  }
  void TearDown() override { gLog = nullptr; }

  UINTN MapKey() {
    // Room for six 40-byte descriptors (240 of 256 bytes); a longer map makes the call fail here.
    // EXPECT is used because gtest's ASSERT macros cannot return from a function that has a
    // result.
    alignas(8) uint8_t map[256];
    UINTN size = sizeof map, key = 0, descriptorSize = 0;
    UINT32 version = 0;
    EXPECT_EQ(getMemoryMap(&size, map, &key, &descriptorSize, &version), EFI_SUCCESS);
    EXPECT_EQ(descriptorSize, 40u);
    return key;
  }

  // The clock must stay declared before fw, whose initializer uses it.
  vhw::VirtualClock clock;
  fakefw::Firmware fw{clock};
  EFI_BOOT_SERVICES* bs = nullptr;
  GetMemoryMapService getMemoryMap = nullptr;
  ExitBootServicesService exitBootServices = nullptr;
  CreateEventExService createEventEx = nullptr;
  EFI_HANDLE image = nullptr;
  std::vector<std::string> log;
};

TEST_F(ExitBootServicesTest, NotifiesTheExitEventsStopsTimersAndEndsBootServices) {
  EFI_EVENT byType = nullptr, byGroup = nullptr, before = nullptr, timer = nullptr;
  ASSERT_EQ(bs->CreateEvent(kEvtSignalExitBootServices, TPL_NOTIFY, Note, const_cast<char*>("type"),
                            &byType),
            EFI_SUCCESS);
  ASSERT_EQ(createEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Note, "group", &kExitGroup, &byGroup),
            EFI_SUCCESS);
  // Created third but expected first in the log, so creation order alone cannot satisfy the check.
  ASSERT_EQ(
      createEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Note, "before", &kBeforeExitGroup, &before),
      EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Note,
                            const_cast<char*>("tick"), &timer),
            EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(timer, TimerPeriodic, 10'000), EFI_SUCCESS);  // every millisecond

  // MapKey runs while the arguments are evaluated, so nothing can change the map between reading
  // the key and using it.
  EXPECT_EQ(exitBootServices(image, MapKey()), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"before", "type", "group"}))
      << "before-exit group first, then the exit events, the higher level first";
  EXPECT_TRUE(fw.BootServicesEnded());
  EXPECT_EQ(fw.TimersStoppedAtHandOver(), 1u);
  ASSERT_EQ(fw.HandOverEvents().size(), 3u);
  EXPECT_EQ(fw.HandOverEvents()[0].owner, "host");

  // 10,000 microseconds are ten periods of the timer, so a timer still running would have added
  // "tick" to the log.
  fw.AdvanceTimeUs(10'000);
  EXPECT_EQ(log.size(), 3u) << "no timer fires after the hand-over";
  // Checked before the forbidden calls below, so the two misuses counted later come from
  // AllocatePool and Stall.
  EXPECT_TRUE(fw.Misuses().empty()) << fw.MisuseReport();
  VOID* buffer = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->Stall(10), EFI_UNSUPPORTED);
  ASSERT_EQ(fw.Misuses().size(), 2u);
  EXPECT_NE(fw.Misuses()[0].message.find("AllocatePool called after ExitBootServices"),
            std::string::npos)
      << fw.Misuses()[0].message;
  fw.ClearMisuses();
}

TEST_F(ExitBootServicesTest, StaleMapKeyIsRefusedAndBootServicesGoOn) {
  EFI_EVENT byType = nullptr;
  ASSERT_EQ(bs->CreateEvent(kEvtSignalExitBootServices, TPL_NOTIFY, Note, const_cast<char*>("type"),
                            &byType),
            EFI_SUCCESS);
  const UINTN key = MapKey();
  VOID* buffer = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &buffer), EFI_SUCCESS);  // the map changes
  EXPECT_EQ(exitBootServices(image, key), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(fw.BootServicesEnded());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  // The allocation was freed since the first key was read, so a new key is fetched. The log then
  // holds "type" once, from this attempt alone.
  EXPECT_EQ(exitBootServices(image, MapKey()), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"type"}));
  EXPECT_TRUE(fw.Misuses().empty()) << fw.MisuseReport();
}

TEST_F(ExitBootServicesTest, MemoryMapTellsTheSizeItNeeds) {
  UINTN size = 8, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  uint8_t small[8];
  EXPECT_EQ(getMemoryMap(&size, small, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 40u);
  // The call pairs the exit event type with a group and gives no place to store the event.
  EXPECT_EQ(createEventEx(kEvtSignalExitBootServices, TPL_NOTIFY, Note, "x", &kExitGroup, nullptr),
            EFI_INVALID_PARAMETER);
}

}  // namespace
