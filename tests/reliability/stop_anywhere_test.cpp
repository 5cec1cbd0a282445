// Stop and Unload at any point of a board's scenario: between every two of its steps (connect,
// drawing, the mode changes, each event of the board's timeline, a display pulled out and
// plugged back), the controller is disconnected and the driver unloaded; nothing may be left
// allocated and no protocol of ours installed, and the firmware and the engine record nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/reliability/scenario_run.h"
#include "tests/support/harness.h"

namespace reliability {
namespace {

constexpr uint64_t kSettleUs = 1'500'000;

using Step = std::function<void(gop_test::BoardHarness&)>;

void SetMode(gop_test::BoardHarness& h, uint32_t mode) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = h.Gop();
  if (gop != nullptr && gop->Mode != nullptr && mode < gop->Mode->MaxMode) {
    EXPECT_EQ(gop->SetMode(gop, mode), EFI_SUCCESS);
  }
}

void Fill(gop_test::BoardHarness& h) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = h.Gop();
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) return;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL grey = {0x80, 0x80, 0x80, 0};
  EXPECT_EQ(gop->Blt(gop, &grey, EfiBltVideoFill, 0, 0, 0, 0, gop->Mode->Info->HorizontalResolution,
                     gop->Mode->Info->VerticalResolution, 0),
            EFI_SUCCESS);
}

// The scenario's steps: connect, draw, mode 1 and back, every timeline event at its time, the
// last external display out and in again.
std::vector<std::pair<std::string, Step>> Steps(const board::Board& board) {
  std::vector<std::pair<std::string, Step>> steps = {
      {"connect", [](gop_test::BoardHarness& h) { EXPECT_EQ(h.Connect(), EFI_SUCCESS); }},
      {"draw", Fill},
      {"mode 1", [](gop_test::BoardHarness& h) { SetMode(h, 1); }},
      {"mode 0", [](gop_test::BoardHarness& h) { SetMode(h, 0); }},
  };
  for (size_t i = 0; i < board.timeline.size(); i++) {
    const board::TimelineEvent event = board.timeline[i];
    if (event.kind == board::EventKind::Stop || event.kind == board::EventKind::Unload) continue;
    steps.push_back({"timeline event " + std::to_string(i + 1), [event](gop_test::BoardHarness& h) {
                       const uint64_t now = h.World().TimelineNowUs();
                       if (event.atUs > now) h.AdvanceUs(event.atUs - now);
                       h.World().Apply(event);
                     }});
  }
  for (uint32_t at = board::kPortCount; at > 1; at--) {
    const uint32_t port = at - 1;
    if (!board.ports[port].display) continue;
    const board::DisplayDesc display = *board.ports[port].display;
    steps.push_back({"unplug", [port](gop_test::BoardHarness& h) {
                       h.World().Unplug(port);
                       h.AdvanceUs(kSettleUs);
                     }});
    steps.push_back({"plug", [port, display](gop_test::BoardHarness& h) {
                       h.World().Plug(port, display);
                       h.AdvanceUs(kSettleUs);
                     }});
    break;
  }
  return steps;
}

class StopAnywhere : public ::testing::TestWithParam<std::string> {};

TEST_P(StopAnywhere, LeavesNothingBehind) {
  const board::Board board = gop_test::BoardFile(GetParam());
  const auto steps = Steps(board);
  for (size_t stopAfter = 0; stopAfter <= steps.size(); stopAfter++) {
    SCOPED_TRACE("stopped after " +
                 (stopAfter == 0 ? std::string("load") : steps[stopAfter - 1].first));
    gop_test::BoardHarness h(board);
    const std::set<const void*> poolBefore = LivePool(h.Firmware());
    auto console = std::make_unique<fakefw::ConsoleDriver>(h.Firmware());
    ASSERT_EQ(console->Load(), EFI_SUCCESS);
    ASSERT_EQ(h.LoadDriver(), EFI_SUCCESS);
    for (size_t i = 0; i < stopAfter; i++) steps[i].second(h);
    EXPECT_EQ(h.Disconnect(), EFI_SUCCESS);
    EXPECT_EQ(h.Unload(), EFI_SUCCESS);
    console->Unload();
    console.reset();
    for (const std::string& left : LeftAfterUnload(h, poolBefore)) ADD_FAILURE() << left;
    EXPECT_TRUE(h.NoViolations());
    EXPECT_TRUE(h.NoMisuse());
    // Once started, Stop turned every output off: no display shows a picture any more.
    for (uint32_t port = 0; stopAfter > 0 && port < board::kPortCount; port++) {
      EXPECT_FALSE(h.Engine().ScanOut(port).showing) << "port " << board::PortLetter(port);
    }
  }
  std::filesystem::create_directories(GOP_BINARY_DIR "/reliability");
  std::ofstream(std::string(GOP_BINARY_DIR "/reliability/stop-") + GetParam() + ".txt")
      << "board=" << GetParam() << " points=" << steps.size() + 1 << "\n";
}

INSTANTIATE_TEST_SUITE_P(Boards, StopAnywhere, ::testing::ValuesIn(gop_test::BoardFileNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.size() - 5);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace reliability
