// The harness itself: a board comes to life with its firmware handles, policy and displays, the
// driver loads, connects and unloads through the firmware, the timeline runs in virtual time, and
// the one-line checks catch what they are meant to catch.
#include "tests/support/harness.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sim/board/video_table_encoder.h"
#include "uefi/display_protocols.h"

namespace gop_test {
namespace {

class HarnessTest : public BoardTest {};

TEST_F(HarnessTest, DefaultBoardLoadsConnectsAndShutsDownCleanly) {
  Start(board::DefaultBoard());
  EXPECT_TRUE(Harness().World().DriverLoaded());
  Connect();
  EXPECT_TRUE(Harness().NoMisuse());
  EXPECT_TRUE(Harness().ShutDownCleanly());
  EXPECT_FALSE(Harness().World().DriverLoaded());
}

TEST_F(HarnessTest, FirmwareOffersTheControllerOtherPciFunctionsAndThePolicy) {
  Start(board::DefaultBoard());
  fakefw::Firmware& fw = Harness().Firmware();
  const auto pci = fw.HandlesWith(EFI_PCI_IO_PROTOCOL_GUID);
  EXPECT_GE(pci.size(), 4u) << "the controller and a few other functions";
  EXPECT_TRUE(fw.HasProtocol(Harness().Controller(), EFI_DEVICE_PATH_PROTOCOL_GUID));

  // The driver finds the policy with LocateProtocol, as a platform driver installed it.
  void* interface = nullptr;
  ASSERT_EQ(fw.BootServices()->LocateProtocol(
                const_cast<EFI_GUID*>(&PLATFORM_DISPLAY_POLICY_PROTOCOL_GUID), nullptr, &interface),
            EFI_SUCCESS);
  auto* policy = static_cast<PlatformDisplayPolicyProtocol*>(interface);
  VOID* table = nullptr;
  UINT32 size = 0;
  ASSERT_EQ(policy->GetVideoTable(&table, &size), EFI_SUCCESS);
  const auto* bytes = static_cast<const uint8_t*>(table);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size),
            board::EncodeBoardVideoTable(board::DefaultBoard()));
  EXPECT_EQ(Harness().Policy().Calls().getVideoTable, 1u);
}

TEST_F(HarnessTest, BoardWithoutPolicyInstallsNone) {
  board::Board b = board::DefaultBoard();
  b.policy.installed = false;
  Start(b);
  void* interface = nullptr;
  EXPECT_EQ(Harness().Firmware().BootServices()->LocateProtocol(
                const_cast<EFI_GUID*>(&PLATFORM_DISPLAY_POLICY_PROTOCOL_GUID), nullptr, &interface),
            EFI_NOT_FOUND);
}

TEST_F(HarnessTest, TimelineEventsApplyAtTheirVirtualTimes) {
  board::Board b = board::DefaultBoard();
  auto event = [](uint64_t atUs, board::EventKind kind, uint32_t port, uint32_t value) {
    board::TimelineEvent e;
    e.atUs = atUs;
    e.kind = kind;
    e.port = port;
    e.value = value;
    return e;
  };
  b.timeline = {event(1500000, board::EventKind::Unplug, 1, 0),
                event(2000000, board::EventKind::PanelState, 0, 0),
                event(3000000, board::EventKind::Plug, 1, 0)};
  b.timeline[2].display = {*board::DefaultBoard().ports[1].display};
  Start(b);
  Connect();
  board::BoardWorld& world = Harness().World();
  EXPECT_EQ(world.TimelineNowUs(), 0u);
  const uint64_t connectedNs = world.Clock().NowNs();

  Harness().AdvanceUs(1000000);
  EXPECT_NE(world.DisplayOn(1), nullptr) << "nothing due before 1.5 s";
  Harness().AdvanceUs(1000000);
  EXPECT_EQ(world.DisplayOn(1), nullptr);
  EXPECT_EQ(Harness().Policy().Settings().panelState, 0u);
  Harness().RunTimeline();
  EXPECT_NE(world.DisplayOn(1), nullptr);

  ASSERT_EQ(world.Outcomes().size(), 3u);
  // Each event applies once its time has come: at once on an idle machine, or as soon as a
  // timer notification running at that moment returns.
  uint64_t previousNs = 0;
  for (const board::EventOutcome& o : world.Outcomes()) {
    EXPECT_GE(o.timeNs, connectedNs + o.event.atUs * 1000) << o.text;
    EXPECT_GE(o.timeNs, previousNs) << o.text;
    previousNs = o.timeNs;
  }
  EXPECT_LT(world.Outcomes()[0].timeNs, connectedNs + 1501000ull * 1000)
      << "the machine was idle then";
  EXPECT_EQ(world.Outcomes()[2].text, "plug HDMI monitor into port B");
}

TEST_F(HarnessTest, PoolCheckReportsMemoryLeftBehind) {
  Start(board::DefaultBoard());
  EXPECT_TRUE(Harness().NoPoolLeft());
  void* leaked = nullptr;
  ASSERT_EQ(Harness().Firmware().BootServices()->AllocatePool(EfiBootServicesData, 24, &leaked),
            EFI_SUCCESS);
  const ::testing::AssertionResult check = Harness().NoPoolLeft();
  EXPECT_FALSE(check);
  EXPECT_NE(std::string(check.message()).find("24 bytes"), std::string::npos) << check.message();
  Harness().Firmware().BootServices()->FreePool(leaked);
  EXPECT_TRUE(Harness().NoPoolLeft());
}

TEST_F(HarnessTest, ViolationChecksNameWhatTheEngineRecorded) {
  Start(board::DefaultBoard());
  EXPECT_TRUE(Harness().NoViolations());
  EXPECT_TRUE(Harness().ViolationsAre({}));
  // A register access the engine does not allow (here: before memory decoding is on).
  Harness().Engine().MmioWrite32(board::kRegisterBarAddress + 0x7FFF0, 1);
  const ::testing::AssertionResult none = Harness().NoViolations();
  EXPECT_FALSE(none);
  EXPECT_NE(std::string(none.message()).find(Harness().Engine().ViolationAt(0).text),
            std::string::npos)
      << none.message();
  EXPECT_FALSE(Harness().ViolationsAre({}));
  EXPECT_TRUE(Harness().ViolationsAre({Harness().Engine().ViolationAt(0).text}));
}

TEST_F(HarnessTest, ClonedConsoleShowsWhatBltDrewOnBothDisplays) {
  Start(board::DefaultBoard());
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Harness().Gop();
  ASSERT_NE(gop, nullptr);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL orange = {0x20, 0x80, 0xF0, 0};
  ASSERT_EQ(gop->Blt(gop, &orange, EfiBltVideoFill, 0, 0, 100, 50, 300, 200, 0), EFI_SUCCESS);
  // The laptop's first combination clones the panel (port A) with the HDMI monitor (port B).
  EXPECT_TRUE(Harness().ShowsFrameBuffer(0));
  EXPECT_TRUE(Harness().ShowsFrameBuffer(1));
  board::Picture panel;
  ASSERT_TRUE(Harness().World().Picture(0, &panel));
  EXPECT_EQ(panel.pixels[100 * panel.width + 200] & 0xFFFFFF, 0xF08020u);
  EXPECT_TRUE(Harness().ShutDownCleanly());
}

TEST_F(HarnessTest, PictureCheckFailsWithoutAPicture) {
  Start(board::DefaultBoard());
  const ::testing::AssertionResult check = Harness().ShowsFrameBuffer(1);
  EXPECT_FALSE(check) << "nothing is lit before the driver ran";
}

}  // namespace
}  // namespace gop_test

namespace gop_test {
namespace {

// Every board of boards/ runs through load, connect, a few seconds of its timeline and shutdown
// without a violation, misuse or pool left: a board whose wiring no longer fits the hardware
// shows up here first.
TEST(BoardFilesRun, EveryBoardConnectsAndShutsDownCleanly) {
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(GOP_SOURCE_DIR) + "/boards")) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    BoardHarness h(BoardFile(entry.path().filename().string()));
    ASSERT_EQ(h.LoadDriver(), EFI_SUCCESS);
    h.Connect();
    h.RunTimeline(3000000);
    EXPECT_TRUE(h.ShutDownCleanly());
  }
}

}  // namespace
}  // namespace gop_test
