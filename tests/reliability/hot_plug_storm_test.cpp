// Hot-plug storms: displays pulled out and plugged in (or the panel reported unusable and
// usable) every 100 ms of virtual time for a virtual minute, with the console drawing through
// Blt between the events. The driver rebuilds its children at most once a second meanwhile;
// nothing may leak, nothing be recorded as a violation or misuse, and once the storm is over the
// children, the mode and what each display shows must be what a fresh start with the final
// displays gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/reliability/scenario_run.h"
#include "tests/support/harness.h"

namespace reliability {
namespace {

constexpr uint64_t kEventIntervalUs = 100'000;
constexpr uint64_t kStormUs = 60'000'000;
constexpr uint64_t kSettleUs = 2'500'000;

struct Storm {
  const char* name;
  const char* board;
  std::vector<uint32_t> ports;  // ports whose displays come and go, in turn
  bool panelState;              // the panel's usability flips too
};

class HotPlugStorm : public ::testing::TestWithParam<Storm> {};

// Draws as a console does between events; the Graphics Output Protocol may be gone meanwhile.
void Draw(gop_test::BoardHarness& h, uint32_t round) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = h.Gop();
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) return;
  const UINT32 w = gop->Mode->Info->HorizontalResolution;
  const UINT32 hgt = gop->Mode->Info->VerticalResolution;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = {static_cast<UINT8>(round), 0x40, 0x80, 0};
  EXPECT_EQ(gop->Blt(gop, &colour, EfiBltVideoFill, 0, 0, 0, 0, w, hgt / 2, 0), EFI_SUCCESS);
  EXPECT_EQ(gop->Blt(gop, nullptr, EfiBltVideoToVideo, 0, 0, 0, hgt / 2, w, hgt / 2, 0),
            EFI_SUCCESS);
}

TEST_P(HotPlugStorm, EndsInTheStateAFreshStartGives) {
  const Storm& storm = GetParam();
  const board::Board board = gop_test::BoardFile(storm.board);
  // What a fresh start with the same displays shows (one world runs at a time: this one first).
  Snapshot fresh;
  {
    gop_test::BoardHarness f(board);
    fakefw::ConsoleDriver freshConsole(f.Firmware());
    ASSERT_EQ(freshConsole.Load(), EFI_SUCCESS);
    ASSERT_EQ(f.LoadDriver(), EFI_SUCCESS);
    ASSERT_EQ(f.Connect(), EFI_SUCCESS);
    f.AdvanceUs(kSettleUs);
    fresh = TakeSnapshot(f, &freshConsole);
    EXPECT_TRUE(f.ShutDownCleanly());
  }
  gop_test::BoardHarness h(board);
  board::BoardWorld& world = h.World();
  const std::set<const void*> poolBefore = LivePool(h.Firmware());
  auto console = std::make_unique<fakefw::ConsoleDriver>(h.Firmware());
  ASSERT_EQ(console->Load(), EFI_SUCCESS);
  ASSERT_EQ(h.LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(h.Connect(), EFI_SUCCESS);

  std::vector<std::optional<board::DisplayDesc>> displays(board::kPortCount);
  for (uint32_t port : storm.ports) displays[port] = board.ports[port].display;
  uint32_t events = 0;
  uint32_t panelState = 1;
  // Rebuilds that ended with a Graphics Output handle had the driver connect the console to it.
  const uint64_t connectCallsBefore = h.Firmware().ConnectCalls().size();
  for (uint64_t at = 0; at < kStormUs; at += kEventIntervalUs, events++) {
    const uint32_t turn = events % (storm.ports.size() + (storm.panelState ? 1 : 0));
    if (turn < storm.ports.size()) {
      const uint32_t port = storm.ports[turn];
      if (world.DisplayOn(port) != nullptr) {
        world.Unplug(port);
      } else {
        world.Plug(port, *displays[port]);
      }
    } else {
      panelState ^= 1;
      world.Policy().SetPanelState(panelState);
    }
    h.AdvanceUs(kEventIntervalUs / 2);
    Draw(h, events);
    h.AdvanceUs(kEventIntervalUs / 2);
  }
  // The storm ends with every display back and the panel usable.
  for (uint32_t port : storm.ports) {
    if (world.DisplayOn(port) == nullptr) world.Plug(port, *displays[port]);
  }
  world.Policy().SetPanelState(1);
  h.AdvanceUs(kSettleUs);
  const uint64_t reconnects = h.Firmware().ConnectCalls().size() - connectCallsBefore;
  const Snapshot after = TakeSnapshot(h, console.get());

  EXPECT_EQ(after, fresh) << "after the storm: " << after.Describe()
                          << "\nfresh start:     " << fresh.Describe();
  EXPECT_TRUE(h.NoViolations());
  EXPECT_TRUE(h.NoMisuse());

  EXPECT_EQ(h.Disconnect(), EFI_SUCCESS);
  EXPECT_EQ(h.Unload(), EFI_SUCCESS);
  const uint64_t consoleStarts = console->StartCount();
  console->Unload();
  console.reset();
  for (const std::string& left : LeftAfterUnload(h, poolBefore)) ADD_FAILURE() << left;
  EXPECT_TRUE(h.NoViolations());
  EXPECT_TRUE(h.NoMisuse());

  std::filesystem::create_directories(GOP_BINARY_DIR "/reliability");
  std::ofstream(std::string(GOP_BINARY_DIR "/reliability/storm-") + storm.name + ".txt")
      << "storm=" << storm.name << " board=" << storm.board << " events=" << events
      << " reconnects=" << reconnects << " consoleStarts=" << consoleStarts << "\n";
}

// Which displays come and go: the laptop's external monitors, then the same with the panel's
// usability flipping as well; a desktop's HDMI and DVI monitors; a monitor behind a dual-mode
// adaptor, out and in every 100 ms, so that every poll finds the line as it was a second before
// and only the latched edges tell of the change.
INSTANTIATE_TEST_SUITE_P(
    Boards, HotPlugStorm,
    ::testing::Values(Storm{"laptop_monitors", "laptop.json", {1, 2}, false},
                      Storm{"laptop_monitors_and_panel", "laptop.json", {1, 2}, true},
                      Storm{"desktop_hdmi_dvi", "hdmi-dvi.json", {1, 2}, false},
                      Storm{"dual_mode_adaptor", "dual-mode-adaptor.json", {1}, false}),
    [](const ::testing::TestParamInfo<Storm>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
